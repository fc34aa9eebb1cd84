/*
 * Lists, adds and removes an extension's contacts and reports how steadily extensions stayed
 * registered. The list joins three sources into one array: registration rows, wake-up entries of
 * apps from fcmregs, and monitor entries from the CSTA provider. Registration rows with a date
 * expire, and those without one are static contacts that stay until deleted. Adding a contact
 * saves the row first and then hands freshly counted totals to the usage providers.
 */
#include "rest/user_registrations.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "features/queues/activity_records.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "features/feature_hooks.h"
#include "rest/rest_query.h"
#include "sip/registrar.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_log.h"

provider<void(int, int)> registration_usage_system("registration_usage_system", provider_need::required);
provider<void(int, int, int)> registration_usage_tenant("registration_usage_tenant", provider_need::required);
provider<void(int, int, int)> registration_usage_account("registration_usage_account", provider_need::required);
// Optional, unlike the three counters above, since the monitors are only an addition to the list.
provider<void(int, std::vector<str>&)> csta_registration_entries("csta_registration_entries", provider_need::optional);

namespace {


// Reading the list also cleans up: a registration with less than one second left is deleted and
// not shown.
void list_registrations(rest_reply& reply, int account) {
    usec_time now = scheduler_now();
    str out;
    // All three sources append through this, so the comma is right whichever of them are empty.
    auto add = [&out](const str& item) {
        if (!out.empty()) out += ',';
        out += item;
    };
    for (int row : registrations::rows.find_all(registrations::fuser, str(account))) {
        str date = registrations::rows.get(row, registrations::date);
        str duration;
        // The date is the expiry time in hexadecimal. With 30 seconds left the duration is "30"; a
        // row without a date never expires and shows an empty duration.
        if (!date.empty()) {
            int64_t left = usec_time::diff_seconds(usec_time::from_hex(date), now);
            if (left < 1) {
                registration_delete(row);
                continue;
            }
            duration = str(long(left));
        }
        // A plain registration is stored with an empty event and shown as REGISTER; the counters
        // and the limit search for the empty form.
        str event = registrations::rows.get(row, registrations::event);
        str tuser = registrations::rows.get(row, registrations::tuser);
        // The target is normally an account id and is shown by name; text that gives no number is
        // shown as stored.
        int target = tuser.to_int();
        add(format_text(
            "{\"id\":%j,\"event\":%j,\"to\":%j,\"adr\":%j,\"contact\":%j,\"user-agent\":%j,\"duration\":%j}",
            {format_arg_int(row), format_arg_str(event.empty() ? str("REGISTER") : event),
             format_arg_str(target != 0 ? account_name(target) : tuser), format_arg_str(registrations::rows.get(row, registrations::adr)),
             format_arg_str(registrations::rows.get(row, registrations::contact)), format_arg_str(registrations::rows.get(row, registrations::user_agent)),
             format_arg_str(duration)}));
    }
    str name = account_name(account);
    for (int row : fcmregs::rows.find_all(fcmregs::user, str(account))) {
        str token = fcmregs::rows.get(row, fcmregs::token);
        // Wake-up entries have their own row numbers, so an id here can equal that of a
        // registration. The event "wakeup" tells them apart, and a client must send it back to
        // delete the entry.
        add(format_text("{\"id\":%j,\"event\":\"wakeup\",\"to\":%j,\"contact\":%j,\"user-agent\":%j,\"timestamp\":%j,"
                        "\"token\":%j}",
                        {format_arg_int(row), format_arg_str(name), format_arg_str(token),
                         format_arg_str(fcmregs::rows.get(row, fcmregs::ua)), format_arg_str(fcmregs::rows.get(row, fcmregs::ts)),
                         format_arg_str(token)}));
    }
    std::vector<str> monitors;
    csta_registration_entries(account, monitors);
    // The entries arrive as finished JSON and are inserted unchanged.
    for (const str& entry : monitors) add(entry);
    reply.json_ok("[" + out + "]");
}

// Passes absolute figures, counted anew from the table, not differences. It therefore has to run
// after the change is saved. In each call the last figure covers the rows with an empty event.
void counters_refresh(int tenant, int account) {
    registration_usage_system(registrations::rows.size(), registrations::rows.count(registrations::event, str()));
    registration_usage_tenant(tenant, registrations::rows.count(registrations::domain, str(tenant)),
                              registrations::rows.count(registrations::domain, str(tenant), registrations::event, str()));
    registration_usage_account(account, registrations::rows.count(registrations::fuser, str(account)),
                               registrations::rows.count(registrations::fuser, str(account), registrations::event, str()));
}

void add_contact(rest_reply& reply, int account, const str& body) {
    str euse = account_setting(account, extensions::euse);
    // Extensions with one of these three settings take no contact by this way.
    if (euse == "noreg" || euse == "mailbox" || euse == "app") return reply.not_found();
    json_value json = json_value::from_text(body);
    str adr = json.get_string(str("adr"));
    if (adr.empty()) return reply.json_ok(str("false"));
    int tenant = account_domain_id(account);
    // A static contact never expires: the registrar's limit on an account's
    // registrations is the only bound on how many a user can pile up.
    int limit = registration_limit(account, tenant, users::rows.get(account, users::type));
    // A negative limit means no limit. With a limit of 5, the fifth contact is accepted at a count
    // of 4 and the next is refused at 5.
    if (limit >= 0 && registrations::rows.count(registrations::fuser, str(account), registrations::event, str()) >= limit)
        return reply.json_ok(str("false"));
    str name = account_name(account);
    int row = registrations::rows.new_row(false);
    // No date is set, which is what makes the contact static: the list neither counts it down nor
    // deletes it.
    registrations::rows.set(row, registrations::domain, str(tenant), false, false);
    registrations::rows.set(row, registrations::from, name, false, false);
    registrations::rows.set(row, registrations::to, name, false, false);
    // Both account columns name the extension itself, so the list, which searches fuser, finds the
    // contact and shows the extension as its target.
    registrations::rows.set(row, registrations::fuser, str(account), false, false);
    registrations::rows.set(row, registrations::tuser, str(account), false, false);
    registrations::rows.set(row, registrations::contact, adr, false, false);
    registrations::rows.set(row, registrations::event, json.get_string(str("event")).to_lower(), false, false);
    // The row is saved once, after all its columns are filled.
    registrations::rows.save_row(row, true);
    counters_refresh(tenant, account);
    reply.json_ok(str("true"));
}

// Answers true whether or not something was deleted, so an id of another account looks the same as
// one that does not exist.
void delete_entry(rest_reply& reply, int account, const str& query) {
    str id, event;
    query_args2(query, "id", id, "event", event);
    int row = id.to_int();
    if (event == "wakeup") {
        // The id comes from the client, so the entry must belong to this account before it is
        // deleted.
        if (row > 0 && fcmregs::rows.exists(row) && fcmregs::rows.get(row, fcmregs::user).to_int() == account) {
            fcmregs::rows.delete_row(row);
            acd_agent_record_available(account_domain_id(account), account);
        }
    } else if (row > 0 && registrations::rows.exists(row) &&
               (registrations::rows.get(row, registrations::fuser).to_int() == account ||
                registrations::rows.get(row, registrations::tuser).to_int() == account)) {
        registration_delete(row);
    }
    reply.json_ok(str("true"));
}

// A setting stored encrypted cannot select extensions: matching its value
// would let the administrator test guesses of every extension's password.
bool is_secret_setting(const str& name) {
    // The request gives only a setting name, so it is looked up in both tables, and encryption in
    // either one is enough to refuse it.
    return extensions::rows.is_encrypted(column_named(extensions::rows, name)) || users::rows.is_encrypted(column_named(users::rows, name));
}

}  // namespace

void rest_user_registration(const rest_call& request, rest_reply& reply) {
    // One check covers all three methods, so the functions called below rely on it and do not test
    // the right again.
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method == "GET") return list_registrations(reply, request.account);
    if (request.method == "POST") return add_contact(reply, request.account, request.body);
    if (request.method == "DELETE") return delete_entry(reply, request.account, request.query);
    reply.unsupported_text(str("REST: Unsupported call"));
}

void rest_user_reghist(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call"));
    str duration, gap, format;
    query_args3(request.query, "duration", duration, "gap", gap, "format", format);
    reply.json_ok(registration_history_json(request.account, duration.to_long(), gap.to_long(), format));
}

// Summarizes the history of a chosen set of the tenant's extensions. A list in ext takes
// precedence; parm and val are used only when ext is empty.
void rest_domain_reghist(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call"));
    str duration, gap, ext, parm, val;
    query_args5(request.query, "duration", duration, "gap", gap, "ext", ext, "parm", parm, "val", val);
    int_set accounts;
    if (!ext.empty()) {
        for (const str& piece : str_split(ext, ',', -1)) {
            // Each piece is looked up within the request's tenant. Unknown names and accounts that
            // are not extensions are dropped without an error, and the set keeps a repeated one
            // once.
            int account = account_find_by_alias(request.tenant, piece);
            if (account > 0 && account_is_extension(account)) accounts.insert(account);
        }
    } else if (!parm.empty() && !is_secret_setting(parm)) {
        for (int account : users::rows.find_all(users::domain, str(request.tenant), users::type, str("extensions")))
            if (account_setting(account, parm) == val) accounts.insert(account);
    } else {
        // A request for an encrypted setting ends here as well. The set stays empty and the
        // summary is still sent, so the reply reveals nothing about the value.
        LOG_WEB(log_webserver, 5, request.tenant, str("Need either ext or parm parameter to filter extensions"));
    }
    reply.json_ok(registration_history_summary_json(accounts, duration.to_long(), gap.to_long()));
}
