// Files read back from the root database: the pieces of one path gathered
// through a cursor, joined in time order, and for stored samples the RIFF
// header rebuilt. Requests for one path share one query.
#pragma once
#include "clients/root_database.h"
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

struct file_fetch_waiter {
    int tenant = 0;
    str argument;
    root_file_fetched callback = nullptr;
};

struct file_fetch {
    str type;
    std::map<int64_t, str> chunks;
    std::vector<file_fetch_waiter> waiters;
};

void file_fetch_request(const str& argument, const str& path, root_file_fetched callback);
void file_fetch_for_tenant(int tenant, const str& argument, const str& path, root_file_fetched callback);
void file_fetch_on_reply(const str& path, const str& array_name, const str& document);
str file_fetch_content(const file_fetch& fetch);
// Registers the fetch for the media requests.
void file_fetch_register();
// Tests: fetches under way forgotten.
void file_fetch_clear();
