#include "sip/registration_contacts.h"
#include "config/columns/adrbook.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/orbits.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/table_column.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/char_classes.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include <atomic>
#include <vector>

// Cells read on every request, by their kept column numbers.
namespace {

constinit const table_column registration_contact_cell(registrations::rows, registrations::contact);
constinit const table_column registration_date_cell(registrations::rows, registrations::date);
constinit const table_column extension_cfr_cell(extensions::rows, extensions::cfr);

}  // namespace

provider<bool(int, int)> acd_is_agent("acd_is_agent", provider_need::required);
provider<bool(int, int, hunt_stages)> hunt_group_is_member("hunt_group_is_member", provider_need::optional);

namespace {

const str c_fuser("fuser"), c_tuser("tuser"), c_date("date"), c_contact("contact");

bool row_is_webrtc(int row) {
    return registration_contact_is_webrtc(registration_contact_cell.of(row));
}

bool callid_is_app_token(int row) { return fcmregs::rows.find(fcmregs::token, registrations::rows.get(row, registrations::callid)) > 0; }

// Long tokens are secrets of the push service: the log shows their ends only.
str shortened_token(const str& token) {
    if (token.length() < 20) return token;
    return format_text("%s...%s", {format_arg_str(token.left(10)), format_arg_str(token.right(10))});
}

// Names (blank-separated) of queues, hunt groups or extensions, tried in order:
// the account is in the first queue it is an agent of, the first hunt group it
// is a member of, or it is the extension named.
bool named_groups_include(int tenant, const str& names, int account) {
    for (const str& name : str_split(names, ' ', -1)) {
        if (name.empty()) continue;
        int named = account_find_by_alias(tenant, name);
        if (named <= 0) continue;
        str type = users::rows.get(named, users::type);
        if (type == "acds" && acd_is_agent(account, named)) return true;
        if (type == "hunts" && hunt_group_is_member(account, named, hunt_stages::all)) return true;
        if (type == "extensions" && named == account) return true;
    }
    return false;
}

// A regidx entry names a row that a later expiry may already have taken.
void add_indexed_rows(registration_sets& s, const str& user, const str& event, usec_time now) {
    for (int entry : regidx::rows.find_all(regidx::user, user, regidx::event, event)) {
        int row = regidx::rows.get(entry, regidx::reg).to_int();
        if (row > 0 && registrations::rows.exists(row) && registration_is_live(row, now)) s.contacts.insert(row);
    }
}

}  // namespace

bool registration_contact_is_webrtc(const str& contact) {
    // Only a text that names the parameter (or escapes a character) is parsed.
    // Every parameter follows a ";": the name is looked for after the first.
    if (contact.find('%') < 0) {
        int semi = contact.find(';');
        if (semi < 0 || !contains_nocase(contact.substr(semi), "wrtc", 4)) return false;
    }
    return name_addr::from_text(contact).uri.get_parameter(str("wrtc")) == "true";
}

bool registration_is_live(int row, usec_time now) {
    const str& date = registration_date_cell.of(row);
    if (date.empty()) return true;
    usec_time t = date.length() == 16 ? usec_time::from_hex(date) : usec_time();
    int64_t diff = int64_t(t.value()) - int64_t(now.value());
    if ((diff + 500000) / 1000000 >= 0) return true;
    registration_delete(row);
    return false;
}

int find_extension_by_cfr(int tenant, const str& name) {
    if (name.empty()) return 0;
    for (int row : extensions::rows.find_all(extensions::cfr, name).to_ordered_set()) {
        int account = users::rows.find(users::type, extensions_table_name, users::id, str(row));
        if (account && account_domain_id(account) == tenant && !account_is_disabled(account)) return account;
    }
    return 0;
}

int delivery_account(int account) {
    if (!account_is_extension(account)) return account;
    str cfr = extension_setting_of(account, extension_cfr_cell);
    if (cfr.empty()) return account;
    int found = account_find_by_alias(account_domain_id(account), cfr);
    return found > 0 ? found : account;
}

namespace {

// The live rows a call to the account rings: the desk phones of its delivery
// account and its own browser clients (its own desk phones too when it is its
// own delivery account). The browser rows go to browser_rows as well. The
// number of contacts: the two passes take rows of two accounts, never one row
// twice. Without a set only that number is made.
int collect_call_contacts(int account, usec_time now, int_set* contacts, std::vector<int>* browser_rows) {
    int count = 0;
    auto take = [&](int row) {
        count++;
        if (contacts) contacts->insert(row);
    };
    int delivery = delivery_account(account);
    // The desk phones of the delivery account; a second pass over the same rows
    // would find the expired ones deleted already and take them for live.
    if (delivery != account) {
        for (int row : registrations::rows.find_all(registrations::tuser, str(delivery), registrations::event, str()))
            if (registration_is_live(row, now) && !row_is_webrtc(row)) take(row);
    }
    for (int row : registrations::rows.find_all(registrations::tuser, str(account), registrations::event, str())) {
        if (!registration_is_live(row, now)) continue;
        if (!row_is_webrtc(row)) {
            if (delivery == account) take(row);
            continue;
        }
        take(row);
        if (browser_rows) browser_rows->push_back(row);
    }
    return count;
}

}  // namespace

int account_call_contact_count(int account) {
    return collect_call_contacts(account, scheduler_now(), nullptr, nullptr);
}

registration_sets account_call_registrations(int account) {
    registration_sets s;
    usec_time now = scheduler_now();
    str own(account);
    std::vector<int> browser_rows;
    collect_call_contacts(account, now, &s.contacts, &browser_rows);
    std::vector<str> connected;
    for (int row : browser_rows) {
        connected.push_back(registrations::rows.get(row, registrations::callid));
        if (callid_is_app_token(row)) s.webrtc_push.insert(row);
    }
    if (account_is_extension(account) && account_setting(account, extensions::teams_calling) == "true")
        s.teams.insert(account);
    for (int token_row : fcmregs::rows.find_all(fcmregs::user, own)) {
        str token = fcmregs::rows.get(token_row, fcmregs::token);
        bool app_connected = false;
        for (const str& call_id : connected)
            if (call_id == token) app_connected = true;
        if (!app_connected) {
            s.push.insert(token_row);
            continue;
        }
        LOG_AT_WITH_DOMAIN(log_app, 8, account_domain_id(account),
                           format_text("No need to wake up with token %s for %s",
                                       {format_arg_str(shortened_token(token)), format_arg_str(account_name(account))}));
    }
    return s;
}

registration_sets account_subscriptions(int account, const str& event) {
    registration_sets s;
    usec_time now = scheduler_now();
    str own(account);
    // A mailbox's subscriber watches its own messages; other packages watch
    // another account.
    const str& column = event == "message-summary" ? c_fuser : c_tuser;
    for (int row : registrations::rows.find_all(column_named(registrations::rows, column), own, registrations::event, event)) {
        if (!registration_is_live(row, now)) continue;
        s.contacts.insert(row);
        if (event.empty() && row_is_webrtc(row) && callid_is_app_token(row)) s.webrtc_push.insert(row);
    }
    add_indexed_rows(s, own, event, now);
    return s;
}

registration_sets resource_subscriptions(int tenant, const str& key, const str& event) {
    registration_sets s;
    usec_time now = scheduler_now();
    for (int row : registrations::rows.find_all(registrations::domain, str(tenant), registrations::tuser, key, registrations::event, event))
        if (registration_is_live(row, now)) s.contacts.insert(row);
    add_indexed_rows(s, key, event, now);
    return s;
}

int domain_registered_device_count(int tenant) {
    usec_time now = scheduler_now();
    int count = 0;
    for (int row : registrations::rows.find_all(registrations::domain, str(tenant), registrations::event, str()))
        if (registration_is_live(row, now) && !row_is_webrtc(row)) count++;
    return count;
}

bool group_member_of(int tenant, int group, int account) {
    str type = users::rows.get(group, users::type);
    if (type == "acds") return acd_is_agent(account, group);
    if (type == "hunts") return hunt_group_is_member(account, group, hunt_stages::all);
    if (type == "orbits") return named_groups_include(tenant, account_setting(group, orbits::groups), account);
    return false;
}

bool blf_permitted(int tenant, int watched, int watcher) {
    return group_member_of(tenant, watched, watcher) || group_permission_for(tenant, watcher, watched, str("blf")) ||
           group_permission_for(tenant, watcher, watched, str("pickup"));
}

bool pickup_permitted(int tenant, int target, int picker) {
    return group_member_of(tenant, target, picker) || group_permission_for(tenant, picker, target, str("pickup"));
}

bool blf_or_pickup_permitted(int tenant, int orbit, int account) {
    return blf_permitted(tenant, orbit, account) || pickup_permitted(tenant, orbit, account);
}

bool mailbox_group_member(int tenant, int mailbox, int account) {
    if (!account_is_extension(mailbox) || account_setting(mailbox, extensions::mb_enable) == "false") return false;
    return named_groups_include(tenant, account_setting(mailbox, extensions::mb_groups), account);
}

str address_book_entry_name(int row) {
    str first = adrbook::rows.get(row, adrbook::first), name = adrbook::rows.get(row, adrbook::name);
    if (!first.empty() && !name.empty()) return first + str(" ") + name;
    if (!first.empty()) return first;
    if (!name.empty()) return name;
    return adrbook::rows.get(row, adrbook::company);
}

str synced_contact_name(int row) {
    str first = syncedcontacts::rows.get(row, syncedcontacts::first), name = syncedcontacts::rows.get(row, syncedcontacts::name);
    if (!first.empty() && !name.empty()) return format_text("%s %s", {format_arg_str(first), format_arg_str(name)});
    return first.empty() ? name : first;
}
