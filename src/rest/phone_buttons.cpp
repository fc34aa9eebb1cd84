/*
 * Answers GET with one JSON array of the account's desk phones and DECT handsets, and POST with
 * "true" or "false" for whether a change was stored. A POST names a device by "mac", looked up
 * first among the phones and then among the handsets; when neither table has it, "template" alone
 * assigns that template to the account's phones of matching models. The tenant is derived from the
 * account, and phones or templates of another tenant are not touched. After a stored change the
 * button profiles are loaded again before the phones are told to resync.
 */
#include "rest/phone_buttons.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_delete.h"
#include "config/accounts.h"
#include "config/columns/btmpl.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/provisioning_services.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_log.h"

namespace {

// Phones and handsets sit in two tables with the same set of cells, so the caller passes the table
// and its columns. The buttons come as text because the list may show converted keys in place of
// the stored ones.
str device_json(const table& t, int row, column adr, column templ, column vendor, column model, column version,
                const str& buttons) {
    return format_text("{\"mac\":%j,\"buttons\":%j,\"template\":%j,\"vendor\":%j,\"model\":%j,\"version\":%j}",
                       {format_arg_str(t.get(row, adr)), format_arg_str(buttons), format_arg_str(t.get(row, templ)),
                        format_arg_str(t.get(row, vendor)), format_arg_str(t.get(row, model)),
                        format_arg_str(t.get(row, version))});
}

// A phone of another tenant is none, whatever ids its list holds.
bool own_phone(int tenant, int phone) { return macs::rows.get(phone, macs::domain).to_int() == tenant; }

void list(rest_reply& reply, int tenant, int account) {
    str out;
    bool migrate = setting_value(setting_migrate_buttons) == "true";
    for (int phone : account_phone_ids(account)) {
        if (!own_phone(tenant, phone)) continue;
        // Converted legacy keys stand in only for a phone with neither buttons nor a template of
        // its own, and only while the setting is "true". They go into the reply; the row is not
        // written here.
        str buttons = macs::rows.get(phone, macs::buttons);
        if (buttons.empty() && macs::rows.get(phone, macs::templ).empty() && migrate)
            buttons = phone_legacy_keys(tenant, account, macs::rows.get(phone, macs::vendor), macs::rows.get(phone, macs::model));
        if (!out.empty()) out += ',';
        out += device_json(macs::rows, phone, macs::adr, macs::templ, macs::vendor, macs::model, macs::version, buttons);
    }
    // The comma test looks at the shared output, so the first handset is separated from the last
    // phone and a list of handsets alone does not start with a comma.
    for (int handset : ipeis::rows.find_all(ipeis::user, str(account))) {
        if (!out.empty()) out += ',';
        out += device_json(ipeis::rows, handset, ipeis::adr, ipeis::templ, ipeis::vendor, ipeis::model, ipeis::version,
                           ipeis::rows.get(handset, ipeis::buttons));
    }
    reply.json_ok("[" + out + "]");
}

// Compares whole words of the blank-separated list: account 12 is not found in "112 120", as a
// plain text search would have it.
bool holds_account(const str& users, int account) {
    for (const str& word : str_split(users, ' ', -1))
        if (word == str(account)) return true;
    return false;
}

// A template that exists must be the tenant's; none is no template.
bool template_allowed(int tenant, int templ) {
    return !btmpl::rows.exists(templ) || btmpl::rows.get(templ, btmpl::domain).to_int() == tenant;
}

// True only when something was stored: a refused change must not read as done,
// nor tell that the address exists in another tenant.
bool change(int tenant, int account, const json_value& v) {
    str mac = v.get_string(str("mac")), buttons = v.get_string(str("buttons")), templ_text = v.get_string(str("template"));
    int templ = templ_text.to_int();
    // An empty address is not searched for, since it could hit a row whose address cell is blank;
    // both lookups then give 0 and only the template part below remains.
    int phone = mac.empty() ? 0 : macs::rows.find(macs::adr, mac);
    if (phone > 0) {
        // The checks stand before the first write, so a refused request leaves buttons and
        // template as they were.
        if (!own_phone(tenant, phone) || !holds_account(macs::rows.get(phone, macs::user), account) ||
            !template_allowed(tenant, templ))
            return false;
        macs::rows.set(phone, macs::buttons, buttons, false, false);
        // An id without a template row is stored as an empty cell, which detaches the phone from
        // the template it had.
        macs::rows.set(phone, macs::templ, btmpl::rows.exists(templ) ? str(templ) : str(), true, true);
        // The new keys are loaded before the resync, because a phone may fetch its configuration
        // as soon as it is told to.
        buttons_load_mac_profile(phone, buttons);
        account_resync_phones(account);
        return true;
    }
    int handset = mac.empty() ? 0 : ipeis::rows.find(ipeis::adr, mac);
    if (handset > 0) {
        // A handset's user cell is read as one account id, where a phone's holds a list, so plain
        // equality decides ownership.
        if (ipeis::rows.get(handset, ipeis::user).to_int() != account || !template_allowed(tenant, templ)) return false;
        ipeis::rows.set(handset, ipeis::buttons, buttons, false, false);
        ipeis::rows.set(handset, ipeis::templ, str(templ), true, true);
        buttons_load_ipei_profile(handset, buttons);
        account_resync_phones(account);
        return true;
    }
    // Also reached when an address was given but neither table has it.
    if (!v.has_string(str("template"))) return false;
    bool matched = false;
    // Stricter than template_allowed: here the template must exist, as its list of models decides
    // which phones are changed.
    if (btmpl::rows.exists(templ) && btmpl::rows.get(templ, btmpl::domain).to_int() == tenant) {
        json_value models = json_value::from_text(btmpl::rows.get(templ, btmpl::models));
        for (int p : account_phone_ids(account))
            for (const json_value& m : models.array_items()) {
                // Leaves only the inner loop, so a phone of another tenant is passed over and the
                // next one is tried.
                if (!own_phone(tenant, p)) break;
                if (m.get_string(str("vendor")) != macs::rows.get(p, macs::vendor) ||
                    m.get_string(str("model")) != macs::rows.get(p, macs::model))
                    continue;
                macs::rows.set(p, macs::templ, templ_text, true, true);
                buttons_load_mac_profile(p, macs::rows.get(p, macs::buttons));
                matched = true;
                // One matching vendor and model pair is enough; going on would write the phone
                // again if the list names its model twice.
                break;
            }
        // Handsets that already use the template only get their keys loaded again. No cell
        // changes, so they do not count as a match.
        for (int h : ipeis::rows.find_all(ipeis::templ, templ_text))
            if (ipeis::rows.get(h, ipeis::user).to_int() == account) buttons_load_ipei_profile(h, ipeis::rows.get(h, ipeis::buttons));
    }
    // One resync after the loop covers all phones of the account.
    if (matched) account_resync_phones(account);
    return matched;
}

}  // namespace

void rest_user_buttons(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET") return list(reply, tenant, request.account);
    if (request.method != "POST") {
        LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for domain admins")));
        return reply.refuse(404, "unsupported", str());
    }
    json_value v;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"buttons", rest_field_type::string, field_limit::button_profile},
                         {"mac", rest_field_type::string, field_limit::free_text},
                         {"template", rest_field_type::string_or_number}},
                        v, error))
        return reply.body_refused(error);
    // A change that was not made is still an ordinary reply with the body "false"; missing
    // permission, another method and an unusable body have answers of their own.
    reply.json_ok(str(change(tenant, request.account, v) ? "true" : "false"));
}
