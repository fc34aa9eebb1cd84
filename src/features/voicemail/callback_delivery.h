// Calls out about a new message: to the owner's cell phones and, as an
// escalation, to up to five levels of supervisors, repeated at a pause until
// nothing unheard is left. One running delivery per account and kind.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

class str;
class timer;

struct callback_entry {
    int32_t attempts = 0;
    int32_t pause = 0;
    int32_t level = -1;
    // Destroyed with the entry, so a removed delivery never fires again.
    std::unique_ptr<timer> timer_of;
    callback_entry();
    ~callback_entry();
    callback_entry(callback_entry&&) noexcept;
    callback_entry& operator=(callback_entry&&) noexcept;
};

std::map<int, callback_entry>& cell_callbacks();
std::map<int, callback_entry>& supervisor_callbacks();

// Starts what the account's cell_mwi and super_mwi ask for.
void callback_delivery_start(int account);
void cell_callback_check(int account);
void supervisor_callback_check(int account);
// The number as SIP URI: itself when it holds "@", else at the tenant's name.
str cell_number_uri(int tenant, const str& number);
// Seconds a busy owner waits before the cell phones are tried again.
constexpr int cell_busy_retry_seconds = 60;
