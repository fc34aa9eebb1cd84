/*
 * Checks a list of names for an account, stores them and fills in the account's users row.
 * account_create works in two halves: names are normalised and tested for length, ownership,
 * permission and form, and only then is anything written, so a refusal in the first half changes
 * no account. account_create_from_settings feeds it from a request and puts the outcome back into
 * the parameters. For a new account, the caller then makes the type row and calls
 * account_init_type_defaults, which links the two rows.
 */
#include "config/account_create.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/account_refs.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/extensions.h"
#include "config/columns/srvflags.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/field_limits.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"

namespace {


// Asked before formatting, so that no text is built when neither the system log nor the tenant's
// log takes level 5.
bool config_log_wanted(int tenant) {
    return log_enabled(log_config, 5) || (tenant > 0 && log_enabled_for_domain(log_config, 5, tenant));
}

void config_log_text(int tenant, const str& text) {
    LOG_AT(log_config, 5, tenant, text);
    if (tenant > 0 && log_enabled_for_domain(log_config, 5, tenant)) log_message_for_domain(log_config, 5, tenant, text);
}

void log_name(int tenant, const char* format, const str& name) {
    if (config_log_wanted(tenant)) config_log_text(tenant, format_text(format, {format_arg_str(name)}));
}

void log_id(int tenant, const char* format, int id) {
    if (config_log_wanted(tenant)) config_log_text(tenant, format_text(format, {format_arg_int(id)}));
}

void log_type(int tenant, const str& type, int id) {
    if (config_log_wanted(tenant))
        config_log_text(tenant, format_text("Set type %s for user id %d", {format_arg_str(type), format_arg_int(id)}));
}

}  // namespace

bool is_system_admin_level(int access_level) { return access_level == 0 || access_level == 1; }

str account_create(int tenant, int account, const std::vector<str>& names, const str& type, bool privileged,
                   bool restore_lookup) {
    if (!account_type_is_valid(type)) return str("invalid_user_type");

    struct name_pair {
        // The log lines quote given; normalised is what gets checked and stored.
        str normalised, given;
    };
    std::vector<name_pair> pairs;
    for (const str& n : names) {
        str norm = account_normalize_phone_number(tenant, n);
        if (norm.length() > 0) pairs.push_back({norm, n});
        // A name that normalises to nothing ("..") is refused by the rule
        // too: dropped, but never silently.
        else if (n.length() > 0) log_name(tenant, "Create user: Invalid username %s", n);
    }
    if (pairs.empty()) {
        if (config_log_wanted(tenant)) config_log_text(tenant, str("No username provided"));
        return str("no_username");
    }

    for (const name_pair& p : pairs) {
        // Checked before the name rule's line, which would quote all of it.
        if (!field_limit_fits(field_limit::account_name, p.normalised)) {
            log_name(tenant, "Create user: Username %s is too long", p.given.left(64) + "...");
            return str("name_too_long");
        }
    }
    for (const name_pair& p : pairs) {
        // This only logs. The refusal comes from account_names_check after the loop, so a clash or
        // missing permission found in the loop is returned first.
        if (!account_name_is_valid(p.normalised)) log_name(tenant, "Create user: Invalid username %s", p.given);
        // A "+" number is searched for across tenants unless restore_lookup is set; other names
        // are searched for in this tenant alone, so "200" held in another tenant is no clash.
        bool plus = p.normalised.starts_with("+");
        int row = plus && !restore_lookup ? user_alias::rows.find_first(user_alias::name, p.normalised)
                                          : user_alias::rows.find_first(user_alias::domain, str(tenant), user_alias::name,
                                                                  p.normalised);
        int owner = row ? user_alias::rows.get(row, user_alias::user).to_int() : 0;
        // An owner equal to account lets a rename keep its names. For a new account, account is
        // still 0, so any owner is a clash.
        if (owner != 0 && owner != account) {
            log_name(tenant, "Create user: The name %s is already in use", p.given);
            return str("user_exists");
        }
        bool own_already = account != 0 && owner == account;
        // By now the "+" number is either free or already the account's own, and its own may stay
        // without the permission. The refusal returns the same word as a clash; only the log tells
        // them apart.
        if (plus && !privileged && !own_already && !(setting_value(setting_ani_dom_admin) == "true")) {
            log_name(tenant, "No permission to setup %s", p.given);
            return str("user_exists");
        }
    }

    std::vector<str> normalised;
    for (const name_pair& p : pairs) normalised.push_back(p.normalised);
    // The alias store takes no name the account-name rule refuses; stop here,
    // before anything is written, rather than leave an account without names.
    if (account_names_check(normalised) != "ok") return str("no_username");
    bool created = account == 0;
    if (created) {
        // The direct writes to the users row in this function do not ask for a save; the last
        // write in account_init_type_defaults does.
        account = users::rows.new_row(false);
        users::rows.set(account, users::domain, str(tenant), false, false);
        log_id(tenant, "Creating new user with id %d", account);
    } else {
        // Runs while the old names are still stored; account_set_aliases replaces them next.
        account_references_update(tenant, account, normalised);
    }
    account_set_aliases(tenant, account, normalised);
    if (users::rows.get(account, users::alias).to_int() == 0) {
        // No name could be stored (a global number held elsewhere, a name the
        // number rules refuse): an account nobody can reach is no success.
        log_id(tenant, "Account %d has no usable name", account);
        // A new account has no type yet, since that is set further down, so its row is removed. A
        // renamed account has one and keeps its row.
        if (!users::rows.exists(account) || users::rows.get(account, users::type).length() == 0) users::rows.delete_row(account);
        group_cache_rebuild(tenant);
        return str("no_username");
    }
    users::rows.set(account, users::type, type, false, false);
    log_type(tenant, type, account);

    // A new account only joins sets; renamed, it may leave some.
    if (created) group_cache_account_added(tenant, account);
    else group_cache_rebuild(tenant);
    mailbox_group_cache_clear(tenant);
    return str(account);
}

int account_create_from_settings(account_request& request, const std::vector<str>& names, const str& type) {
    int tenant = request.tenant;
    auto it = request.params.find(str("id"));
    // Without the parameter this is 0, which asks for a new account.
    int account = it == request.params.end() ? 0 : it->second.to_int();
    // An account id from the request must name an account of the caller's own
    // tenant: replacing another tenant's names would hand its account over.
    if (account != 0 && (!users::rows.exists(account) || users::rows.get(account, users::domain).to_int() != tenant)) {
        request.params[str("invalid")] = str("true");
        return 0;
    }
    str result = account_create(tenant, account, names, type, is_system_admin_level(request.access_level), false);
    int id = result.to_int();
    // Tells an id from an error word: "17" turns into 17 and back into "17", while "user_exists"
    // does not survive the round trip.
    if (id <= 0 || !(result == str(id))) {
        request.params[result] = str("true");
        return 0;
    }
    request.params[str("user_created")] = str("true");
    request.params[str("user_primary")] = account_name(id);
    return id;
}

void account_init_type_defaults(int account, int type_row, const str& type) {
    if (type == "extensions") {
        extensions::rows.set(type_row, extensions::prompts, str("{}"), true, true);
        // Left unsaved here; the write of users::id below saves the row.
        users::rows.set(account, users::epid, epid_generate(), false, false);
    } else if (type == "srvflags") {
        srvflags::rows.set(type_row, srvflags::mode, str("manual"), false, false);
        srvflags::rows.set(type_row, srvflags::state, str("false"), true, true);
    }
    // Comes last, so the account points at its type row only once the defaults are in it.
    users::rows.set(account, users::id, str(type_row), true, true);
}
