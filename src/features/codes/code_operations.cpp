/*
 * Provides the operations behind codes that do more than write one setting: marking a number in
 * the address book, testing and reordering an account's ani list, deciding who may barge in, and
 * setting or clearing a wake-up time. The functions keep nothing between calls; their results live
 * in the tables and in view.keyed. The list functions compare numbers through entry_is, which
 * normalises the list entry but not the number it is given, so callers must pass the normalised
 * form.
 */
#include "features/codes/code_operations.h"
#include "calls/number_rewriting.h"
#include "calls/pms_postings_hooks.h"
#include "clients/action_url.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/codes/starcode_call.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <map>

namespace {

str global_number(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// The number of a list entry; empty for an entry with more than one ":".
str entry_number(const str& entry) {
    // An entry is a bare number or a label and a number: "300" and "Desk:300" both give "300",
    // while "a:b:300" gives empty text and so matches nothing in entry_is.
    std::vector<str> parts = str_split(entry, ':', -1);
    if (parts.size() == 1) return parts[0];
    if (parts.size() == 2) return parts[1];
    return str();
}

bool entry_is(int tenant, const str& entry, const str& number) {
    str n = entry_number(entry);
    return !n.empty() && account_normalize_phone_number(tenant, n) == number;
}

std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

}  // namespace

provider<void(int, int, const str&)> pms_script_wakeup("pms_script_wakeup", provider_need::optional);

// With an empty number, the far party of the account's last call record is used, if that call
// ended recently. It returns false before writing anything when no usable number is found.
bool address_book_mark_number(starcode_call& view, int account, const str& number, column entry_column,
                              const str& value) {
    int tenant = view.domain;
    str found = number;
    bool shared = false;
    if (found.empty()) {
        int last = cdre::rows.last_where(cdre::u, str(account));
        if (last == 0) return false;
        int64_t ended = cdre::rows.get(last, cdre::e).to_long();
        // The clock counts microseconds; adding half a second before dividing rounds to the
        // nearest second, so 12600000 becomes 13. A call that ended exactly 300 seconds ago still
        // counts.
        int64_t now = int64_t((starcode_now().v + 500000) / 1000000);
        if (now - ended > 300) return false;
        name_addr from = name_addr::from_text(cdre::rows.get(last, cdre::f));
        if (uri_user_not_account_or_number(tenant, from.uri.user)) return false;
        found = from.uri.user;
        str cid = cdre::rows.get(last, cdre::cid);
        // One queue or ring-group record with the same cid is enough to call it a group call. The
        // entry becomes shared only if the account also holds "adrbook"; otherwise it stays
        // private.
        bool group_call = false;
        if (!cid.empty())
            for (int id : cdri::rows.find_all(cdri::cid, cid)) {
                str kind = cdri::rows.get(id, cdri::y);
                group_call = group_call || kind == "acd" || kind == "hunt";
            }
        if (group_call && group_permission(tenant, account, str("adrbook"))) {
            shared = true;
            LOG_AT_WITH_DOMAIN(log_general, 5, tenant,
                               format_text("Adding %s to the shared address book", {format_arg_str(found)}));
        }
    }
    if (found.empty()) return false;
    // Keeps the number as found, while the lookup and the stored entry use the global form.
    view.keyed = found;
    str global = global_number(tenant, found);
    // The account's own entry is preferred, then the tenant-wide one under account 0. An entry
    // found either way gets just the one column changed; owner and numbers stay.
    int entry = address_book_find_entry(tenant, account, global);
    if (entry == 0) entry = address_book_find_entry(tenant, 0, global);
    if (entry != 0) {
        adrbook::rows.set(entry, entry_column, value, true, true);
    } else {
        entry = adrbook::rows.new_row(false);
        adrbook::rows.set(entry, adrbook::domain, str(tenant), false, false);
        // A shared entry is one without a user.
        if (!shared) adrbook::rows.set(entry, adrbook::user, str(account), false, false);
        adrbook::rows.set(entry, adrbook::number, global, false, false);
        adrbook::rows.set(entry, adrbook::display_number, domain_display_number(tenant, global), false, false);
        adrbook::rows.set(entry, entry_column, value, true, true);
    }
    adrbook_cache_invalidate(account);
    return true;
}

bool ani_list_contains(int tenant, const str& list, const str& number) {
    for (const str& entry : words(list))
        if (entry_is(tenant, entry, number)) return true;
    return false;
}

// Puts number first and keeps the rest in order without repeats: "100 200 300 200" with "300"
// gives "300 100 200". An entry for the same number is replaced by the bare number, so "Desk:300"
// loses its label.
void ani_list_make_first(int tenant, int account, const str& number) {
    std::vector<str> fresh{number};
    for (const str& entry : words(users::rows.get(account, users::ani))) {
        if (entry_is(tenant, entry, number)) continue;
        bool repeated = false;
        // Repeats are found by exact text, so one number written in two ways stays twice.
        for (const str& kept : fresh) repeated = repeated || kept == entry;
        if (!repeated) fresh.push_back(entry);
    }
    str joined;
    for (const str& w : fresh) {
        if (!joined.empty()) joined += str(" ");
        joined += w;
    }
    users::rows.set(account, users::ani, joined, true, true);
}

// The "barge" right toward the target is enough alone. Otherwise "emergency" helps only while the
// target has a leg in one of the tenant's calls with emergency priority.
bool barge_permitted(int tenant, int account, int target) {
    if (group_permission_for(tenant, account, target, str("barge"))) return true;
    if (!group_permission(tenant, account, str("emergency"))) return false;
    for (int call : cobjs.find_all(cobj_col::domain, tenant, cobj_col::priority, cobj_priority_emergency))
        if (legs.find(leg_col::call, call, leg_col::account, target) != 0) return true;
    return false;
}

str wakeup_set_time(int account, const str& digits) {
    str time;
    // "730" becomes "7:30", while longer input uses its first and last two digits, so "0730"
    // becomes "07:30". Empty digits leave time empty, which clears the wake-up call.
    if (digits.length() == 3) time = digits.substr(0, 1) + str(":") + digits.substr(1);
    else if (!digits.empty()) time = digits.substr(0, 2) + str(":") + digits.substr(digits.length() - 2);
    account_set_setting(account, extensions::wakeup, time);
    int tenant = account_domain_id(account);
    std::map<str, str> variables;
    variables[str("domain")] = domain_name(tenant);
    variables[str("extension")] = account_name(account);
    variables[str("email_vmail")] = account_setting(account, extensions::email_vmail);
    variables[str("email_address")] = account_setting(account, extensions::email_address);
    variables[str("parm1")] = users::rows.get(account, users::param1);
    variables[str("parm2")] = users::rows.get(account, users::param2);
    variables[str("parm3")] = users::rows.get(account, users::param3);
    // The pair of URLs for clearing is the starting choice; a time switches both to the wake-up
    // pair and adds the wakeuptime variable.
    column own_url = users::acturl_clearwakeup, shared_url = domains::acturl_clearwakeup;
    if (!time.empty()) {
        variables[str("wakeuptime")] = time;
        own_url = users::acturl_wakeupcall;
        shared_url = domains::acturl_wakeupcall;
    }
    str own = users::rows.get(account, own_url);
    if (!own.empty()) send_action_url(tenant, own, variables);
    // The domain's URL is called in addition to the account's own, not as a fallback for it.
    str shared = domains::rows.get(tenant, shared_url);
    if (!shared.empty()) send_action_url(tenant, shared, variables);
    // Both notices go out for a cleared wake-up as well, with an empty time.
    pms_wakeup_request_post(tenant, account_name(account), time);
    pms_script_wakeup(tenant, account, time);
    return time;
}
