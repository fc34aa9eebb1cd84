/*
 * Brings rows stored in older forms up to the current form and resets what holds only within one
 * run. Many steps keep no separate record of having run: a filled cell, a renamed value or an
 * existing row is what makes them pass over the same data next time. Several steps that delete
 * rows first count what would go and give up when a guard objects. Cells the tables no longer
 * declare exist only in the row files, so they must be read before the first save of their row;
 * the account step keeps some of them in a static map for the mailbox prompt step.
 * rebuild_runtime_state stands apart from these steps and is called by load_data after the pass.
 */
#include "app/data_migrations.h"
#include "features/queues/queue_migration.h"
#include "features/queues/activity_records.h"
#include "app/startup_data_pass.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cells.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/recs.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/email_index.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/tenant_create.h"
#include "config/tenant_upkeep.h"
#include "config/time_policy.h"
#include "config/trunk_activation.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/feature_hooks.h"
#include "features/voicemail/mailbox_greetings.h"
#include "net/access_list.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "util/text.h"
#include <map>
#include <set>
#include <vector>

namespace {
const str col_avail("avail");
const str col_extts("extts");
const str col_status("status");
const str col_model("model");
const str col_domain("domain");
const str col_user("user");
const str col_name("name");
const str col_ref("ref");
const str col_scope("scope");
const str type_extensions("extensions");
const str type_acds("acds");
// A stored date of eight zeros counts as no date, just like an empty cell.
const str empty_date("00000000");
// The stored form of "every active extension of the tenant".
const str public_text("\"public\"");
// Both texts include their quotes because the cells hold JSON: a bare string here, an object when
// specific_list names single accounts.
const str members_text("\"members\"");

// Cells that only mean something within one run: changed in memory, never
// written back, so a crash leaves the stored values of the last save.
void clear_runtime_cell(table& t, int id, const str& column) {
    if (!t.get(id, column_named(t, column)).empty()) t.set(id, column_named(t, column), str(), false, false);
}

// The scheduler clock restarts with the process; the wall-clock twin carries
// the expiry across, and a registration without it cannot be trusted.
void registration_expiries_rebuild() {
    // Both clocks are read once, so all rows are moved by the same offset. A row whose ad lies 90
    // seconds ahead of the wall clock gets the scheduler time plus 90; one with an empty or past
    // ad counts as 0 or less and is deleted. Rows without a date cell are left as they are.
    usec_time wall = usec_time::now();
    usec_time sched = scheduler_now();
    for (int id : registrations::rows.all_ids()) {
        if (registrations::rows.get(id, registrations::date).empty()) continue;
        str ad = registrations::rows.get(id, registrations::ad);
        int64_t left = ad.empty() ? 0 : usec_time::diff_seconds(usec_time::from_seconds_text(ad), wall);
        if (left <= 0) {
            registration_delete(id);
            continue;
        }
        usec_time expiry = sched;
        expiry.add_seconds(int32_t(left));
        registrations::rows.set(id, registrations::date, expiry.to_hex(), false, false);
    }
}

void log0(const str& text) { LOG_AT(log_general, 0, 0, text); }

// Sets a cell and saves the row only when the value changes.
bool set_changed(table& t, int id, const str& column, const str& value) {
    if (t.get(id, column_named(t, column)) == value) return false;
    t.set(id, column_named(t, column), value, true, true);
    return true;
}

// The rows of a memory table whose cell is empty (an empty cell is not indexed).
int_set rows_with_empty(const table& t, const str& column) {
    // The result is a set of its own, so callers may change or delete the rows while they walk it.
    int_set out;
    for (int id : t.all_ids())
        if (t.get(id, column_named(t, column)).empty()) out.insert(id);
    return out;
}

// ---- devices ----

// Model numbers of Treq desk phones that older versions stored without the
// "D" of the current names.
const char* const treq_models[37] = {
    "300",    "301",    "305",    "310",    "311",    "312",    "315",    "320",    "321",    "322",
    "325",    "330",    "331",    "335",    "340",    "341",    "345",    "350",    "351",    "355",
    "360",    "361",    "365",    "370",    "371",    "375",    "380",    "381",    "385",    "390",
    "300-HD", "310-HD", "320-HD", "330-GE", "340-GE", "350-WF", "360-WF",
};

// Rewrites the text only when at least one model was renamed; text that is not a JSON array is
// left alone. An entry with model "360" becomes "D360", which is not in the list above, so a
// second run changes nothing.
bool rename_models_in(str& column_text) {
    json_value v = json_value::from_text(column_text);
    if (v.type() != json_type_array) return false;
    bool changed = false;
    for (json_value& item : v.array_items_mutable()) {
        str model = item.get_string(col_model);
        if (!treq_model_needs_prefix(model)) continue;
        item.set_string(col_model, str("D") + model);
        changed = true;
    }
    if (changed) column_text = json_value::to_text(v);
    return changed;
}

// ---- SMS ----

void migrate_sms_number(int tenant, int provider) {
    str ani = domains::rows.read_file_cell(tenant, domains::sms_ani);
    if (ani.empty()) return;
    str prefix = domains::rows.read_file_cell(tenant, str("sms_recv_prefix"));
    // The normalizer is a hook that may not be provided; the number is then stored as it was
    // written. The lookup in users below uses the same form that goes into the new row.
    str number = normalize_phone_number.provided() ? normalize_phone_number(tenant, ani) : ani;
    // The cells are first set in memory only, and the last set saves the row with all of them. A
    // number that no account has as its sani still gets a row, just without a destination.
    int n = smsnumber::rows.new_row(false);
    int account = users::rows.find(users::sani, number);
    if (account != 0) smsnumber::rows.set(n, smsnumber::destination, account_name(account), false, false);
    smsnumber::rows.set(n, smsnumber::domain, str(tenant), false, false);
    smsnumber::rows.set(n, smsnumber::number, number, false, false);
    smsnumber::rows.set(n, smsnumber::provider, str(provider), false, false);
    smsnumber::rows.set(n, smsnumber::prefix, prefix, true, true);
}

// ---- account settings ----

bool password_unusable(const str& value) { return value == "*" || !is_valid_utf8(value); }

// The prompt cells of older versions, taken from an extension's row file before
// the account step rewrites it without them (the table no longer declares
// them); the mailbox prompt step reads them later in the same pass.
struct older_prompt_cells {
    str name_use, name_aa, personal;
};
// Keyed by the extension's row id, not by the account id. Filled in extension_settings_migrate,
// read and emptied in mailbox_prompts_upgrade.
std::map<int, older_prompt_cells>& older_prompts() {
    static std::map<int, older_prompt_cells> m;
    return m;
}

older_prompt_cells read_older_prompt_cells(int row) {
    static const str columns[3] = {str("name_use"), str("name_aa"), str("personal")};
    str values[3];
    extensions::rows.read_file_cells(row, columns, values, 3);
    older_prompt_cells c;
    c.name_use = values[0];
    c.name_aa = values[1];
    c.personal = values[2];
    return c;
}

// Converts one extension account. Each conversion tests for the older form and removes it, or
// fills the cell that was empty, so the function can run again on an account that is already
// converted.
void extension_settings_migrate(int account) {
    const str active_calls("active_calls"), euse("euse");
    int row = users::rows.get(account, users::id).to_int();
    // Must stay ahead of the first account_set_setting below, which may save the row. The test for
    // empty prompts is the same one that mailbox_prompts_upgrade picks its rows by.
    if (extensions::rows.exists(row) && extensions::rows.get(row, extensions::prompts).empty())
        older_prompts()[row] = read_older_prompt_cells(row);
    if (!account_setting(account, active_calls).empty()) account_set_setting(account, active_calls, str());
    // The one value "teams" becomes two settings: the calling flag, and an ordinary euse value in
    // its place.
    if (account_setting(account, euse) == "teams") {
        account_set_setting(account, extensions::teams_calling, str("true"));
        account_set_setting(account, euse, euse_agent);
    }
    // The member moves out of the ui_data JSON into a setting of its own. It is erased whatever it
    // says, but only "remote" turns the new setting on; any other text is dropped.
    json_value ui = json_value::from_text(account_setting(account, extensions::ui_data));
    if (ui.has_string(str("remotedial"))) {
        str remote = ui.get_string(str("remotedial"));
        ui.erase_member(str("remotedial"));
        if (remote == "remote") account_set_setting(account, extensions::appremotedial, str("true"));
        account_set_setting(account, extensions::ui_data, json_value::to_text(ui));
    }
    // An empty bob marks an account that is not converted yet. A cfb of "Busy" in any letter case
    // was a mode and not a destination, so it turns bob on and is cleared; any other cfb is kept
    // and bob becomes "false". Both branches fill bob, so a cfb entered later is not examined
    // again.
    if (account_setting(account, extensions::bob).empty()) {
        if (account_setting(account, extensions::cfb).to_lower() == "busy") {
            account_set_setting(account, extensions::bob, str("true"));
            account_set_setting(account, extensions::cfb, str());
        } else {
            account_set_setting(account, extensions::bob, str("false"));
        }
    }
    // The values are written back unchanged; the point is to pass them through account_set_setting
    // while no cells row belongs to this account. Accounts that have such a row are skipped.
    if (cells::rows.find(cells::user, str(account)) == 0) {
        for (const char* column : {"cell_dis", "cell_in"}) {
            str value = account_setting(account, str(column));
            if (!value.empty()) account_set_setting(account, str(column), value);
        }
    }
    // Values that cannot be used are replaced by random ones, so the old login stops working until
    // the new value is known. The PIN gets digits only, the others letters and digits.
    for (const char* column : {"web_pass", "password", "mb_pin", "ldap_pass", "app_pass"}) {
        if (!password_unusable(account_setting(account, str(column)))) continue;
        bool pin = str(column) == "mb_pin";
        account_set_setting(account, str(column), pin ? random_digit_string10() : random_alnum_string16());
    }
}

void queue_settings_migrate(int account) {
    int queue = users::rows.get(account, users::id).to_int();
    // A combined value is split over two cells: "30/5" leaves speed_limit 30 and delay 5. Without
    // a slash, or with nothing after it, the cell stays as it is, which also covers queues split
    // earlier.
    std::vector<str> parts = str_split(acds::rows.get(queue, acds::speed_limit), '/', -1);
    if (parts.size() > 1 && !parts[1].empty()) {
        acds::rows.set(queue, acds::speed_limit, parts[0], false, false);
        acds::rows.set(queue, acds::delay, parts[1], true, true);
    }
    acd_migrate_settings(account_domain_id(account), account);
}

// ---- record dates ----

str local_date_of(const str& seconds_text, const str& zone) {
    // The zone decides the day: a call at 23:30 UTC belongs to the next date in a zone one hour
    // ahead.
    return format_date_yyyymmdd(int64_t(usec_time::from_seconds_text(seconds_text).seconds()), zone);
}

// A recording is never deleted here: one that cannot be tied to its call
// record keeps its audio and takes its date from its own start.
void date_recording(int id) {
    const str col_f("f");
    int tenant = recs::rows.get(id, recs::d).to_int();
    int record = cdri::rows.find(cdri::cid, recs::rows.get(id, recs::c));
    // The call id alone is not enough: the record must also belong to the recording's own tenant,
    // and that tenant must still exist. Otherwise cells of another tenant's call could be copied
    // into this row.
    bool tied = domains::rows.exists(tenant) && record != 0 && cdri::rows.get(record, cdri::d).to_int() == tenant;
    if (tied) {
        recs::rows.set(id, recs::F, cdri::rows.get(record, cdri::f), false);
        recs::rows.set(id, recs::T, cdri::rows.get(record, cdri::t), false);
    } else {
        LOG_AT(log_general, 0, 0,
               format_text("Could not tie call recording %s to its call record, dating it from its own start",
                           {format_arg_str(recs::rows.get(id, recs::f))}));
    }
    str zone = domains::rows.exists(tenant) ? timezone_of_domain(tenant) : timezone_system();
    // Both paths work out the date from the recording's own t, so a tied recording is not dated
    // from its call record either. When the tenant is gone, the system time zone stands in for the
    // tenant's.
    recs::rows.set(id, recs::r, local_date_of(recs::rows.get(id, recs::t), zone), true);
}

// Uses the same fallback as recordings: a record whose tenant no longer exists is dated in the
// system time zone.
void date_call_record(int id) {
    int tenant = cdr::rows.get(id, cdr::d).to_int();
    str zone = domains::rows.exists(tenant) ? timezone_of_domain(tenant) : timezone_system();
    cdr::rows.set(id, cdr::y, local_date_of(cdr::rows.get(id, cdr::t0), zone), true);
}

// ---- groups ----

str specific_list(const std::vector<str>& names) {
    // Each name is turned into JSON text first and the list is then built from those pieces: 100
    // and 200 give {"specific":["100","200"]}. No names give an empty list, which is still a list
    // and not the public text.
    std::vector<str> items;
    for (const str& n : names) items.push_back(format_text("%j", {format_arg_str(n)}));
    return format_text("{\"specific\":%j}", {format_arg_json_list(items)});
}

std::vector<str> names_of(const int_set& accounts) {
    std::vector<str> names;
    for (int a : accounts) names.push_back(account_name(a));
    return names;
}

// Holds the two older tables only as long as the migration needs them; they are not among the
// shared tables. The columns are declared before load so that it knows which cells to take up.
struct older_group_tables {
    table members{true};
    table access{true};
    older_group_tables() {
        members.declare_column(str("ref"), true);
        members.declare_column(str("user"), true);
        members.declare_column(str("sort"));
        members.load(str("group_members"));
        access.declare_column(str("ref"), true);
        access.declare_column(str("user"), true);
        access.load(str("group_access"));
    }
};

// Converts one group: its member rows become the members cell, and its older scope with the access
// rows becomes the scope of each of its permissions.
void migrate_group(int group, older_group_tables& older) {
    int tenant = groups::rows.get(group, groups::domain).to_int();
    // Read before the first save rewrites the row file without it.
    str older_scope = groups::rows.read_file_cell(group, col_scope);
    str tenant_text(tenant);
    int_set active = accounts_find_active(users_domain, tenant_text, users_type, type_extensions);
    str members_value;
    int_set chosen;
    for (int row : older.members.find_all(column_named(older.members, col_ref), str(group))) {
        str user = older.members.get(row, column_named(older.members, col_user));
        // Either wildcard settles the matter for the whole group, so the loop ends and accounts
        // gathered so far no longer count.
        if (user == "*" || user == "**") {
            members_value = public_text;
            break;
        }
        int account = user.to_int();
        // Rows that name a vanished account, another kind of account or one from another tenant
        // are left out of the new list.
        if (account_is_extension(account) && account_domain_id(account) == tenant) chosen.insert(account);
    }
    if (members_value.empty())
        members_value = active.size() == chosen.size() ? public_text : specific_list(names_of(chosen));
    groups::rows.set(group, groups::members, members_value, true, true);

    for (int p : group_permissions::rows.find_all(group_permissions::ref, str(group))) {
        // A permission that has a scope is already in the current form and must not be overwritten
        // from the older tables.
        if (!group_permissions::rows.get(p, group_permissions::scope).empty()) continue;
        str scope;
        // "specific" keeps the listed accounts in the order of the access rows. "except" is turned
        // round against the active extensions: with 100, 101 and 102 active and 101 listed, the
        // new scope names 100 and 102. An extension added later is therefore not included by
        // itself.
        if (older_scope == "specific" || older_scope == "except") {
            int_set listed;
            std::vector<str> in_order;
            for (int row : older.access.find_all(column_named(older.access, col_ref), str(group))) {
                int account = older.access.get(row, column_named(older.access, col_user)).to_int();
                listed.insert(account);
                if (older_scope == "specific" && users::rows.exists(account) && account_domain_id(account) == tenant)
                    in_order.push_back(account_name(account));
            }
            if (older_scope == "except") {
                for (int a : active)
                    if (!listed.contains(a)) in_order.push_back(account_name(a));
            }
            scope = specific_list(in_order);
        } else {
            // The two texts the group cache reads: every active extension of
            // the tenant, and the members of the group.
            scope = older_scope == "public" ? public_text : members_text;
        }
        group_permissions::rows.set(p, group_permissions::scope, scope, true, true);
    }
}

}  // namespace

// ---- once per start ----

bool groups_need_member_migration() {
    // One group with an empty members cell is enough. On a start where all groups are converted
    // this spares loading the two older tables.
    for (int id : groups::rows.all_ids())
        if (groups::rows.get(id, groups::members).empty()) return true;
    return false;
}

// The older tables are loaded once for all groups and freed on return. migrate_group always fills
// the members cell, so a converted group is not picked again.
void migrate_group_members_and_access() {
    if (!groups_need_member_migration()) return;
    older_group_tables older;
    for (int group : groups::rows.all_ids())
        if (groups::rows.get(group, groups::members).empty()) migrate_group(group, older);
}

// The scope has to be JSON text already, as public_text or specific_list provide it. The ref is
// set last and saves the row, so it is never written without its name and scope.
void group_permission_add(int group, const str& name, const str& scope) {
    int row = group_permissions::rows.new_row(false);
    group_permissions::rows.set(row, group_permissions::scope, scope, false, false);
    group_permissions::rows.set(row, group_permissions::name, name, false, false);
    group_permissions::rows.set(row, group_permissions::ref, str(group), true, true);
}

// The members are converted before the cache is cleared, so nothing read from the older cells
// stays in it. The default group call is made for every tenant on each run.
void migrate_groups_at_start() {
    migrate_group_members_and_access();
    // A restart in the process loads the tables anew: tenants gone with the
    // old ones keep no groups.
    group_cache_clear();
    for (int tenant : domains::rows.all_ids()) domain_default_group_create(tenant);
}

// Picks rows by an empty date or the eight zeros, so a row that already has a date is not visited.
// Recordings with the eight zeros are only taken up when there is more than one tenant; call
// records always are.
void upgrade_record_dates() {
    for (int id : recs::rows.find_all(recs::r, str())) date_recording(id);
    if (domains::rows.size() > 1)
        for (int id : recs::rows.find_all(recs::r, empty_date)) date_recording(id);
    for (int id : cdr::rows.find_all(cdr::y, str())) date_call_record(id);
    for (int id : cdr::rows.find_all(cdr::y, empty_date)) date_call_record(id);
}

void end_talk_activities_at_start() {
    // No call outlives the process: a "talk" period still open is a crash's.
    int64_t now = int64_t(usec_time::now().seconds());
    // The local time is worked out once per zone and shared: 500 accounts in two zones need two
    // conversions. As now is read once, all periods end at the same moment.
    std::map<str, local_time_fields> zones;
    for (int account : users::rows.all_ids()) {
        str zone = timezone_of_user_account(account);
        auto it = zones.find(zone);
        if (it == zones.end()) it = zones.emplace(zone, time_to_local_fields(now, zone)).first;
        activity_end(account_domain_id(account), account, 0, str("talk"), it->second);
    }
}

// Runs after each load, on an in-process restart too. What is rebuilt or cleared here belongs to
// the run that has ended: registration times on the old scheduler clock, the registration index,
// and the state cells of extensions and trunks.
void rebuild_runtime_state() {
    registration_expiries_rebuild();
    regidx::rows.delete_all_rows();
    for (int id : extensions::rows.all_ids()) {
        clear_runtime_cell(extensions::rows, id, col_avail);
        clear_runtime_cell(extensions::rows, id, col_extts);
    }
    email_index_rebuild();
    for (int id : trunks::rows.all_ids()) clear_runtime_cell(trunks::rows, id, col_status);
    access_list_load_manual();
}

// ---- the pass's steps ----

// Older versions kept an index of recordings here; it is emptied so that
// nothing stale is ever read from it.
void recording_index_reset() { write_file(str(" "), str("recordings/index.txt")); }

// A row needs both its from and its to; lacking either one is enough to delete it.
void registrations_incomplete_delete() {
    for (int id : registrations::rows.all_ids())
        if (registrations::rows.get(id, registrations::from).empty() || registrations::rows.get(id, registrations::to).empty()) registrations::rows.delete_row(id);
}

// Merges all rows of an address that has at least one row without a domain, including its rows
// that do have one. The first loop only counts; if either guard objects, the function returns with
// no row changed.
void macs_without_domain_repair() {
    int_set damaged = rows_with_empty(macs::rows, col_domain);
    if (damaged.empty()) return;
    // What the merge would remove, to judge the guards before anything goes.
    std::set<str> addresses;
    int planned = 0, user_refs = 0;
    for (int id : damaged) addresses.insert(macs::rows.get(id, macs::adr));
    for (const str& adr : addresses) {
        int_set group = macs::rows.find_all(macs::adr, adr);
        bool any_user = false;
        for (int id : group)
            if (!macs::rows.get(id, macs::user).trim(blank_chars).empty()) any_user = true;
        if (any_user) user_refs++;
        // One row survives if any row of the address names a user, otherwise none does: three rows
        // with a user plan 2 removals, three without plan 3.
        planned += int(group.size()) - (any_user ? 1 : 0);
    }
    if (pass_dependency_missing(users::rows.size(), users_table_name, user_refs)) return;
    if (pass_removal_too_large(planned, macs::rows.size(), "devices")) return;
    for (int id : damaged) {
        // Merging an earlier damaged row of the same address may already have deleted this one.
        if (!macs::rows.exists(id)) continue;
        str adr = macs::rows.get(id, macs::adr);
        int_set group = macs::rows.find_all(macs::adr, adr);
        int first = *group.begin();
        std::set<str> words;
        for (int x : group) {
            // The users are collected before each row is deleted, and the set drops repeats: "12
            // 15" and "15" join to "12 15".
            for (const str& w : str_split_set(macs::rows.get(x, macs::user), ' ')) words.insert(w);
            if (x != first) macs::rows.delete_row(x);
        }
        if (words.empty()) {
            log0(format_text("Delete MAC %s because there is no user linked to it", {format_arg_str(adr)}));
            macs::rows.delete_row(first);
            continue;
        }
        log0(format_text("Fix domain for MAC %s", {format_arg_str(adr)}));
        macs::rows.set(first, macs::user, str_set_join_space(words), false, false);
        // The domain comes from the first user in text order, where "12" sorts before "9".
        macs::rows.set(first, macs::domain, str(account_domain_id(words.begin()->to_int())), true, true);
    }
}

// Compares whole model names, so one that already has the prefix does not match and never gets a
// second "D". Devices and button templates share this test.
bool treq_model_needs_prefix(const str& model) {
    for (const char* m : treq_models)
        if (model == m) return true;
    return false;
}

bool treq_models_rename() {
    bool changed = false;
    for (int id : macs::rows.find_all(macs::vendor, str("treq"))) {
        str model = macs::rows.get(id, macs::model);
        if (!treq_model_needs_prefix(model)) continue;
        macs::rows.set(id, macs::model, str("D") + model, true, true);
        changed = true;
    }
    return changed;
}

void button_templates_rename_models() {
    for (int id : btmpl::rows.all_ids()) {
        str models = btmpl::rows.get(id, btmpl::models), defaults = btmpl::rows.get(id, btmpl::defaults);
        // Both calls run before the results are combined. Joined directly with ||, a rename in
        // models would skip the one in defaults.
        bool a = rename_models_in(models);
        bool b = rename_models_in(defaults);
        if (!a && !b) continue;
        btmpl::rows.set(id, btmpl::models, models, false, false);
        btmpl::rows.set(id, btmpl::defaults, defaults, true, true);
    }
}

void poly_vendor_rename() {
    for (int id : macs::rows.find_all(macs::vendor, str("Polycom"))) macs::rows.set(id, macs::vendor, str("Poly"), true, true);
}

void domain_settings_defaults(int tenant) {
    // The SMS settings of older versions are cells of the row file that the
    // table no longer declares: they are read before the defaults below
    // rewrite the file without them.
    migrate_domain_sms_settings(tenant);
    static const struct {
        const char* column;
        const char* value;
    } codes[] = {
        {"code_connect", "*601"},      {"code_seize", "*602"}, {"code_unseize", "*603"},
        {"code_readvm", "*604"},       {"code_agent_toggle", "*605"}, {"code_dndt", "*606"},
        {"code_c3", "*608"},           {"code_cfat", "*607"},  {"code_cm", "*54"},
    };
    // Only empty cells are filled, so codes chosen by the tenant stay. A code that was cleared on
    // purpose gets its default back the next time this runs.
    for (const auto& c : codes)
        if (domains::rows.get(tenant, column_named(domains::rows, str(c.column))).empty()) domains::rows.set(tenant, column_named(domains::rows, str(c.column)), str(c.value), true, true);
    if (domains::rows.get(tenant, domains::prov_user).empty()) domains::rows.set(tenant, domains::prov_user, str("admin"), true, true);
    for (const char* column : {"prov_pass", "prov_pin"}) {
        str value = domains::rows.get(tenant, column_named(domains::rows, str(column)));
        // The prefix tells where the value came from: "a:" for one generated here, "m:" for one
        // that was already there. An empty PIN becomes "a:" with random digits, and abc becomes
        // "m:abc". Without this test a second run would prefix the value again.
        if (value.starts_with("a:") || value.starts_with("m:")) continue;
        str fresh = value.empty() ? str("a:") : str("m:");
        if (value.empty()) fresh += str(column) == "prov_pin" ? random_digit_string10() : random_alnum_string16();
        else fresh += value;
        domains::rows.set(tenant, column_named(domains::rows, str(column)), fresh, true, true);
    }
    domain_renormalize_numbers(tenant, false);
    domain_apply_log_settings(tenant, domains::rows.get(tenant, domains::log_level), true);
}

void migrate_domain_sms_settings(int tenant) {
    if (domains::rows.get(tenant, domains::sms_enabled) != "domain") return;
    // An existing provider row means the tenant is converted or was set up anew; going on would
    // add a second one.
    if (smsprovider::rows.find(smsprovider::domain, str(tenant)) != 0) return;
    str provider = domains::rows.read_file_cell(tenant, str("sms_provider"));
    if (provider.empty()) return;
    int p = smsprovider::rows.new_row(false);
    smsprovider::rows.set(p, smsprovider::domain, str(tenant), false, false);
    smsprovider::rows.set(p, smsprovider::name, provider, false, false);
    smsprovider::rows.set(p, smsprovider::provider, provider, false, false);
    smsprovider::rows.set(p, smsprovider::username, domains::rows.read_file_cell(tenant, str("sms_username")), false, false);
    smsprovider::rows.set(p, smsprovider::password, domains::rows.read_file_cell(tenant, str("sms_password")), true, true);
    // Comes after the provider row because the number row refers to it by id.
    migrate_sms_number(tenant, p);
}

void trunks_teams_media_profile() {
    // Applies on every run, so another ice value on such a trunk does not last. set_changed avoids
    // saving trunks that already have it.
    for (int id : trunks::rows.all_ids())
        if (trunks::rows.get(id, trunks::teams) == "true") set_changed(trunks::rows, id, str("ice"), str("savp"));
}

// Only extensions and queues have something to convert; accounts of other types are left
// untouched.
void account_settings_migrate(int account) {
    str type = users::rows.get(account, users::type);
    if (type == type_extensions) extension_settings_migrate(account);
    else if (type == type_acds) queue_settings_migrate(account);
}

void trunks_default_header_rules() {
    // No cell is set here: saving the row again is the whole step. Trunks whose row is not
    // complete are not saved.
    for (int id : trunks::rows.all_ids())
        if (trunk_row_complete(id, trunk_row_use::stored)) trunks::rows.save_row(id, true);
}

// The three tables are judged one by one, so a guard that holds back one of them does not stop the
// others. The ids are gathered before anything is deleted, because the guards need the full count.
void sms_rows_of_vanished_tenants_delete() {
    struct sms_table {
        table* t;
        const char* what;
    };
    for (const sms_table& s : {sms_table{&smsprovider::rows, "SMS providers"}, sms_table{&smsnumber::rows, "SMS numbers"},
                               sms_table{&smspolicy::rows, "SMS policies"}}) {
        int_set ids = s.t->all_ids();
        int_set vanished;
        for (int id : ids)
            if (!domains::rows.exists(s.t->get(id, column_named(*s.t, col_domain)).to_int())) vanished.insert(id);
        if (vanished.empty()) continue;
        if (pass_dependency_missing(domains::rows.size(), domains_table_name, int(ids.size()))) continue;
        if (pass_removal_too_large(int(vanished.size()), int(ids.size()), s.what)) continue;
        for (int id : vanished) {
            // The smsopting rows of a policy go with it; they would otherwise keep the id of a
            // policy that no longer exists.
            if (s.t == &smspolicy::rows) smsopting::rows.delete_rows(smsopting::p, str(id));
            s.t->delete_row(id);
        }
    }
}

void messages_without_file_delete() {
    int_set ids = messages::rows.all_ids();
    int_set missing;
    for (int id : ids) {
        str file = messages::rows.get(id, messages::filename);
        // A message that names no file is kept; only one that names a file which is absent or
        // empty counts as missing.
        if (!file.empty() && !file_not_empty(file)) missing.insert(id);
    }
    // A message store whose files are all gone is more likely an unmounted
    // disk than a thousand stale rows.
    if (missing.empty() || pass_removal_too_large(int(missing.size()), int(ids.size()), "messages")) return;
    for (int id : missing) {
        // The path of the second file is stored in the row, so the file has to be removed before
        // the row is.
        str mp3 = messages::rows.get(id, messages::mp3);
        if (!mp3.empty()) remove_file(mp3, false);
        LOG_AT(log_general, 2, 0,
               format_text("Deleting message %d because the associated file %s is not present",
                           {format_arg_int(id), format_arg_str(messages::rows.get(id, messages::filename))}));
        messages::rows.delete_row(id);
    }
}

void system_record_settings_copy() {
    // The times have a flag of their own, so empty start and end values are copied too. The
    // mailbox value has none, and an empty one means there is nothing to copy.
    bool times = legacy_record_times_read;
    bool mailbox = !legacy_mailbox_call.empty();
    if (!times && !mailbox) return;
    for (int tenant : domains::rows.all_ids()) {
        if (times) {
            set_changed(domains::rows, tenant, str("record_start"), legacy_record_start);
            set_changed(domains::rows, tenant, str("record_end"), legacy_record_end);
        }
        if (mailbox) set_changed(domains::rows, tenant, str("mailbox_call"), legacy_mailbox_call);
    }
    settings_save();
    // Reset last, since the loop above reads these values. A second call in the same process then
    // returns at once, unless they have been read again.
    legacy_record_times_read = false;
    legacy_mailbox_call = str();
}

void cdre_dates_fill() {
    const str col_f("f");
    for (int id : cdre::rows.find_all(cdre::sd, str()))
        cdre::rows.set(id, cdre::sd, local_date_of(cdre::rows.get(id, cdre::s), timezone_of_account(cdre::rows.get(id, cdre::u).to_int())), true);
    // Rebuilds only when more than half of the rows have an empty f cell and there are at least 9
    // rows: with 10 rows, 6 empty ones do it and 5 do not.
    int rows = cdre::rows.row_count();
    if (rows >= 9 && cdre::rows.count(cdre::f, str()) > rows / 2) cdre::rows.rebuild_index();
}

void fcmregs_domain_fill() {
    int_set ids = rows_with_empty(fcmregs::rows, col_domain);
    if (ids.empty()) return;
    int planned = 0;
    for (int id : ids)
        if (account_domain_id(fcmregs::rows.get(id, fcmregs::user).to_int()) == 0) planned++;
    // Only deletions need the guards' consent, so with none planned they are not asked. A refusal
    // is kept as -1: the loop below still fills in the domains it can find but deletes nothing.
    if (planned > 0 && (pass_dependency_missing(users::rows.size(), users_table_name, int(ids.size())) ||
                        pass_removal_too_large(planned, fcmregs::rows.size(), "push registrations")))
        planned = -1;
    for (int id : ids) {
        int tenant = account_domain_id(fcmregs::rows.get(id, fcmregs::user).to_int());
        if (tenant != 0) fcmregs::rows.set(id, fcmregs::domain, str(tenant), true, true);
        else if (planned >= 0) fcmregs::rows.delete_row(id);
    }
}

void mailbox_prompts_upgrade() {
    for (int row : rows_with_empty(extensions::rows, str("prompts"))) {
        int account = users::rows.find(users::id, str(row), users::type, type_extensions);
        int tenant = account_domain_id(account);
        // Starting from an empty object means that a mailbox without recordings is stored as "{}",
        // which is not an empty cell, so the row is not picked again.
        json_value prompts = json_value::from_text(str("{}"));
        if (file_not_empty(mailbox_name_recording_path(account))) prompts.set_bool_member(col_name, true);
        for (int n = 1; n <= 5; n++)
            if (file_not_empty(personal_greeting_path(account, str(n))))
                prompts.set_bool_member(format_text("personal%d", {format_arg_int(n)}), true);
        // The copy kept by the account step comes first, as the row file may have been rewritten
        // since. Without a copy the file is read now.
        auto kept = older_prompts().find(row);
        older_prompt_cells older = kept != older_prompts().end() ? kept->second : read_older_prompt_cells(row);
        if (older.name_use == "false") prompts.set_string(str("mbname"), str("number"));
        if (older.name_aa == "false") prompts.set_string(str("aaname"), str("number"));
        const str& personal = older.personal;
        // The range is compared as text, so "12" passes it as well; the lookup then fails because
        // only personal1 to personal5 can have been set. A choice of "3" is kept only if greeting
        // 3 was found above.
        if (personal >= str("1") && personal <= str("5") && prompts.get_bool(str("personal") + personal, false))
            prompts.set_string(str("greeting"), personal);
        str text = json_value::to_text(prompts);
        // A row with nothing to carry over is logged at level 9, any other at 5. The line is only
        // built when the system log or the tenant's log takes that level.
        int level = text == "{}" ? 9 : 5;
        bool system = log_enabled(log_general, level);
        bool own = tenant > 0 && log_enabled_for_domain(log_general, level, tenant);
        if (system || own) {
            str line = format_text("Upgrading mailbox prompts for %s to %s",
                                   {format_arg_str(account_name(account)), format_arg_str(text)});
            if (system) log_message(log_general, level, 0, line);
            if (own) log_message_for_domain(log_general, level, tenant, line);
        }
        extensions::rows.set(row, extensions::prompts, text, true, true);
    }
    // An in-process restart can run the pass again on imported data, where the same row ids may
    // belong to other extensions.
    older_prompts().clear();
}

void chat_histories_without_name_delete() {
    int_set nameless = chist::rows.find_all(chist::n, str());
    if (nameless.empty() || pass_removal_too_large(int(nameless.size()), chist::rows.row_count(), "chat histories")) return;
    for (int id : nameless) {
        // The chat rows refer to their history by id, so they are deleted first and none is left
        // without one.
        chat::rows.delete_rows(chat::r, str(id));
        chist::rows.delete_row(id);
    }
}
