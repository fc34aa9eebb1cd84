#include "sip/incoming_call.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"

namespace {

void member(str& out, const char* name, const str& value) {
    if (out.length() > 1) out += ',';
    out += format_text("%j:%j", {format_arg_cstr(name), format_arg_str(value)});
}

// An empty name-addr (a header the request did not have) is an empty text.
str compact(const name_addr& value) {
    if (value.uri.is_empty() && value.display_name.empty()) return str();
    name_addr copy = value;
    return copy.to_text_compact();
}

}  // namespace

str incoming_call::to_json() const {
    str out("{");
    sip_uri called = uri;
    member(out, "call_id", call_id);
    member(out, "sip_id", sip_id);
    member(out, "uri", called.to_text());
    member(out, "from", compact(from));
    member(out, "to", compact(to));
    member(out, "contact", compact(contact));
    member(out, "diversion", compact(diversion));
    member(out, "trunk", trunk);
    member(out, "replaces", replaces);
    member(out, "codec", codec);
    member(out, "p_preferred_identity", p_preferred_identity);
    member(out, "p_asserted_identity", p_asserted_identity);
    member(out, "remote_party_id", remote_party_id);
    member(out, "registration", registration);
    member(out, "transport", transport);
    member(out, "packet", packet);
    member(out, "source", source.to_text());
    member(out, "privacy", privacy);
    member(out, "alert_info", alert_info);
    str entries("[");
    for (size_t i = 0; i < history_info.size(); i++) {
        if (i) entries += ',';
        entries += format_text("%j", {format_arg_str(history_info[i])});
    }
    entries += ']';
    out += format_text(",%j:", {format_arg_cstr("history_info")});
    out += entries;
    member(out, "socket", socket);
    member(out, "lookup_cnam", lookup_cnam);
    member(out, "user_agent", user_agent);
    out += '}';
    return out;
}

void incoming_call::set_codecs(const str& preference, int count, const str& dtmf_mode) const {
    port_set_codecs(call_id, preference, dtmf_mode, count);
}

void port_set_codecs(const str& port_index, const str& preference, const str& dtmf_mode, int count) {
    (void)dtmf_mode;
    if (!port_index.is_integer()) return;
    call_port* port = call_port_find(port_index.to_int());
    if (!port) return;
    if (log_enabled(log_sip, 7) || (port->domain_id > 0 && log_enabled_for_domain(log_sip, 7, port->domain_id)))
        call_port_log(*port, log_sip, 7,
                      format_text("Set codecs to %s preference count %d", {format_arg_str(preference), format_arg_int(count)}));
    if (!preference.empty()) call_port_offer_codecs(*port, preference, count);
}
