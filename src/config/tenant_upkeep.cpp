#include "config/tenant_upkeep.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/password_policy.h"
#include "config/tenant_create.h"
#include "config/trunk_activation.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include <list>

namespace {

const str value_true("true");

struct number_pair {
    column stored;
    column entered;
};
const number_pair adrbook_numbers[] = {
    {adrbook::number, adrbook::display_number},
    {adrbook::mobile, adrbook::display_mobile},
    {adrbook::fax, adrbook::display_fax}};

void aliases_renormalize(int tenant) {
    for (int row : user_alias::rows.find_all(user_alias::domain, str(tenant))) {
        str display = user_alias::rows.get(row, user_alias::display);
        str name = account_normalize_phone_number(tenant, display);
        // A global number another row already holds stays as it was: two rows
        // of one number would make the lookups ambiguous.
        if (name.starts_with("+") && user_alias::rows.find(user_alias::name, name) != 0) continue;
        if (!name.empty()) user_alias::rows.set(row, user_alias::name, name, false, false);
        if (display.empty()) user_alias::rows.set(row, user_alias::display, name, false, false);
        user_alias::rows.save_row(row, false);
    }
}

void adrbook_renormalize(int tenant) {
    for (int row : adrbook::rows.find_all(adrbook::domain, str(tenant))) {
        for (const number_pair& p : adrbook_numbers) {
            str number = account_normalize_phone_number(tenant, adrbook::rows.get(row, p.entered));
            if (!number.empty()) adrbook::rows.set(row, p.stored, number, false, false);
        }
        adrbook::rows.save_row(row, false);
    }
}

void cells_renormalize(int tenant) {
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, extensions_table_name)) {
        if (cells::rows.find(cells::user, str(account)) != 0) continue;
        for (column setting : {extensions::cell_dis, extensions::cell_in}) {
            str value = account_setting(account, setting);
            if (!value.empty()) account_set_setting(account, setting, value);
        }
    }
}

// A stored scheduler time: 16 hex digits; an empty cell is time 0.
usec_time stored_time(int reg, column field) { return usec_time::from_hex(registrations::rows.get(reg, field)); }

str seconds_text(int64_t seconds) { return str(long(seconds)); }

}  // namespace

void domain_renormalize_numbers(int tenant, bool trunks_too) {
    aliases_renormalize(tenant);
    adrbook_renormalize(tenant);
    adrbook_cache_invalidate_domain(tenant);
    cells_renormalize(tenant);
    if (!trunks_too) return;
    for (int trunk : trunks::rows.find_all(trunks::domain, str(tenant))) trunk_activate(trunk);
}

void extension_secure(int account, const event_origin& origin) {
    int row = users::rows.get(account, users::id).to_int();
    struct credential {
        column setting;
        const char* label;
        bool pin;
    };
    const credential credentials[] = {{extensions::password, "SIP", false}, {extensions::web_pass, "HTTP", false}, {extensions::mb_pin, "PIN", true}};
    std::list<str> failing;
    bool fails[3];
    for (int i = 0; i < 3; i++) {
        str value = extensions::rows.get(row, credentials[i].setting);
        fails[i] = credentials[i].pin ? !pin_meets_policy(value) : !password_meets_policy(value);
        if (fails[i]) failing.push_back(str(credentials[i].label));
    }
    if (failing.empty()) {
        LOG_AT_WITH_DOMAIN(log_app, 5, account_domain_id(account),
                           format_text("User %s already has secure password and PIN",
                                       {format_arg_str(account_address(account))}));
        return;
    }
    str list;
    for (const str& label : failing) {
        if (!list.empty()) list += ' ';
        list += label;
    }
    extlog_add_for_account(account, origin,
                           format_text("Secure extension by settings passwords and PIN (%s)", {format_arg_str(list)}));
    for (int i = 0; i < 3; i++) {
        if (!fails[i]) continue;
        str fresh = credentials[i].pin ? random_digit_string10() : random_alnum_string16();
        account_set_setting(account, credentials[i].setting, fresh);
    }
}

bool account_setting_meets_password_policy(int account, column setting) {
    return account != 0 && password_meets_policy(account_setting(account, setting));
}

bool account_setting_meets_pin_policy(int account, column setting) {
    return account != 0 && pin_meets_policy(account_setting(account, setting));
}

void domain_trunks_json(int tenant, std::vector<str>& out) {
    int_set ids = trunks::rows.find_all(trunks::domain, str(tenant));
    ids.insert_all(trunks::rows.find_all(trunks::global, value_true));
    out.push_back(str("["));
    bool first = true;
    for (int trunk : ids) {
        if (trunks::rows.get(trunk, trunks::dis) == value_true) continue;
        out.push_back(format_text(first ? "{\"id\":%d,\"name\":%j}" : ",{\"id\":%d,\"name\":%j}",
                                  {format_arg_int(trunk), format_arg_str(trunks::rows.get(trunk, trunks::name))}));
        first = false;
    }
    out.push_back(str("]"));
}

void domain_extensions_json(int tenant, std::vector<str>& out) {
    static const column extension_members[] = {extensions::first_name,    extensions::display_name, extensions::mb_enable,
                                               extensions::fax,           extensions::email_address, extensions::euse,
                                               extensions::tz};
    static const column users_members[] = {users::credit, users::acdani, users::ani, users::epid, users::dial_plan};
    out.push_back(str("["));
    bool first = true;
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, extensions_table_name)) {
        int row = users::rows.get(account, users::id).to_int();
        str object = format_text(first ? "{\"id\":%d," : ",{\"id\":%d,", {format_arg_int(account)});
        first = false;
        for (const column& m : extension_members)
            object += format_text("\"%s\":%j,", {format_arg_cstr(m.text), format_arg_str(extensions::rows.get(row, m))});
        object += "\"alias\":[";
        bool first_alias = true;
        for (int alias : user_alias::rows.find_all(user_alias::user, str(account))) {
            if (!first_alias) object += ",";
            first_alias = false;
            object += format_text("%j", {format_arg_str(user_alias::rows.get(alias, user_alias::name))});
        }
        object += "],";
        for (const column& m : users_members)
            object += format_text("\"%s\":%j,", {format_arg_cstr(m.text), format_arg_str(users::rows.get(account, m))});
        object += format_text("\"disabled\":%j}", {format_arg_str(users::rows.get(account, users::disabled))});
        out.push_back(object);
    }
    out.push_back(str("]"));
}

void domain_registrations_json(int tenant, std::vector<str>& out) {
    usec_time now = scheduler_now();
    out.push_back(str("["));
    bool first = true;
    for (int reg : registrations::rows.find_all(registrations::domain, str(tenant), registrations::event, str())) {
        int account = registrations::rows.get(reg, registrations::fuser).to_int();
        str object;
        str_format_8(object,
                     first ? "{\"id\":%d,\"user\":%j,\"ua\":%j,\"duration\":%s,\"total\":%s,\"www\":%j,\"contact\":%j,\"adr\":%j}"
                           : ",{\"id\":%d,\"user\":%j,\"ua\":%j,\"duration\":%s,\"total\":%s,\"www\":%j,\"contact\":%j,\"adr\":%j}",
                     format_arg_int(account), format_arg_str(account_name(account)),
                     format_arg_str(registrations::rows.get(reg, registrations::user_agent)),
                     format_arg_str(seconds_text(usec_time::diff_seconds(stored_time(reg, registrations::date), now))),
                     format_arg_str(seconds_text(usec_time::diff_seconds(now, stored_time(reg, registrations::start)))),
                     format_arg_str(registrations::rows.get(reg, registrations::www)),
                     format_arg_str(registrations::rows.get(reg, registrations::contact)),
                     format_arg_str(registrations::rows.get(reg, registrations::adr)));
        first = false;
        out.push_back(object);
    }
    out.push_back(str("]"));
}
