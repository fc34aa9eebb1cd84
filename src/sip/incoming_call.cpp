/*
 * Turns a new call's facts into a JSON object and back, and applies a codec and DTMF choice to the
 * call's port. The call travels as text and holds no pointer to its port: its call_id is the
 * port's index, looked up anew at each use, so a port that went in between is simply not found.
 * to_json and from_json must agree on each member name, since a name changed on one side reads
 * back as empty. Setting codecs can end in a refusal, which is recorded on the port and told to
 * the caller by a false result.
 */
#include "sip/incoming_call.h"
#include "config/codec_list_rule.h"
#include "core/format.h"
#include "core/log.h"
#include "core/media_protocol_numbers.h"
#include "core/tlv.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "util/address.h"
#include "util/json.h"
#include <algorithm>

namespace {

// Expects out to begin with its opening brace: a length above 1 means a member is already there,
// so the comma goes before each member but the first.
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
    // member() writes only string values, so the array is built by hand. The comma before its name
    // can be fixed because other members always precede it: entries a and b add
    // ,"history_info":["a","b"].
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

incoming_call incoming_call::from_json(const str& text) {
    incoming_call call;
    json_value v = json_value::from_text(text);
    auto text_of = [&](const char* name) { return v.get_string(str(name)); };
    auto name_addr_of = [&](const char* name) {
        str t = text_of(name);
        // The counterpart of compact(): an empty text becomes a default name_addr again and is not
        // parsed.
        return t.empty() ? name_addr() : name_addr::from_text(t);
    };
    call.call_id = text_of("call_id");
    call.sip_id = text_of("sip_id");
    call.uri = sip_uri::from_text(text_of("uri"));
    call.from = name_addr_of("from");
    call.to = name_addr_of("to");
    call.contact = name_addr_of("contact");
    call.diversion = name_addr_of("diversion");
    call.trunk = text_of("trunk");
    call.replaces = text_of("replaces");
    call.codec = text_of("codec");
    call.p_preferred_identity = text_of("p_preferred_identity");
    call.p_asserted_identity = text_of("p_asserted_identity");
    call.remote_party_id = text_of("remote_party_id");
    call.registration = text_of("registration");
    call.transport = text_of("transport");
    call.packet = text_of("packet");
    str source = text_of("source");
    if (!source.empty()) {
        call.source.adr = ip_adr_from_text(hostport_host(source));
        call.source.port = hostport_port(source).to_int();
    }
    call.privacy = text_of("privacy");
    call.alert_info = text_of("alert_info");
    for (const json_value& entry : v.get_array(str("history_info")).array_items())
        if (entry.type() == json_type_string) call.history_info.push_back(entry.text_value());
    call.socket = text_of("socket");
    call.lookup_cnam = text_of("lookup_cnam");
    call.user_agent = text_of("user_agent");
    return call;
}

void incoming_call::note_refusal(const str& cause) const {
    // A call_id that is no integer is treated like a port that is gone: the cause is dropped.
    call_port* port = call_id.is_integer() ? call_port_find(call_id.to_int()) : nullptr;
    if (port) port->ending.edit().refusal = cause;
}

bool incoming_call::set_codecs(const str& preference, int count, const str& dtmf_mode, codec_list_rule rule) const {
    return port_set_codecs(call_id, preference, dtmf_mode, count, rule);
}

namespace {

// Whether the unanswered offer of the port's INVITE has an audio medium in a
// codec of the port's list; an INVITE without an offer, or with one of no
// audio, takes the list's own offer.
bool offer_has_listed_codec(const call_port& port) {
    // True means there is no ground to refuse, so an INVITE with no offer waiting, or one already
    // at a final state of 200 or above, passes without a look at its codecs.
    if (port.offer.offer_state != 1 || port.state_code >= 200) return true;
    bool audio = false;
    for (const sdp_media& media : port.offer.remote_sdp.media) {
        if (media.type != "audio") continue;
        audio = true;
        // Audio in a profile the port does not carry has already set the flag above, so an offer
        // with only such audio fails rather than passing as one without audio.
        if (!call_port_carries_profile(port, media)) continue;
        payload_type_map offered;
        port_media().match_codecs(media, offered);
        for (const auto& [pt, codec] : offered.receive_map) {
            (void)pt;
            const std::vector<int>& listed = port.offer.codecs.preference;
            if (std::find(listed.begin(), listed.end(), codec) != listed.end()) return true;
        }
    }
    // With PCMA alone listed, an offer of only PCMU audio gives false, one of PCMU and PCMA true,
    // and one of only video true.
    return !audio;
}

}  // namespace

// False is possible only with the as_listed rule and a preference that is not empty; a missing
// port also gives true, so callers must not read true as proof that the codecs were set.
bool port_set_codecs(const str& port_index, const str& preference, const str& dtmf_mode, int count,
                     codec_list_rule rule) {
    if (!port_index.is_integer()) return true;
    call_port* port = call_port_find(port_index.to_int());
    if (!port) return true;
    if (log_enabled(log_sip, 7) || (port->domain_id > 0 && log_enabled_for_domain(log_sip, 7, port->domain_id)))
        call_port_log(*port, log_sip, 7,
                      format_text("Set codecs to %s preference count %d", {format_arg_str(preference), format_arg_int(count)}));
    // Comes before the check of the offer below, which reads the codec list in port->offer.
    if (!preference.empty()) port_media().offer_codecs(*port, port->offer, preference, count, rule);
    // The media port decides by it whether it listens for DTMF tones in the
    // audio: a trunk that sends its keys in-band has no telephone events.
    if (!dtmf_mode.empty())
        port_media().post_command(*port, port->offer, media_command::port_settings,
                                  tlv_encode(int(media_field::inband_dtmf), dtmf_mode));
    // A list of the operator's is all the leg takes: answering in another
    // codec would carry what the operator left out, and answering the list's
    // own codecs a format the caller did not offer.
    if (rule != codec_list_rule::as_listed || preference.empty() || offer_has_listed_codec(*port)) return true;
    static const log_limit_site site{};
    // The cause is recorded once: in the port's ending when the port knows the caller of its last
    // INVITE, otherwise as a rate-limited log line of its own.
    if (port->knows_caller(port->last_invite_received))
        port->ending.edit().refusal = str("No codec match");
    else
        call_port_line_limited(site, *port, log_sip, 4, str("No codec match"));
    port->codecs_refused = true;
    return false;
}
