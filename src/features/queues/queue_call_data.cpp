/*
 * Turns the present state of one queued call into a record and posts it to the web address set for
 * its queue. acd_post_call_data runs the whole path: it reads the setting, fills the record from
 * the call's cells, resolves the target to a URL and a body format, then builds the body and hands
 * it to the web client. The call's record must still exist at that moment, because all fields but
 * a passed state and reason are looked up by the call's number.
 */
#include "features/queues/queue_call_data.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "util/xml.h"
#include "calls/call_records.h"

namespace {

str name_of(int account) { return account ? account_name(account) : str(); }

// The target after its scheme word: from the first character after the run of
// colons, without leading "/".
str target_rest(const str& target, int colon) {
    int from = colon;
    while (target.at(from) == ':') from++;
    while (target.at(from) == '/') from++;
    return target.substr(from);
}

// "<Tag>text</Tag>" with the text escaped; nothing for an empty optional text.
void element(str& out, const char* tag, const str& text, bool optional) {
    if (optional && text.empty()) return;
    out += format_text("<%s>%m</%s>", {format_arg_cstr(tag), format_arg_str(text), format_arg_cstr(tag)});
}

}  // namespace

void acd_fill_call_data(acd_call_data& record, int call, const str& state) {
    record.callid = cobjs.get(call, cobj_col::call_id);
    record.from = cobjs.get(call, cobj_col::from);
    record.to = cobjs.get(call, cobj_col::to);
    // Counted from the entry into the queue, not from the start of the call, which may be earlier.
    record.duration =
        int(usec_time::diff_seconds(acd_now(), usec_time::from_seconds_text(acd_call_entered(call))));
    record.state = state.empty() ? cobjs.get(call, cobj_col::app_phase) : state;
    record.extension = name_of(cobjs.get(call, cobj_col::handling_account));
    record.agent = name_of(acd_call_agent(call).to_int());
}

str acd_call_data_url(const str& target, bool& json) {
    int colon = target.find(':');
    str word = colon < 0 ? target : target.left(colon);
    json = word == "json" || word == "jsons";
    if (colon >= 0 && (json || word == "soap" || word == "soaps")) {
        bool secure = word == "jsons" || word == "soaps";
        return str(secure ? "https://" : "http://") + target_rest(target, colon);
    }
    json = false;
    return target;
}

str acd_event_json(const str& queue_name, const acd_call_data& r) {
    return format_text(
        "{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%j,\"state\":%j,\"extension\":%j,\"agent\":%j,"
        "\"reason\":%j}",
        {format_arg_str(queue_name), format_arg_str(r.callid), format_arg_str(r.from), format_arg_str(r.to),
         format_arg_int(r.duration), format_arg_str(r.state), format_arg_str(r.extension), format_arg_str(r.agent),
         format_arg_str(r.reason)});
}

str soap_acd_welcome_message(const str& queue_name, const acd_call_data& r) {
    str body("<sns:ACDWelcome>");
    element(body, "Queue", queue_name, false);
    body += "<Element>";
    element(body, "CallID", r.callid, false);
    element(body, "From", r.from, false);
    element(body, "To", r.to, false);
    body += format_text("<Duration>%d</Duration>", {format_arg_int(r.duration)});
    // Account names and the state word are escaped like the addresses: a name
    // with "<" or "&" would otherwise break the document.
    element(body, "State", r.state, false);
    // These three elements are left out when empty, whereas the JSON form carries all its nine
    // keys in each post, with empty text where nothing is known.
    element(body, "Extension", r.extension, true);
    element(body, "Agent", r.agent, true);
    element(body, "Reason", r.reason, true);
    body += "</Element></sns:ACDWelcome>";
    return soap_envelope(body);
}

void acd_post_call_data(int queue, int call, const str& state, const str& reason) {
    str target = acd_setting(queue, acds::soap_welcome);
    if (target.empty()) return;
    acd_call_data record;
    acd_fill_call_data(record, call, state);
    // acd_fill_call_data sets no reason, so without one given here the field stays empty and the
    // SOAP body has no Reason element.
    if (!reason.empty()) record.reason = reason;
    bool json = false;
    str url = acd_call_data_url(target, json);
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    str name = account_name(queue);
    http_headers headers;
    str body;
    if (json) {
        headers.items.push_back({str("Content-Type"), str("application/json")});
        body = acd_event_json(name, record);
    } else {
        headers.items.push_back({str("SOAPAction"), str("IvrInput")});
        headers.items.push_back({str("Content-Type"), str("text/xml")});
        body = soap_acd_welcome_message(name, record);
    }
    webclient_request(account_domain_id(queue), str("acd"), scheme, host, path, str("POST"), body, headers,
                      acd_http_action_result, 1);
}

void acd_http_action_result(const str&, const str&, const str&, int status, const str&, const http_headers&) {
    LOG_AT(log_webclient, 8, 0, format_text("ACD: Received http code %d", {format_arg_int(status)}));
}
