#include "app/startup_data_pass.h"
#include "app/data_migrations.h"
#include "config/account_delete.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/callingcards.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/macs.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/tenant_delete.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "net/ip_port.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include <vector>

namespace {

const str type_did("did");
const str type_acc("acc");
const str type_colines("colines");
const str type_extensions("extensions");

bool trunk_exists(const str& cell) {
    int id = cell.to_int();
    return id > 0 && trunks::rows.exists(id);
}

// ---- aliases ----

bool alias_user_missing(int alias) {
    return !users::rows.exists(user_alias::rows.get(alias, user_alias::user).to_int()) && user_alias::rows.get(alias, user_alias::trunk).empty();
}

bool alias_domain_missing(int alias) {
    if (!user_alias::rows.get(alias, user_alias::trunk).empty()) return false;
    if (domains::rows.exists(user_alias::rows.get(alias, user_alias::domain).to_int())) return false;
    int account = user_alias::rows.get(alias, user_alias::user).to_int();
    int d2 = users::rows.exists(account) ? users::rows.get(account, users::domain).to_int() : 0;
    return !domains::rows.exists(d2);
}

void repair_alias(int alias, bool may_remove_user, bool may_remove_domain, bool may_remove) {
    str name = user_alias::rows.get(alias, user_alias::name);
    if (user_alias::rows.get(alias, user_alias::type).empty()) {
        bool did = name.starts_with("+") || trunk_exists(user_alias::rows.get(alias, user_alias::trunk));
        user_alias::rows.set(alias, user_alias::type, did ? type_did : type_acc, true, true);
    }
    int account = user_alias::rows.get(alias, user_alias::user).to_int();
    int tenant = user_alias::rows.get(alias, user_alias::domain).to_int();
    bool bound_to_trunk = !user_alias::rows.get(alias, user_alias::trunk).empty();
    bool remove = false;
    if (may_remove && may_remove_user && !bound_to_trunk && !users::rows.exists(account)) {
        LOG_AT(log_general, 0, 0,
               format_text("User alias %s points to non-existing user %d: Removing alias.",
               {format_arg_str(name), format_arg_int(account)}));
        remove = true;
    }
    if (may_remove_domain && !bound_to_trunk && !domains::rows.exists(tenant)) {
        int d2 = users::rows.exists(account) ? users::rows.get(account, users::domain).to_int() : 0;
        if (domains::rows.exists(d2)) {
            LOG_AT(log_general, 0, 0,
                   format_text("User %s had an alias without domain, fixing it",
                   {format_arg_str(account_name(account))}));
            user_alias::rows.set(alias, user_alias::domain, str(d2), true, true);
            tenant = d2;
        } else if (may_remove) {
            LOG_AT(log_general, 0, 0,
                   format_text("User alias %s points to non-existing domain %d: Removing alias.",
                   {format_arg_str(name), format_arg_int(d2)}));
            remove = true;
        }
    }
    if (remove) {
        user_alias_delete(alias);
        return;
    }
    str plus_form;
    if (name.starts_with("tel:")) {
        plus_form = str("+");
        plus_form += name.substr(4);
        if (user_alias::rows.find(user_alias::name, plus_form) == 0) {
            user_alias::rows.set(alias, user_alias::name, plus_form, true, true);
            name = plus_form;
        }
    }
    if (user_alias::rows.get(alias, user_alias::display).empty()) {
        // The tenant's number format comes from the provisioning layer; until
        // it offers one the stored form stands in.
        user_alias::rows.set(alias, user_alias::display, plus_form.empty() ? name : plus_form, true, true);
    }
}

void repair_aliases() {
    int_set ids = user_alias::rows.all_ids();
    int user_refs = 0, domain_refs = 0, planned = 0;
    for (int id : ids) {
        if (!user_alias::rows.get(id, user_alias::trunk).empty()) continue;
        if (user_alias::rows.get(id, user_alias::user).to_int() > 0) user_refs++;
        if (user_alias::rows.get(id, user_alias::domain).to_int() > 0) domain_refs++;
    }
    bool may_user = !pass_dependency_missing(users::rows.size(), users_table_name, user_refs);
    bool may_domain = !pass_dependency_missing(domains::rows.size(), domains_table_name, domain_refs);
    for (int id : ids)
        if ((may_user && alias_user_missing(id)) || (may_domain && alias_domain_missing(id))) planned++;
    bool may_remove = !pass_removal_too_large(planned, int(ids.size()), "aliases");
    for (int id : ids)
        if (user_alias::rows.exists(id)) repair_alias(id, may_user, may_domain, may_remove);
}

// ---- web pages ----

bool webpage_dangling(int id) {
    str d = webpages::rows.get(id, webpages::domain), u = webpages::rows.get(id, webpages::user);
    return (!d.empty() && !domains::rows.exists(d.to_int())) || (!u.empty() && !users::rows.exists(u.to_int()));
}

void delete_orphan_webpages() {
    int_set ids = webpages::rows.all_ids();
    int domain_refs = 0, user_refs = 0, planned = 0;
    for (int id : ids) {
        if (!webpages::rows.get(id, webpages::domain).empty()) domain_refs++;
        if (!webpages::rows.get(id, webpages::user).empty()) user_refs++;
        if (webpage_dangling(id)) planned++;
    }
    if (pass_dependency_missing(domains::rows.size(), domains_table_name, domain_refs)) return;
    if (pass_dependency_missing(users::rows.size(), users_table_name, user_refs)) return;
    if (pass_removal_too_large(planned, int(ids.size()), "web pages")) return;
    for (int id : ids)
        if (webpages::rows.exists(id) && webpage_dangling(id)) webpages::rows.delete_row(id);
}

// ---- accounts ----

bool account_incomplete(int account) {
    if (!user_alias::rows.exists(users::rows.get(account, users::alias).to_int())) return true;
    str type = users::rows.get(account, users::type);
    int id = users::rows.get(account, users::id).to_int();
    if (type == type_extensions) return !extensions::rows.exists(id);
    if (type == type_colines) return !colines::rows.exists(id);
    return false;
}

void check_accounts() {
    int_set ids = users::rows.all_ids();
    int planned = 0;
    for (int id : ids)
        if (account_incomplete(id)) planned++;
    bool may_remove = !pass_dependency_missing(user_alias::rows.size(), user_alias_table_name, int(ids.size())) &&
                      !pass_dependency_missing(extensions::rows.size(), extensions_table_name, users::rows.count(users::type, type_extensions)) &&
                      !pass_dependency_missing(colines::rows.size(), colines_table_name, users::rows.count(users::type, type_colines)) &&
                      !pass_removal_too_large(planned, int(ids.size()), "accounts");
    for (int id : ids) {
        if (!users::rows.exists(id)) continue;
        account_settings_migrate(id);
        if (!may_remove || !users::rows.exists(id) || !account_incomplete(id)) continue;
        LOG_AT(log_general, 0, 0,
               format_text("Database sanity check: Deleting user %d (%s)",
               {format_arg_int(id), format_arg_str(users::rows.get(id, users::alias))}));
        account_delete(id);
    }
}

// ---- CO lines ----

void check_colines() {
    int_set ids = colines::rows.all_ids();
    int planned = 0;
    for (int id : ids) {
        colines::rows.set(id, colines::user, str(), false, false);
        colines::rows.set(id, colines::ts, str(), false, false);
        colines::rows.set(id, colines::leg, str(), true, true);
        int account = users::rows.find(users::id, str(id), users::type, type_colines);
        if (account == 0 || !trunk_exists(colines::rows.get(id, colines::trunk))) planned++;
    }
    if (pass_dependency_missing(trunks::rows.size(), trunks_table_name, int(ids.size()))) return;
    if (pass_dependency_missing(users::rows.size(), users_table_name, int(ids.size()))) return;
    if (pass_removal_too_large(planned, int(ids.size()), "CO lines")) return;
    for (int id : ids) {
        if (!colines::rows.exists(id)) continue;
        int account = users::rows.find(users::id, str(id), users::type, type_colines);
        if (account != 0 && trunk_exists(colines::rows.get(id, colines::trunk))) continue;
        LOG_AT(log_general, 0, 0,
               format_text("Database sanity check: Deleting coline %d", {format_arg_int(id)}));
        if (account != 0) account_delete(account);
        colines::rows.delete_row(id);
    }
}

}  // namespace

bool pass_dependency_missing(int dependency_rows, const str& dependency_name, int referring_rows) {
    if (dependency_rows > 0 || referring_rows == 0) return false;
    LOG_AT(log_general, 0, 0,
           format_text("Database sanity check: table %s is empty, keeping %d rows that refer to it",
           {format_arg_str(dependency_name), format_arg_int(referring_rows)}));
    return true;
}

bool pass_removal_too_large(int planned, int total, const char* what) {
    if (planned <= removal_floor || planned * 100 <= total * removal_percent) return false;
    LOG_AT(log_general, 0, 0,
           format_text("Database sanity check: %d of %d %s would be deleted, keeping them",
           {format_arg_int(planned), format_arg_int(total), format_arg_str(str(what))}));
    return true;
}

void check_account_type_table(table& type_table, const str& type_name) {
    int_set rows = type_table.all_ids();
    int_set accounts = users::rows.find_all(users::type, type_name);
    int planned = 0;
    for (int id : rows)
        if (users::rows.find(users::id, str(id), users::type, type_name) == 0) planned++;
    if (!pass_dependency_missing(users::rows.size(), users_table_name, int(rows.size())) &&
        !pass_removal_too_large(planned, int(rows.size()), "account rows")) {
        for (int id : rows) {
            if (!type_table.exists(id) || users::rows.find(users::id, str(id), users::type, type_name) != 0) continue;
            LOG_AT(log_general, 0, 0,
                   format_text("Database sanity check: Deleting account %d (type %s)",
                   {format_arg_int(id), format_arg_str(type_name)}));
            type_table.delete_row(id);
        }
    }
    planned = 0;
    for (int account : accounts)
        if (!type_table.exists(users::rows.get(account, users::id).to_int())) planned++;
    if (pass_dependency_missing(type_table.size(), type_name, int(accounts.size()))) return;
    if (pass_removal_too_large(planned, users::rows.size(), "accounts")) return;
    for (int account : accounts) {
        if (!users::rows.exists(account) || type_table.exists(users::rows.get(account, users::id).to_int())) continue;
        LOG_AT(log_general, 0, 0,
               format_text("Database sanity check: Deleting account %d (%s)",
               {format_arg_int(account), format_arg_str(account_address(account))}));
        account_delete(account);
    }
}

void program_version_change_step() {
    str stored = setting_value(setting_version);
    str program = version_string();
    if (stored == program) return;
    if (stored.to_int() <= 68) fcmregs::rows.delete_all_rows();
    for (int id : macs::rows.all_ids()) {
        str prov = macs::rows.get(id, macs::prov);
        if (prov.length() == 4) macs::rows.set(id, macs::prov, ip_adr_to_text(prov, false), false, false);
        macs::rows.set(id, macs::check_sync, true_str, true, true);
    }
    ctrl_write_registry(setting_version, program, true);
}

void moh_defaults_create() {
    if (storage_root_database_mode() || mohs::rows.size() > 0) return;
    for (const char* name : {"moh.wav", "moh2.wav", "moh3.wav"}) {
        int id = mohs::rows.new_row(false);
        mohs::rows.set(id, mohs::name, str(name), false, false);
        mohs::rows.set(id, mohs::type, str("file"), false, false);
        mohs::rows.set(id, mohs::file, str(name), true, true);
    }
}

void startup_data_pass() {
    recording_index_reset();
    registrations_incomplete_delete();
    macs_without_domain_repair();
    macs_normalise_stored();
    if (treq_models_rename()) button_templates_rename_models();
    poly_vendor_rename();
    program_version_change_step();
    for (int tenant : domains::rows.all_ids()) domain_settings_defaults(tenant);
    repair_aliases();
    delete_orphan_webpages();
    trunks_teams_media_profile();
    check_accounts();
    struct type_entry {
        table* t;
        const str* name;
    };
    const type_entry types[] = {
        {&extensions::rows, &extensions_table_name}, {&attendants::rows, &attendants_table_name},
        {&callingcards::rows, &callingcards_table_name}, {&hunts::rows, &hunts_table_name},
        {&hoots::rows, &hoots_table_name}, {&srvflags::rows, &srvflags_table_name},
        {&ivrnodes::rows, &ivrnodes_table_name}, {&doors::rows, &doors_table_name},
        {&acds::rows, &acds_table_name}, {&conferences::rows, &conferences_table_name},
        {&orbits::rows, &orbits_table_name},
    };
    for (const type_entry& e : types) check_account_type_table(*e.t, *e.name);
    check_colines();
    trunks_default_header_rules();
    sms_rows_of_vanished_tenants_delete();
    moh_defaults_create();
    messages_without_file_delete();
    system_record_settings_copy();
    cdre_dates_fill();
    fcmregs_domain_fill();
    mailbox_prompts_upgrade();
    chat_histories_without_name_delete();
}
