#include "calls/caller_address_book.h"
#include "calls/client_codes.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <map>
#include <vector>

namespace {

// Spoofed From numbers must not grow a tenant's book without bound.
constexpr int callers_added_limit = 10000;
constexpr int purge_batch = 10;
constexpr int cmc_draws = 20;

// Control thread only; per tenant since the start of the process.
struct added_callers {
    int count = 0;
    str refusal_logged_on;   // the day the refusal was last logged
};
std::map<int, added_callers>& added() {
    static std::map<int, added_callers> m;
    return m;
}

str date_text(int64_t seconds) {
    local_time_fields t = time_to_local_fields(seconds, setting_value(setting_timezone));
    return format_text("%04d%02d%02d", {format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day)});
}

int64_t now_seconds() { return int64_t(usec_time::now().seconds()); }

void drop_cached_books(int account, int tenant) {
    if (account) adrbook_cache_invalidate(account);
    else adrbook_cache_invalidate_domain(tenant);
}

// The entry whose number, then mobile, then fax is the number, in the book
// of the account (not 0) or in the tenant's shared book. The number leads the
// search: its index holds a handful of rows where the tenant's holds them all.
int entry_with_number(int tenant, int account, const str& number) {
    str book = account ? str(account) : str();
    for (column field : {adrbook::number, adrbook::mobile, adrbook::fax}) {
        int row = account ? adrbook::rows.find(field, number, adrbook::user, book)
                          : adrbook::rows.find(field, number, adrbook::domain, str(tenant), adrbook::user, book);
        if (row) return row;
    }
    return 0;
}

// Refused above the limit: logged on the first refusal of each day.
bool may_add_caller(int tenant, const str& number) {
    added_callers& a = added()[tenant];
    if (a.count < callers_added_limit) return true;
    str today = date_text(now_seconds());
    if (a.refusal_logged_on != today) {
        a.refusal_logged_on = today;
        LOG_AT(log_app, 4, tenant,
               format_text("Address book: %d callers added, not adding caller %s or any other today",
                           {format_arg_int(a.count), format_arg_str(number)}));
    }
    return false;
}

}  // namespace

str adrbook_purge_expired(int account, int tenant) {
    str today = date_text(now_seconds());
    int_set rows = account ? adrbook::rows.find_all(adrbook::user, str(account)) : adrbook::rows.find_all(adrbook::domain, str(tenant));
    std::vector<int> expired;
    for (int row : rows.to_ordered_set()) {
        if (int(expired.size()) >= purge_batch) break;
        str expires = adrbook::rows.get(row, adrbook::expires);
        if (expires.empty()) continue;
        int order = expires.compare(today);
        if (order > 0) break;
        if (order < 0) expired.push_back(row);
    }
    for (int row : expired) adrbook::rows.delete_row(row);
    if (!expired.empty()) drop_cached_books(account, tenant);
    return today;
}

int adrbook_add_caller(int call_object, int account, int tenant, int days) {
    name_addr caller = name_addr::from_text(cobjs.get(call_object, cobj_col::from));
    str user = caller.uri.get_user();
    if (user.empty()) return 0;
    // Until the tenant's number forms are there the number stays as received.
    str number = phone_number_forms::domain_global_number(tenant, user);
    if (account) {
        if (int row = entry_with_number(tenant, account, number)) return row;
    }
    if (int row = entry_with_number(tenant, 0, number)) return row;
    if (!may_add_caller(tenant, number)) return 0;

    std::vector<str> words;
    for (const str& word : str_split(caller.display_name, ' ', -1))
        if (!word.empty()) words.push_back(word);
    str first, name = caller.display_name;
    if (words.size() >= 2) {
        name = words.back();
        words.pop_back();
        first = str_join_with(words, str(" "));
    }
    int row = adrbook::rows.new_row(false);
    adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
    if (account) adrbook::rows.set(row, adrbook::user, str(account), false, false);
    adrbook::rows.set(row, adrbook::number, number, false, false);
    adrbook::rows.set(row, adrbook::display_number, user, false, false);
    adrbook::rows.set(row, adrbook::first, first, false, false);
    adrbook::rows.set(row, adrbook::name, name, false, false);
    if (days > 0) adrbook::rows.set(row, adrbook::expires, date_text(now_seconds() + int64_t(days) * 86400), false, false);
    adrbook::rows.save_row(row, true);
    added()[tenant].count++;
    drop_cached_books(account, tenant);
    return row;
}

str cmc_generate(int call_object, int tenant, const str& rule) {
    if (rule.empty()) return str();
    str code;
    int size = rule.substr(1).to_int();
    if (rule.at(0) == 'R' && size > 0) {
        for (int draw = 0; draw < cmc_draws; draw++) {
            code = random_string_from_alphabet(size, str("0123456789"));
            if (!adrbook::rows.find(adrbook::domain, str(tenant), adrbook::cmc, code)) break;
        }
    } else if (rule.at(0) == 'A') {
        code = str(domains::rows.get(tenant, domains::last_cmc).to_int() + 1);
        while (code.length() < size) code = str("0") + code;
        domains::rows.set(tenant, domains::last_cmc, code, true, false);
    }
    cobj_set_client_code(call_object, code);
    return code;
}

int adrbook_callers_added(int tenant) {
    auto it = added().find(tenant);
    return it == added().end() ? 0 : it->second.count;
}

void adrbook_callers_added_set(int tenant, int count) { added()[tenant] = added_callers{count, str()}; }
