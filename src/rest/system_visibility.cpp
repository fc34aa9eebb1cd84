/*
 * Answers two questions of the browser application: which facts and flags it may know (JSON) and
 * which parts of the page to hide (a style sheet). The JSON grows with the caller's rights, from
 * version, password policy and PIN length for anybody to country, spam and language members for a
 * user or administrator. The style sheet works the other way round: it starts from a fully visible
 * page and adds a hiding rule per group that does not apply. Both read the same four settings on
 * what tenant administrators may do.
 */
#include "rest/system_visibility.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "features/messages/sms_numbers.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"

namespace {

// Only the global log hears of these: the resources are open to callers that
// are not signed in to any tenant.
void unsupported(rest_reply& reply) {
    LOG_AT(log_webserver, 4, 0, rest_unsupported_line(str("REST: Unsupported call")));
    reply.refuse(404, "unsupported", str());
}

// The comma depends on whether anything was added before, so the members can be added under
// conditions in any order and the list never starts or ends with a comma.
void add(str& out, const str& member) {
    if (!out.empty()) out += ',';
    out += member;
}

// Takes the first size that is not 0: the tenant's own, then the system setting, then 4. A tenant
// without a size under a setting of 6 gives 6; with neither set it gives 4. Tenant 0, an unknown
// domain, skips the table and starts at the setting.
int pin_length(int tenant) {
    int n = tenant ? domains::rows.get(tenant, domains::mb_pinsize).to_int() : 0;
    if (n == 0) n = setting_value(setting_mb_pinsize).to_int();
    return n == 0 ? 4 : n;
}

// Runs parallel to admin_flag_names below and to the groups in rest_system_css: the same index has
// to mean the same right in all three, and the loops count to four.
constexpr int admin_flag_settings[] = {setting_ani_dom_admin, setting_trunk_dom_admin, setting_dp_dom_admin,
                                       setting_ac_dom_admin};
const char* const admin_flag_names[] = {"ani_dom_admin", "trunk_dom_admin", "dp_dom_admin", "ac_dom_admin"};

// Adds the members for a named domain. An unknown domain is answered too, with the system's PIN
// length and an empty dname.
void tenant_members(const rest_call& request, str& out, const str& domain, const str& user) {
    int tenant = domain_find_by_name(domain);
    // The user name is looked up within the tenant, and naming a user is not enough: request.user
    // has to confirm that the caller holds the rights of that account.
    int account = tenant && !user.empty() ? account_find_by_alias(tenant, user) : 0;
    bool is_user = account != 0 && request.user(account);
    bool is_tenant_admin = tenant != 0 && rest_check_tenant_admin(request.connection, tenant);
    add(out, format_text("\"pinlength\":%d", {format_arg_int(pin_length(tenant))}));
    add(out, format_text("\"dname\":%j", {format_arg_str(tenant ? domains::rows.get(tenant, domains::display) : str())}));
    // Both flags need a tenant other than 0, so the reads below have a tenant to refer to.
    if (is_user || is_tenant_admin) {
        add(out, format_text("\"country\":%j", {format_arg_str(domains::rows.get(tenant, domains::country_code))}));
        add(out, format_text("\"area\":%j", {format_arg_str(domains::rows.get(tenant, domains::area_code))}));
        add(out, format_text("\"spamreject\":%j",
                             {format_arg_bool(domains::rows.get(tenant, domains::spamreject) == "true")}));
        add(out, format_text("\"lastdigits\":%j",
                             {format_arg_bool(domains::rows.get(tenant, domains::lastdigits) == "true")}));
    }
    if (is_tenant_admin)
        for (int i = 0; i < 4; i++)
            add(out, format_text("\"%s\":%j", {format_arg_cstr(admin_flag_names[i]),
                                               format_arg_str(setting_value(admin_flag_settings[i]))}));
    // One lang member at most: an extension's own language goes before the tenant's, also when the
    // caller administers the tenant as well.
    if (is_user && account_is_extension(account))
        add(out, format_text("\"lang\":%j", {format_arg_str(account_web_language(account))}));
    else if (is_user || is_tenant_admin)
        add(out, format_text("\"lang\":%j", {format_arg_str(domain_web_language(tenant))}));
}

bool localhost_alias_exists() { return domain_alias::rows.find(domain_alias::name, str("localhost")) > 0; }

}  // namespace

void rest_system_visibility(const rest_call& request, rest_reply& reply) {
    if (request.method != "GET") return unsupported(reply);
    str domain, user;
    query_args2(request.query, "domain", domain, "user", user);
    str out;
    add(out, format_text("\"version\":%j", {format_arg_str(version_string())}));
    add(out, format_text("\"password_policy\":%j", {format_arg_str(setting_value(setting_password_policy))}));
    // A domain in the query decides the branch, also for a system administrator, who then gets the
    // tenant's members instead of the four fixed flags.
    if (!domain.empty()) {
        tenant_members(request, out, domain, user);
    } else if (request.system_admin()) {
        add(out, format_text("\"lang\":%j", {format_arg_str(system_web_language())}));
        // A system administrator is not bound by the four settings, so the flags are true whatever
        // they say.
        for (const char* name : admin_flag_names) add(out, format_text("\"%s\":true", {format_arg_cstr(name)}));
    }
    reply.json_ok("{" + out + "}");
}

void rest_system_css(const rest_call& request, rest_reply& reply) {
    if (request.method != "GET") return unsupported(reply);
    str out;
    // Writes one rule for a class name. The !important lets it win over ordinary display rules of
    // the page's other style sheets.
    auto hide = [&out](const char* group) {
        out += '.';
        out += group;
        out += "{display:none !important}\n";
    };
    hide("pbx-router");
    hide("pbx-iop");
    if (setting_value(setting_email_global) == "true") hide("pbx-email-local");
    if (setting_value(setting_cdr_url_global) == "false") hide("pbx-cdr-url-global");
    str location = setting_value(setting_record_location);
    // The group stays visible only for a recording location that is a SIP address; an empty one or
    // a file path hides it.
    if (!location.starts_with("sip:") && !location.starts_with("sips:")) hide("pbx-siprec");
    if (!request.system_admin()) {
        hide("pbx-sys-admin");
        const char* const groups[] = {"pbx-ani-dom-admin", "pbx-trunk-dom-admin", "pbx-dp-dom-admin",
                                      "pbx-ac-dom-admin"};
        // Only the text "false" hides a group: a setting left empty keeps it visible to tenant
        // administrators.
        for (int i = 0; i < 4; i++)
            if (setting_value(admin_flag_settings[i]) == "false") hide(groups[i]);
    }
    // The same two callers as in rest_may_handle_hidden_tenants: the root administrator and the
    // type "manager".
    if (!request.root() && !request.system_admin(str("manager"))) hide("pbx-super-admin");
    if (setting_value(setting_billing_setup).empty()) hide("pbx-billing");
    if (setting_value(setting_provuser7).empty()) hide("pbx-counterpath");
    if (setting_value(setting_provenabled8) != "true") hide("pbx-zoiper");
    // Visible only on a system with at most one tenant and an alias named "localhost". The row
    // count is tested first, so with several tenants the alias is not looked up.
    if (domains::rows.row_count() > 1 || !localhost_alias_exists()) hide("pbx-cpe");
    str sms = domain_sms_mode(request.signed_in_tenant());
    // The two tests together give three results: "false" hides both groups, "domain" hides
    // neither, and any other mode hides just the local one.
    if (sms == "false") hide("pbx-sms");
    if (sms != "domain") hide("pbx-sms-local");
    reply.send(200, str("Ok"), str("text/css; charset=utf-8"), out);
}
