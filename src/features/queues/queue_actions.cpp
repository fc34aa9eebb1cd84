/*
 * Carries out what a caller's digit is set to do, and tells agents by websocket about a call when
 * one of them is on do-not-disturb. The web action runs in a fixed order: the call's values are
 * encoded, put into the template, and the finished address is split for the request. The text and
 * the notice both convert the caller's number to the tenant's global form first.
 */
#include "features/queues/queue_actions.h"
#include "clients/webclient.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/queue_settings.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "media/media_event_handlers.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/template_variables.h"
#include "calls/call_records.h"

provider<int(int, int, const str&, const str&, const str&, const str&)> acd_chat_send("acd_chat_send",
                                                                                        provider_need::optional);

namespace {

name_addr call_party(acd_call& view, cobj_field column) { return name_addr::from_text(cobjs.get(view.call, column)); }

str global_number(int tenant, const str& user) {
    return phone_number_forms::domain_global_number(tenant, user);
}

// The queue is the sender and the caller's number the destination. %j stands without quotes in the
// pattern because it writes the quoted, escaped text itself. The date is in milliseconds but exact
// only to the second: 1700000000 becomes 1700000000000.
void send_text(acd_call& view, const str& text) {
    name_addr from = call_party(view, cobj_col::from);
    int64_t date_ms = int64_t(acd_now().seconds()) * 1000;
    str body = format_text("{\"type\":\"text\",\"text\":%j,\"date\":%d}",
                           {format_arg_str(text), format_arg_int64(date_ms)});
    acd_chat_send(view.tenant, view.queue, from.get_display_name(), global_number(view.tenant, from.uri.get_user()),
                  str("application/json"), body);
}

// The address is split only after the template is filled, so variables may also stand in the host.
// The reply goes to acd_http_action_result.
void call_web_address(acd_call& view, const str& parameter) {
    str scheme, host, path;
    split_http_url(acd_web_callback_url(view, parameter), scheme, host, path);
    webclient_get(view.tenant, str(), scheme, host, path, acd_http_action_result);
}

}  // namespace

std::map<str, str> acd_web_callback_variables(acd_call& view) {
    // The user parts come from the caller as received; unencoded they could
    // move the request to another host or path.
    std::map<str, str> values;
    values[str("from")] = url_encode(call_party(view, cobj_col::from).uri.get_user());
    values[str("to")] = url_encode(call_party(view, cobj_col::to).uri.get_user());
    for (cobj_field column : {cobj_col::client_matter_code, cobj_col::rating, cobj_col::category})
        values[call_objects::column_text(column.number)] = url_encode(cobjs.get(view.call, column));
    values[str("name")] = url_encode(acd_setting(view.queue, acds::display));
    values[str("lang")] = url_encode(domain_web_language(view.tenant));
    return values;
}

str acd_web_callback_url(acd_call& view, const str& parameter) {
    return expand_template_variables(parameter, acd_web_callback_variables(view));
}

// Any action other than "text" and "http", the empty one included, is a redirect to the parameter:
// an empty action with parameter 200 sends the caller to 200. With an empty parameter too, the
// digit does nothing.
void acd_digit_action(acd_call& view, column action_setting, column parameter_setting) {
    str action = acd_setting(view.queue, action_setting);
    str parameter = acd_setting(view.queue, parameter_setting);
    if (action == "text") {
        send_text(view, parameter);
    } else if (action == "http") {
        call_web_address(view, parameter);
    } else if (!parameter.empty()) {
        view.redirect(parameter, str("user"));
    }
}

// Mode "all" takes the primary agents and the pools in use, "pool0" the primary agents alone; any
// other value switches the notice off. One agent on do-not-disturb is enough, and then every agent
// of the set gets the event, not just that one.
void acd_notify_dnd_agents(acd_call& view) {
    str mode = acd_setting(view.queue, acds::dndring);
    int_set agents;
    if (mode == "all")
        agents = acd_all_agents(view.tenant, view.queue);
    else if (mode == "pool0")
        agents = acd_parse_agent_list(view.tenant, view.queue, acd_setting(view.queue, acds::all_agents), false);
    else
        return;
    bool any_dnd = false;
    for (int agent : agents)
        if (account_in_dnd(agent, 0)) any_dnd = true;
    if (!any_dnd) return;
    name_addr from = call_party(view, cobj_col::from);
    str code = domains::rows.get(view.tenant, domains::code_connect);
    // The tenant's connect code followed by the call's primary leg. Without a code the field is
    // sent empty.
    str pickup = code.empty() ? str() : code + cobjs.text(view.record, cobj_col::primary_leg);
    str event = format_text(
        "{\"action\":\"acd-call\",\"caller-name\":%j,\"caller-number\":%j,\"queue\":%j,\"pickup\":%j}",
        {format_arg_str(from.get_display_name()), format_arg_str(global_number(view.tenant, from.uri.get_user())),
         format_arg_str(account_name(view.queue)), format_arg_str(pickup)});
    for (int agent : agents) account_websocket_send(agent, event);
}
