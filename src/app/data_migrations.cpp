#include "app/data_migrations.h"
#include "features/queues/queue_migration.h"
#include "features/queues/activity_records.h"
#include "app/startup_data_pass.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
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
const str col_date("date");
const str col_ad("ad");
const str col_from("from");
const str col_to("to");
const str col_avail("avail");
const str col_extts("extts");
const str col_status("status");
const str col_vendor("vendor");
const str col_model("model");
const str col_domain("domain");
const str col_user("user");
const str col_adr("adr");
const str col_name("name");
const str col_ref("ref");
const str col_scope("scope");
const str col_members("members");
const str type_extensions("extensions");
const str type_acds("acds");
const str empty_date("00000000");
// The stored form of "every active extension of the tenant".
const str public_text("\"public\"");
const str members_text("\"members\"");

// Cells that only mean something within one run: changed in memory, never
// written back, so a crash leaves the stored values of the last save.
void clear_runtime_cell(table& t, int id, const str& column) {
    if (!t.get(id, column).empty()) t.set(id, column, str(), false, false);
}

// The scheduler clock restarts with the process; the wall-clock twin carries
// the expiry across, and a registration without it cannot be trusted.
void registration_expiries_rebuild() {
    usec_time wall = usec_time::now();
    usec_time sched = scheduler_now();
    for (int id : registrations.all_ids()) {
        if (registrations.get(id, col_date).empty()) continue;
        str ad = registrations.get(id, col_ad);
        int64_t left = ad.empty() ? 0 : usec_time::diff_seconds(usec_time::from_seconds_text(ad), wall);
        if (left <= 0) {
            registration_delete(id);
            continue;
        }
        usec_time expiry = sched;
        expiry.add_seconds(int32_t(left));
        registrations.set(id, col_date, expiry.to_hex(), false, false);
    }
}

void log0(const str& text) { LOG_AT(log_general, 0, 0, text); }

// Sets a cell and saves the row only when the value changes.
bool set_changed(table& t, int id, const str& column, const str& value) {
    if (t.get(id, column) == value) return false;
    t.set(id, column, value, true, true);
    return true;
}

// The rows of a memory table whose cell is empty (an empty cell is not indexed).
int_set rows_with_empty(const table& t, const str& column) {
    int_set out;
    for (int id : t.all_ids())
        if (t.get(id, column).empty()) out.insert(id);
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
    str ani = domains.read_file_cell(tenant, str("sms_ani"));
    if (ani.empty()) return;
    str prefix = domains.read_file_cell(tenant, str("sms_recv_prefix"));
    str number = normalize_phone_number.provided() ? normalize_phone_number(tenant, ani) : ani;
    int n = smsnumber.new_row(false);
    int account = users.find(str("sani"), number);
    if (account != 0) smsnumber.set(n, str("destination"), account_name(account), false, false);
    smsnumber.set(n, col_domain, str(tenant), false, false);
    smsnumber.set(n, str("number"), number, false, false);
    smsnumber.set(n, str("provider"), str(provider), false, false);
    smsnumber.set(n, str("prefix"), prefix, true, true);
}

// ---- account settings ----

bool password_unusable(const str& value) { return value == "*" || !is_valid_utf8(value); }

// The prompt cells of older versions, taken from an extension's row file before
// the account step rewrites it without them (the table no longer declares
// them); the mailbox prompt step reads them later in the same pass.
struct older_prompt_cells {
    str name_use, name_aa, personal;
};
std::map<int, older_prompt_cells>& older_prompts() {
    static std::map<int, older_prompt_cells> m;
    return m;
}

older_prompt_cells read_older_prompt_cells(int row) {
    older_prompt_cells c;
    c.name_use = extensions.read_file_cell(row, str("name_use"));
    c.name_aa = extensions.read_file_cell(row, str("name_aa"));
    c.personal = extensions.read_file_cell(row, str("personal"));
    return c;
}

void extension_settings_migrate(int account) {
    const str active_calls("active_calls"), euse("euse");
    int row = users.get(account, users_id).to_int();
    if (extensions.exists(row) && extensions.get(row, str("prompts")).empty())
        older_prompts()[row] = read_older_prompt_cells(row);
    if (!account_setting(account, active_calls).empty()) account_set_setting(account, active_calls, str());
    if (account_setting(account, euse) == "teams") {
        account_set_setting(account, str("teams_calling"), str("true"));
        account_set_setting(account, euse, euse_agent);
    }
    json_value ui = json_value::from_text(account_setting(account, str("ui_data")));
    if (ui.has_string(str("remotedial"))) {
        str remote = ui.get_string(str("remotedial"));
        ui.erase_member(str("remotedial"));
        if (remote == "remote") account_set_setting(account, str("appremotedial"), str("true"));
        account_set_setting(account, str("ui_data"), json_value::to_text(ui));
    }
    if (account_setting(account, str("bob")).empty()) {
        if (account_setting(account, str("cfb")).to_lower() == "busy") {
            account_set_setting(account, str("bob"), str("true"));
            account_set_setting(account, str("cfb"), str());
        } else {
            account_set_setting(account, str("bob"), str("false"));
        }
    }
    if (cells.find(col_user, str(account)) == 0) {
        for (const char* column : {"cell_dis", "cell_in"}) {
            str value = account_setting(account, str(column));
            if (!value.empty()) account_set_setting(account, str(column), value);
        }
    }
    for (const char* column : {"web_pass", "password", "mb_pin", "ldap_pass", "app_pass"}) {
        if (!password_unusable(account_setting(account, str(column)))) continue;
        bool pin = str(column) == "mb_pin";
        account_set_setting(account, str(column), pin ? random_digit_string10() : random_alnum_string16());
    }
}

void queue_settings_migrate(int account) {
    int queue = users.get(account, users_id).to_int();
    std::vector<str> parts = str_split(acds.get(queue, str("speed_limit")), '/', -1);
    if (parts.size() > 1 && !parts[1].empty()) {
        acds.set(queue, str("speed_limit"), parts[0], false, false);
        acds.set(queue, str("delay"), parts[1], true, true);
    }
    acd_migrate_settings(account_domain_id(account), account);
}

// ---- record dates ----

str local_date_of(const str& seconds_text, const str& zone) {
    return format_date_yyyymmdd(int64_t(usec_time::from_seconds_text(seconds_text).seconds()), zone);
}

// A recording is never deleted here: one that cannot be tied to its call
// record keeps its audio and takes its date from its own start.
void date_recording(int id) {
    const str col_c("c"), col_d("d"), col_t("t"), col_r("r"), col_f("f");
    int tenant = recs.get(id, col_d).to_int();
    int record = cdri.find(str("cid"), recs.get(id, col_c));
    bool tied = domains.exists(tenant) && record != 0 && cdri.get(record, col_d).to_int() == tenant;
    if (tied) {
        recs.set(id, str("F"), cdri.get(record, col_f), false);
        recs.set(id, str("T"), cdri.get(record, col_t), false);
    } else {
        LOG_AT(log_general, 0, 0,
               format_text("Could not tie call recording %s to its call record, dating it from its own start",
                           {format_arg_str(recs.get(id, col_f))}));
    }
    str zone = domains.exists(tenant) ? timezone_of_domain(tenant) : timezone_system();
    recs.set(id, col_r, local_date_of(recs.get(id, col_t), zone), true);
}

void date_call_record(int id) {
    int tenant = cdr.get(id, str("d")).to_int();
    str zone = domains.exists(tenant) ? timezone_of_domain(tenant) : timezone_system();
    cdr.set(id, str("y"), local_date_of(cdr.get(id, str("t0")), zone), true);
}

// ---- groups ----

str specific_list(const std::vector<str>& names) {
    std::vector<str> items;
    for (const str& n : names) items.push_back(format_text("%j", {format_arg_str(n)}));
    return format_text("{\"specific\":%j}", {format_arg_json_list(items)});
}

std::vector<str> names_of(const int_set& accounts) {
    std::vector<str> names;
    for (int a : accounts) names.push_back(account_name(a));
    return names;
}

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

void migrate_group(int group, older_group_tables& older) {
    int tenant = groups.get(group, col_domain).to_int();
    // Read before the first save rewrites the row file without it.
    str older_scope = groups.read_file_cell(group, col_scope);
    str tenant_text(tenant);
    int_set active = accounts_find_active(users_domain, tenant_text, users_type, type_extensions);
    str members_value;
    int_set chosen;
    for (int row : older.members.find_all(col_ref, str(group))) {
        str user = older.members.get(row, col_user);
        if (user == "*" || user == "**") {
            members_value = public_text;
            break;
        }
        int account = user.to_int();
        if (account_is_extension(account) && account_domain_id(account) == tenant) chosen.insert(account);
    }
    if (members_value.empty())
        members_value = active.size() == chosen.size() ? public_text : specific_list(names_of(chosen));
    groups.set(group, col_members, members_value, true, true);

    for (int p : group_permissions.find_all(col_ref, str(group))) {
        if (!group_permissions.get(p, col_scope).empty()) continue;
        str scope;
        if (older_scope == "specific" || older_scope == "except") {
            int_set listed;
            std::vector<str> in_order;
            for (int row : older.access.find_all(col_ref, str(group))) {
                int account = older.access.get(row, col_user).to_int();
                listed.insert(account);
                if (older_scope == "specific" && users.exists(account) && account_domain_id(account) == tenant)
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
        group_permissions.set(p, col_scope, scope, true, true);
    }
}

}  // namespace

// ---- once per start ----

bool groups_need_member_migration() {
    for (int id : groups.all_ids())
        if (groups.get(id, col_members).empty()) return true;
    return false;
}

void migrate_group_members_and_access() {
    if (!groups_need_member_migration()) return;
    older_group_tables older;
    for (int group : groups.all_ids())
        if (groups.get(group, col_members).empty()) migrate_group(group, older);
}

void group_permission_add(int group, const str& name, const str& scope) {
    int row = group_permissions.new_row(false);
    group_permissions.set(row, col_scope, scope, false, false);
    group_permissions.set(row, col_name, name, false, false);
    group_permissions.set(row, col_ref, str(group), true, true);
}

void migrate_groups_at_start() {
    migrate_group_members_and_access();
    for (int tenant : domains.all_ids()) domain_default_group_create(tenant);
}

void upgrade_record_dates() {
    for (int id : recs.find_all(str("r"), str())) date_recording(id);
    if (domains.size() > 1)
        for (int id : recs.find_all(str("r"), empty_date)) date_recording(id);
    for (int id : cdr.find_all(str("y"), str())) date_call_record(id);
    for (int id : cdr.find_all(str("y"), empty_date)) date_call_record(id);
}

void end_talk_activities_at_start() {
    // No call outlives the process: a "talk" period still open is a crash's.
    int64_t now = int64_t(usec_time::now().seconds());
    std::map<str, local_time_fields> zones;
    for (int account : users.all_ids()) {
        str zone = timezone_of_user_account(account);
        auto it = zones.find(zone);
        if (it == zones.end()) it = zones.emplace(zone, time_to_local_fields(now, zone)).first;
        activity_end(account_domain_id(account), account, 0, str("talk"), it->second);
    }
}

void rebuild_runtime_state() {
    registration_expiries_rebuild();
    regidx.delete_all_rows();
    for (int id : extensions.all_ids()) {
        clear_runtime_cell(extensions, id, col_avail);
        clear_runtime_cell(extensions, id, col_extts);
    }
    email_index_rebuild();
    for (int id : trunks.all_ids()) clear_runtime_cell(trunks, id, col_status);
    access_list_load_manual();
}

// ---- the pass's steps ----

// Older versions kept an index of recordings here; it is emptied so that
// nothing stale is ever read from it.
void recording_index_reset() { write_file(str(" "), str("recordings/index.txt")); }

void registrations_incomplete_delete() {
    for (int id : registrations.all_ids())
        if (registrations.get(id, col_from).empty() || registrations.get(id, col_to).empty()) registrations.delete_row(id);
}

void macs_without_domain_repair() {
    int_set damaged = rows_with_empty(macs, col_domain);
    if (damaged.empty()) return;
    // What the merge would remove, to judge the guards before anything goes.
    std::set<str> addresses;
    int planned = 0, user_refs = 0;
    for (int id : damaged) addresses.insert(macs.get(id, col_adr));
    for (const str& adr : addresses) {
        int_set group = macs.find_all(col_adr, adr);
        bool any_user = false;
        for (int id : group)
            if (!macs.get(id, col_user).trim(blank_chars).empty()) any_user = true;
        if (any_user) user_refs++;
        planned += int(group.size()) - (any_user ? 1 : 0);
    }
    if (pass_dependency_missing(users.size(), users_table_name, user_refs)) return;
    if (pass_removal_too_large(planned, macs.size(), "devices")) return;
    for (int id : damaged) {
        if (!macs.exists(id)) continue;
        str adr = macs.get(id, col_adr);
        int_set group = macs.find_all(col_adr, adr);
        int first = *group.begin();
        std::set<str> words;
        for (int x : group) {
            for (const str& w : str_split_set(macs.get(x, col_user), ' ')) words.insert(w);
            if (x != first) macs.delete_row(x);
        }
        if (words.empty()) {
            log0(format_text("Delete MAC %s because there is no user linked to it", {format_arg_str(adr)}));
            macs.delete_row(first);
            continue;
        }
        log0(format_text("Fix domain for MAC %s", {format_arg_str(adr)}));
        macs.set(first, col_user, str_set_join_space(words), false, false);
        macs.set(first, col_domain, str(account_domain_id(words.begin()->to_int())), true, true);
    }
}

bool treq_model_needs_prefix(const str& model) {
    for (const char* m : treq_models)
        if (model == m) return true;
    return false;
}

bool treq_models_rename() {
    bool changed = false;
    for (int id : macs.find_all(col_vendor, str("treq"))) {
        str model = macs.get(id, col_model);
        if (!treq_model_needs_prefix(model)) continue;
        macs.set(id, col_model, str("D") + model, true, true);
        changed = true;
    }
    return changed;
}

void button_templates_rename_models() {
    const str col_models("models"), col_defaults("defaults");
    for (int id : btmpl.all_ids()) {
        str models = btmpl.get(id, col_models), defaults = btmpl.get(id, col_defaults);
        bool a = rename_models_in(models);
        bool b = rename_models_in(defaults);
        if (!a && !b) continue;
        btmpl.set(id, col_models, models, false, false);
        btmpl.set(id, col_defaults, defaults, true, true);
    }
}

void poly_vendor_rename() {
    for (int id : macs.find_all(col_vendor, str("Polycom"))) macs.set(id, col_vendor, str("Poly"), true, true);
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
    for (const auto& c : codes)
        if (domains.get(tenant, str(c.column)).empty()) domains.set(tenant, str(c.column), str(c.value), true, true);
    if (domains.get(tenant, str("prov_user")).empty()) domains.set(tenant, str("prov_user"), str("admin"), true, true);
    for (const char* column : {"prov_pass", "prov_pin"}) {
        str value = domains.get(tenant, str(column));
        if (value.starts_with("a:") || value.starts_with("m:")) continue;
        str fresh = value.empty() ? str("a:") : str("m:");
        if (value.empty()) fresh += str(column) == "prov_pin" ? random_digit_string10() : random_alnum_string16();
        else fresh += value;
        domains.set(tenant, str(column), fresh, true, true);
    }
    domain_renormalize_numbers(tenant, false);
    domain_apply_log_settings(tenant, domains.get(tenant, str("log_level")), true);
}

void migrate_domain_sms_settings(int tenant) {
    if (domains.get(tenant, str("sms_enabled")) != "domain") return;
    if (smsprovider.find(col_domain, str(tenant)) != 0) return;
    str provider = domains.read_file_cell(tenant, str("sms_provider"));
    if (provider.empty()) return;
    int p = smsprovider.new_row(false);
    smsprovider.set(p, col_domain, str(tenant), false, false);
    smsprovider.set(p, col_name, provider, false, false);
    smsprovider.set(p, str("provider"), provider, false, false);
    smsprovider.set(p, str("username"), domains.read_file_cell(tenant, str("sms_username")), false, false);
    smsprovider.set(p, str("password"), domains.read_file_cell(tenant, str("sms_password")), true, true);
    migrate_sms_number(tenant, p);
}

void trunks_teams_media_profile() {
    for (int id : trunks.all_ids())
        if (trunks.get(id, str("teams")) == "true") set_changed(trunks, id, str("ice"), str("savp"));
}

void account_settings_migrate(int account) {
    str type = users.get(account, users_type);
    if (type == type_extensions) extension_settings_migrate(account);
    else if (type == type_acds) queue_settings_migrate(account);
}

void trunk_set_header_defaults(int trunk) {
    trunks.set(trunk, str("hru"), str("{request-uri}"), false, false);
    trunks.set(trunk, str("hf"), str("{from}"), false, false);
    trunks.set(trunk, str("ht"), str("{to}"), false, false);
    for (const char* column : {"hpai", "hppi", "hrpi", "hpr", "hcv"}) trunks.set(trunk, str(column), str(), false, false);
    trunks.set(trunk, str("user_defined_hdr"), str(), true, true);
}

void trunks_default_header_rules() {
    for (int id : trunks.all_ids())
        if (trunks.get(id, str("hf")).empty()) trunk_set_header_defaults(id);
}

void sms_rows_of_vanished_tenants_delete() {
    struct sms_table {
        table* t;
        const char* what;
    };
    for (const sms_table& s : {sms_table{&smsprovider, "SMS providers"}, sms_table{&smsnumber, "SMS numbers"},
                               sms_table{&smspolicy, "SMS policies"}}) {
        int_set ids = s.t->all_ids();
        int_set vanished;
        for (int id : ids)
            if (!domains.exists(s.t->get(id, col_domain).to_int())) vanished.insert(id);
        if (vanished.empty()) continue;
        if (pass_dependency_missing(domains.size(), domains_table_name, int(ids.size()))) continue;
        if (pass_removal_too_large(int(vanished.size()), int(ids.size()), s.what)) continue;
        for (int id : vanished) {
            if (s.t == &smspolicy) smsopting.delete_rows(str("p"), str(id));
            s.t->delete_row(id);
        }
    }
}

void messages_without_file_delete() {
    const str col_filename("filename"), col_mp3("mp3");
    int_set ids = messages.all_ids();
    int_set missing;
    for (int id : ids) {
        str file = messages.get(id, col_filename);
        if (!file.empty() && !file_not_empty(file)) missing.insert(id);
    }
    // A message store whose files are all gone is more likely an unmounted
    // disk than a thousand stale rows.
    if (missing.empty() || pass_removal_too_large(int(missing.size()), int(ids.size()), "messages")) return;
    for (int id : missing) {
        str mp3 = messages.get(id, col_mp3);
        if (!mp3.empty()) remove_file(mp3, false);
        LOG_AT(log_general, 2, 0,
               format_text("Deleting message %d because the associated file %s is not present",
                           {format_arg_int(id), format_arg_str(messages.get(id, col_filename))}));
        messages.delete_row(id);
    }
}

void system_record_settings_copy() {
    bool times = legacy_record_times_read;
    bool mailbox = !legacy_mailbox_call.empty();
    if (!times && !mailbox) return;
    for (int tenant : domains.all_ids()) {
        if (times) {
            set_changed(domains, tenant, str("record_start"), legacy_record_start);
            set_changed(domains, tenant, str("record_end"), legacy_record_end);
        }
        if (mailbox) set_changed(domains, tenant, str("mailbox_call"), legacy_mailbox_call);
    }
    settings_save();
    legacy_record_times_read = false;
    legacy_mailbox_call = str();
}

void cdre_dates_fill() {
    const str col_s("s"), col_sd("sd"), col_u("u"), col_f("f");
    for (int id : cdre.find_all(col_sd, str()))
        cdre.set(id, col_sd, local_date_of(cdre.get(id, col_s), timezone_of_account(cdre.get(id, col_u).to_int())), true);
    int rows = cdre.row_count();
    if (rows >= 9 && cdre.count(col_f, str()) > rows / 2) cdre.rebuild_index();
}

void fcmregs_domain_fill() {
    int_set ids = rows_with_empty(fcmregs, col_domain);
    if (ids.empty()) return;
    int planned = 0;
    for (int id : ids)
        if (account_domain_id(fcmregs.get(id, col_user).to_int()) == 0) planned++;
    if (planned > 0 && (pass_dependency_missing(users.size(), users_table_name, int(ids.size())) ||
                        pass_removal_too_large(planned, fcmregs.size(), "push registrations")))
        planned = -1;
    for (int id : ids) {
        int tenant = account_domain_id(fcmregs.get(id, col_user).to_int());
        if (tenant != 0) fcmregs.set(id, col_domain, str(tenant), true, true);
        else if (planned >= 0) fcmregs.delete_row(id);
    }
}

void mailbox_prompts_upgrade() {
    for (int row : rows_with_empty(extensions, str("prompts"))) {
        int account = users.find(users_id, str(row), users_type, type_extensions);
        int tenant = account_domain_id(account);
        json_value prompts = json_value::from_text(str("{}"));
        if (file_not_empty(mailbox_name_recording_path(account))) prompts.set_bool_member(col_name, true);
        for (int n = 1; n <= 5; n++)
            if (file_not_empty(personal_greeting_path(account, str(n))))
                prompts.set_bool_member(format_text("personal%d", {format_arg_int(n)}), true);
        auto kept = older_prompts().find(row);
        older_prompt_cells older = kept != older_prompts().end() ? kept->second : read_older_prompt_cells(row);
        if (older.name_use == "false") prompts.set_string(str("mbname"), str("number"));
        if (older.name_aa == "false") prompts.set_string(str("aaname"), str("number"));
        const str& personal = older.personal;
        if (personal >= str("1") && personal <= str("5") && prompts.get_bool(str("personal") + personal, false))
            prompts.set_string(str("greeting"), personal);
        str text = json_value::to_text(prompts);
        int level = text == "{}" ? 9 : 5;
        bool system = log_enabled(log_general, level);
        bool own = tenant > 0 && log_enabled_for_domain(log_general, level, tenant);
        if (system || own) {
            str line = format_text("Upgrading mailbox prompts for %s to %s",
                                   {format_arg_str(account_name(account)), format_arg_str(text)});
            if (system) log_message(log_general, level, 0, line);
            if (own) log_message_for_domain(log_general, level, tenant, line);
        }
        extensions.set(row, str("prompts"), text, true, true);
    }
    older_prompts().clear();
}

void chat_histories_without_name_delete() {
    int_set nameless = chist.find_all(str("n"), str());
    if (nameless.empty() || pass_removal_too_large(int(nameless.size()), chist.row_count(), "chat histories")) return;
    for (int id : nameless) {
        chat.delete_rows(str("r"), str(id));
        chist.delete_row(id);
    }
}
