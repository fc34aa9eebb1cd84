/*
 * Turns a dialled emergency number into the one really called and spreads the news of the call.
 * cobj_emergency_call picks the destination and the caller's location, builds one set of variables
 * from the account, the tenant and the call, and changes the call before it starts any notice. The
 * e-mails, action URLs and the script all draw on that same set, so a variable added to it reaches
 * each of them. A location's own row is read only once it is known to exist.
 */
#include "calls/emergency_calls.h"
#include "calls/call_control.h"
#include "calls/call_shared.h"
#include "calls/caller_id_updates.h"
#include "clients/action_url.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/audiofiles.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_event_handlers.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <vector>

provider<void(int, int, const std::map<str, str>&)> script_pms_emergency("script_pms_emergency",
                                                                           provider_need::optional);
provider<void(int, int, const str&, const str&, page_urgency, page_requester)> hoot_play_request("hoot_play_request",
                                                                                   provider_need::required);

namespace {

// Each column's own name, put after "location-", becomes a variable of the notices, so a column
// added here is published to templates, action URLs and the script.
const column location_columns[] = {locations::name,     locations::comment,  locations::street,  locations::apartment,
                                   locations::city,     locations::state,    locations::zip,     locations::country,
                                   locations::callback, locations::latitude, locations::longitude};

// Used when no template file can be read: the notice still says what happened.
// Names, numbers and the location come from accounts and callers, so each is
// written as HTML text.
const char* const default_template =
    "<html><head><title>Emergency call from {ssi htmvar extension} ({ssi htmvar from-number})</title></head><body>"
    "<p>{ssi htmvar user-name} ({ssi htmvar extension}) in {ssi htmvar domain-display} called "
    "{ssi htmvar emergencynumber} on {ssi htmvar date} at {ssi htmvar time}.</p>"
    "<p>{ssi htmvar location-name} {ssi htmvar location-street} {ssi htmvar location-apartment} "
    "{ssi htmvar location-city} {ssi htmvar location-state} {ssi htmvar location-zip} "
    "{ssi htmvar location-country}</p></body></html>";

// Empty pieces are dropped so that doubled spaces don't shift positions: "911  112" still has 112
// at index 1.
std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

// An index below zero or past the end gives an empty string, which emergency_destination takes as
// "try the next candidate".
str at_or_empty(const std::vector<str>& list, int i) { return i >= 0 && i < int(list.size()) ? list[size_t(i)] : str(); }

// Each address of the ";"-separated list that parses gets the e-mail.
void send_to_list(int tenant, const str& list, const str& sender, const str& subject, const str& body) {
    for (const str& item : str_split(list, ';', -1)) {
        str name, address;
        // An entry that doesn't parse is passed over, and the rest of the list still gets its
        // mail.
        if (!parse_email_address(item, name, address)) continue;
        str to = format_email_address(name, address);
        LOG_AT(log_email, 6, 0, format_text("Sending emergency call email to %s", {format_arg_str(to)}));
        email_header_list headers;
        email_headers_set(str("Content-Type"), str("text/html"), headers, true);
        email_headers_set(str("Subject"), subject, headers, true);
        email_send_message(tenant, sender, to, body, headers, {});
    }
}

// Renders the template once and sends the same body to the system's list, the tenant's and the
// location's. Without a sender address no list gets anything, only the log line is written.
void send_emails(int tenant, int account, int location, bool has_location, const std::map<str, str>& variables) {
    str sender = normalize_email_address(setting_value(setting_email_from));
    if (sender.empty()) {
        LOG_AT(log_email, 4, 0, str("No sender address for sending emergency email"));
        return;
    }
    (void)account;
    str text = system_file_read(str("email_ecall.htm"));
    // A UTF-8 byte order mark takes three bytes. It goes before the empty test, so a file holding
    // nothing else also falls back to the built-in template.
    if (text.starts_with("\xEF\xBB\xBF")) text = text.substr(3);
    if (text.empty()) text = str(default_template);
    // Rendering gets its own copy, so nothing it does to the map can reach the variables that the
    // action URLs and the script use afterwards.
    std::map<str, str> values = variables;
    email_header_list headers;
    str body = email_render_template(text, tenant, values, str("email_ecall.htm"), headers);
    // The subject is the title of the rendered page, with its variables already filled in: the
    // built-in template gives "Emergency call from 100 (100)" for extension 100 calling under its
    // own number.
    str subject = html_extract_title(body);
    // Only the text "false" switches off the system-wide list; an unset value still sends. The
    // tenant's and the location's lists don't depend on this setting.
    if (setting_value(setting_email_emergency_call) != "false")
        send_to_list(0, setting_value(setting_email_list_performance), sender, subject, body);
    send_to_list(tenant, domains::rows.get(tenant, domains::e911_emails), sender, subject, body);
    if (has_location) send_to_list(tenant, locations::rows.get(location, locations::email), sender, subject, body);
}

// Queues an announcement only when the stored text names a paging group and an existing audio
// file; otherwise it does nothing, so tenants and locations without paging need no check by the
// caller.
void page(int tenant, int account, const str& paging, const str& file_id) {
    int hoot = paging.to_int();
    int file = file_id.to_int();
    if (!account_is_hoot(hoot) || !file || !audiofiles::rows.exists(file)) return;
    hoot_play_request(account, tenant, account_name(hoot), audiofiles::rows.get(file, audiofiles::name), page_urgency::normal,
                      page_requester::system);
}

}  // namespace

str emergency_destination(int tenant, int account, int position, const str& number) {
    std::vector<str> own = words(account ? account_setting(account, extensions::edest) : str());
    std::vector<str> tenant_list = words(domains::rows.get(tenant, domains::edest));
    // The position in either list goes before the first entry of either. With own "911" and tenant
    // "112 113", position 1 finds no own entry and takes 113, not 911; position 2 finds neither
    // and takes 911.
    for (const str& candidate : {at_or_empty(own, position), at_or_empty(tenant_list, position), at_or_empty(own, 0),
                                 at_or_empty(tenant_list, 0)})
        if (!candidate.empty()) return candidate;
    return number;
}

// The account's name and place are set only when there is an account, while hasuser is always
// there to tell the two cases apart. The date and time parts are in the tenant's time zone; epoch
// keeps the plain seconds.
std::map<str, str> emergency_variables(int call_object, int tenant, int account, const str& number, int64_t now,
                                       int location) {
    std::map<str, str> v;
    v[str("domain-display")] = domain_display_name(tenant);
    v[str("domain")] = domain_name(tenant);
    str language = domain_web_language(tenant);
    v[str("lang")] = language;
    v[str("hasuser")] = str(account ? "true" : "false");
    if (account) {
        v[str("extension")] = account_name(account);
        v[str("user-name")] = account_display_name(account);
        v[str("user-building")] = users::rows.get(account, users::building);
        v[str("user-room")] = users::rows.get(account, users::room);
        v[str("user-department")] = users::rows.get(account, users::department);
        if (account_is_extension(account)) v[str("user-position")] = account_setting(account, extensions::position);
    }
    name_addr from = name_addr::from_text(cobjs.get(call_object, cobj_col::from));
    name_addr to = name_addr::from_text(cobjs.get(call_object, cobj_col::to));
    v[str("from-number")] = from.uri.get_user();
    v[str("from-name")] = from.display_name;
    v[str("to-number")] = to.uri.get_user();
    v[str("to-name")] = to.display_name;
    v[str("emergencynumber")] = number;
    str zone = timezone_of_domain(tenant);
    v[str("timezone")] = dict_translate(str("timezones"), zone.to_upper(), language);
    local_time_fields f = time_to_local_fields(now, zone);
    v[str("year")] = str(f.year);
    v[str("month")] = str(f.month);
    v[str("day")] = str(f.day);
    v[str("hour")] = str(f.hour);
    v[str("minute")] = str(f.minute);
    v[str("second")] = str(f.second);
    v[str("time")] = format_clock_time(f, tenant);
    v[str("date")] = format_local_date(f, tenant);
    // The id comes from a stored setting and may name no row. The location variables are then set
    // but empty, and haslocation is left out.
    bool present = location && locations::rows.exists(location);
    if (present) v[str("haslocation")] = str("true");
    for (const column& c : location_columns)
        v[str("location-") + c.text] = present ? locations::rows.get(location, c) : str();
    v[str("epoch")] = str(long(now));
    v[str("parm1")] = users::rows.get(account, users::param1);
    v[str("parm2")] = users::rows.get(account, users::param2);
    v[str("parm3")] = users::rows.get(account, users::param3);
    return v;
}

void cobj_emergency_call(int call_object, int leg, int tenant, int account, int position, str& number) {
    int64_t now = int64_t(usec_time::now().seconds());
    // Kept because number is overwritten with the destination below, while the log line and the
    // notices must show what the caller dialled.
    str dialled = number;
    str destination = emergency_destination(tenant, account, position, dialled);
    // The account's own location goes before the tenant's default; 0 means none is set.
    int location = account ? users::rows.get(account, users::location).to_int() : 0;
    if (!location) location = domains::rows.get(tenant, domains::default_location).to_int();
    bool has_location = location && locations::rows.exists(location);
    std::map<str, str> variables = emergency_variables(call_object, tenant, account, dialled, now, location);
    if (location) cobjs.set(call_object, cobj_col::emergency_location, location);

    // The call's own course first: whatever a notice below does, the call
    // goes to its destination.
    name_addr from = name_addr::from_text(cobjs.get(call_object, cobj_col::from));
    LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                       format_text("Calling emergency number %s from extension %s",
                                   {format_arg_str(dialled), format_arg_str(from.uri.get_user())}));
    // When another number is called, the leg gets an identity built from that number: for 911 sent
    // to 933 its URI is sip:933 at the tenant's domain name, or has the From header's scheme when
    // there is one. An unchanged number leaves the identity alone.
    if (destination != dialled) {
        str scheme = from.uri.get_scheme().empty() ? str("sip") : from.uri.get_scheme();
        str identity = quote_display_name(destination, true) + " <" + scheme + ":" + destination + "@" +
                       domain_name(tenant) + ">";
        leg_update_caller_id(legs.get(leg, leg_col::port_key), identity);
    }
    // The caller of this function reads the number to dial from this parameter.
    number = destination;
    // The mark is the same fixed text whichever emergency number was dialled.
    cobjs.set(call_object, cobj_col::priority, str("911"));
    if (account) {
        // Do-not-disturb and the cfa setting would keep a call back from reaching the extension.
        // Both stay changed after this function returns, since it doesn't restore them.
        account_set_dnd_simple(account, str("auto"), str("false"));
        account_set_setting(account, extensions::cfa, str());
    }

    send_emails(tenant, account, location, has_location, variables);
    // The user's hook goes first, then the tenant's, then the location's. Each one that is set
    // gets its own request, so the same URL at two levels is called twice.
    for (const str& hook : {account ? users::rows.get(account, users::acturl_emergency) : str(),
                            domains::rows.get(tenant, domains::acturl_emergency),
                            has_location ? locations::rows.get(location, locations::webhook) : str()})
        if (!hook.empty()) send_action_url(tenant, hook, variables);
    script_pms_emergency(tenant, account, variables);
    page(tenant, account, domains::rows.get(tenant, domains::epage), domains::rows.get(tenant, domains::efile));
    // Comes in addition to the tenant's announcement, with the location's own group and file.
    if (has_location) page(tenant, account, locations::rows.get(location, locations::page), locations::rows.get(location, locations::file));
    // The message carries no details of the call, only the event itself.
    for (int holder : group_permission_holders(tenant, str("emergency")))
        account_websocket_send(holder, str("{\"action\":\"emergency-call\"}"));
}
