#include "calls/caller_id_updates.h"
#include "config/change_feed.h"
#include "config/columns/registrations.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_event_handlers.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "calls/call_records.h"

provider<void(const str&, const str&)> call_port_send_identity("call_port_send_identity", provider_need::required);

namespace {

// The id of the web-server connection the leg's device registered over; 0 when none.
int leg_connection_id(int leg) {
    str reg = legs.get(leg, leg_col::registration);
    if (reg.empty()) return 0;
    int row = registrations::rows.find(registrations::callid, reg);
    if (!row) return 0;
    std::vector<str> parts = str_split(registrations::rows.get(row, registrations::socket), ':', -1);
    if (parts.size() >= 2 && (parts[0] == "tcp" || parts[0] == "tls")) return parts[1].to_int();
    if (parts.size() >= 3 && (parts[0] == "ttc" || parts[0] == "ttl")) return parts[2].to_int();
    return 0;
}

bool on_websocket(int connection) { return connection > 0 && websocket_connection_exists(connection); }

// Only where the web server can send the connection a text: without that the
// identity takes the SIP way, so that it is never dropped.
bool usable(int connection) { return websocket_send_text.provided() && on_websocket(connection); }

json_value cidinfo_object(int leg) {
    json_value info = json_value::from_text(legs.get(leg, leg_col::caller_id_info));
    if (info.type() != json_type_object) info = json_value::from_text(str("{}"));
    return info;
}

}  // namespace

str caller_id_message(const str& call_id, const str& cidinfo) {
    str inner = cidinfo;
    if (inner.starts_with("{") && inner.ends_with("}")) inner = inner.substr(1, inner.length() - 2);
    // An empty object adds no member, and no stray comma either.
    return format_text(inner.trim(str(" \t\r\n")).empty() ? "{\"action\":\"callerid\",\"callid\":%j%s}"
                                                           : "{\"action\":\"callerid\",\"callid\":%j,%s}",
                       {format_arg_str(call_id), format_arg_str(inner)});
}

void leg_port_send_cid(const str& port_key, const str& identity) {
    call_port* port = call_port_find(lookup_index(port_key));
    if (port) send_cid(*port, identity, true);
}

bool leg_device_on_websocket(int leg) { return on_websocket(leg_connection_id(leg)); }

void leg_send_caller_info(int leg) {
    if (!leg) return;
    str info = legs.get(leg, leg_col::caller_id_info);
    if (info.empty()) return;
    int connection = leg_connection_id(leg);
    if (usable(connection)) websocket_send_text(connection, caller_id_message(legs.get(leg, leg_col::sip_call_id), info));
}

void leg_update_caller_id(const str& port_key, const str& identity) {
    int leg = legs.find(leg_col::port_key, port_key);
    if (!leg) return;
    json_value info = cidinfo_object(leg);
    name_addr parsed = name_addr::from_text(identity);
    info.set_string(str("assertedid"), identity);
    info.set_string(str("name"), parsed.display_name);
    info.set_string(str("number"), parsed.uri.get_user());
    str text = json_value::to_text(info);
    legs.set(leg, leg_col::caller_id_info, text);
    int connection = leg_connection_id(leg);
    if (usable(connection)) {
        websocket_send_text(connection, caller_id_message(legs.get(leg, leg_col::sip_call_id), text));
        return;
    }
    call_port_send_identity(port_key, identity);
}

void leg_set_caller_info(const str& port_key, const std::map<str, str>& fields) {
    int leg = legs.find(leg_col::port_key, port_key);
    if (!leg) {
        LOG_AT(log_sip, 4, 0, format_text("Set caller ID: Call-ID %s not found", {format_arg_str(port_key)}));
        return;
    }
    json_value info = cidinfo_object(leg);
    for (const auto& [name, value] : fields) info.set_string(name, value);
    str text = json_value::to_text(info);
    legs.set(leg, leg_col::caller_id_info, text);
    LOG_AT(log_sip, 8, 0, format_text("Set caller ID for call leg %d", {format_arg_int(leg)}), text);
    int extension = legs.get(leg, leg_col::account);
    if (account_is_extension(extension)) account_websocket_send(extension, caller_id_message(legs.get(leg, leg_col::sip_call_id), text));
    if (info.has_string(str("assertedid"))) call_port_send_identity(port_key, info.get_string(str("assertedid")));
}
