// The system registers itself with a trunk's registrar: every binding sends
// REGISTER (or OPTIONS for a reachability check), learns the flow on which the
// registrar answers, refreshes before the granted interval runs out, retries
// failures after 60 seconds and reports its status in the trunk's row.
#include "sip/trunk_runtime.h"
#include "clients/trunk_status.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "sip/call_ports.h"
#include "sip/digest_auth.h"
#include "sip/pending_packets.h"
#include "sip/sip_clients.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/template_variables.h"
#include "util/text.h"

namespace {

const str blank_set(" \t\r\n");

void tenant_log(int category, int level, const trunk& t, const str& text) {
    LOG_AT_WITH_DOMAIN(category, level, t.tenant, text);
}

// Timers and callbacks carry an index instead of a pointer, so it is checked again whenever one
// comes back.
bool valid_binding(const trunk& t, int index) { return index >= 0 && index < int(t.bindings.size()); }

void arm(timer& which, int seconds, void (*fn)(const str&, int), const str& key, int index) {
    // The widening comes before the multiplication because 3600 seconds are 3,600,000,000
    // microseconds, more than a 32-bit int holds. The callback gets key and index, not a
    // reference, so the trunk is looked up when the timer fires.
    which.start(control_timer_queue, int64_t(seconds) * 1000000, callback_argument(fn, key, index));
}

// Host and port parts of reg_registrar: "host", "host:port", "[v6]:port".
void registrar_parts(const str& registrar, str& host, str& port) {
    str text = registrar.trim(blank_set);
    // Brackets keep the colons of an IPv6 address out of the port search: "[2001:db8::1]:5070"
    // gives host 2001:db8::1 and port 5070. Without a closing bracket the whole rest is the host
    // and the port is empty.
    if (text.starts_with("[")) {
        int close = text.find(']');
        host = close < 0 ? text.substr(1) : text.substr(1, close - 1);
        str tail = close < 0 ? str() : text.substr(close + 1);
        port = tail.starts_with(":") ? tail.substr(1).trim(blank_set) : str();
        return;
    }
    int colon = text.find(':');
    host = colon < 0 ? text : text.left(colon).trim(blank_set);
    port = colon < 0 ? str() : text.substr(colon + 1).trim(blank_set);
}

// Header values collected before they are written, so that a configured line can replace a default
// instead of adding a second header of the same name.
struct working_values {
    str supported, allow, accept, require, expires, user_agent, proxy_require, contact;
};

// Expands the variables in the trunk's configured header lines, then sorts them: names that
// send_registration writes itself go into w, the others straight into the message.
void apply_other_headers(const trunk& t, const trunk_registration& b, sip_message& m, working_values& w) {
    std::map<str, str> variables = {{str("version"), version_string()}, {str("display"), t.reg_display},
                                    {str("account"), t.reg_account},    {str("registrar"), t.registrar},
                                    {str("user"), t.user},              {str("line"), b.line}};
    str text = expand_template_variables(t.other_headers, variables);
    for (const str& line : str_split(text, '\n', -1)) {
        int colon = line.find(':');
        // Skips lines without a colon and lines with nothing before it, as they have no header
        // name.
        if (colon <= 0) continue;
        str name = line.left(colon).trim(blank_set);
        str value = line.substr(colon + 1).trim(blank_set);
        str lower = name.to_lower();
        // An empty value counts too: "User-Agent:" clears the default, and send_registration then
        // leaves the header out.
        if (lower == "user-agent") w.user_agent = value;
        else if (lower == "allow") w.allow = value;
        else if (lower == "accept") w.accept = value;
        else if (lower == "require") w.require = value;
        else if (lower == "expires") w.expires = value;
        else if (lower == "supported" || lower == "k") w.supported = value;
        else if (lower == "contact") w.contact = value;
        else m.add_header(name, value);
    }
}

// A configured contact text wins, either as a full "<...>" form or as a bare URI. Otherwise the
// contact is built from the user, placeholders for address, port and transport, and the binding's
// line.
name_addr registration_contact(const trunk& t, const trunk_registration& b, const str& contact_text) {
    if (!contact_text.empty()) {
        if (contact_text.starts_with("<")) return name_addr::from_text(contact_text);
        return name_addr::from_uri(sip_uri::from_text(contact_text));
    }
    int at = t.user.find('@');
    str user = !t.user.empty() && (at < 0 || at == t.user.length() - 1) ? t.user : t.reg_account;
    sip_uri uri = sip_uri::from_parts(str("sip"), user, str("{x-pre-trunk-adr}"), str("{x-pre-contact-port}"));
    uri.set_parameter(str("transport"), str("{x-pre-trans}"));
    // The line comes back in the registrar's contact list, where refresh_interval uses it to pick
    // out this binding.
    uri.set_parameter(str("line"), b.line);
    name_addr contact = name_addr::from_uri(uri);
    if (t.send_instance && !t.uuid.empty())
        contact.set_parameter(str("+sip.instance"), format_text("<urn:uuid:%s>", {format_arg_str(t.uuid)}));
    return contact;
}

// Feeds the metrics before publishing, so that a report due with this answer is stored with the
// same status. Callers take the binding from t.bindings again afterwards, since a reference into
// the vector would not outlive a replacement of its elements.
void count_and_report(trunk& t, int index, const sip_message& response, int interval, const str& text) {
    str metrics_text = t.metrics.response_received(response.status, interval);
    trunk::set_registration_status(t, index, response.status, response.reason, text, metrics_text,
                                   t.aadr.empty() ? t.flow_addresses : t.aadr_addresses);
}

// Finds how many seconds the registrar granted. A result below 1 makes registration_response treat
// the success as unusable and try again in 60 seconds.
int refresh_interval(const trunk& t, const trunk_registration& b, const sip_message& response) {
    // An OPTIONS check is granted no interval, so it repeats on a fixed base of 60 seconds.
    if (t.type == "options") return 60;
    if (response.contact.size() == 1) {
        // The contact's own expires parameter takes precedence over the Expires header, which
        // applies when the parameter is absent.
        str e = response.contact[0].get_parameter(str("expires"));
        if (e.empty()) {
            const str& field = response.rare().expires;
            e = !field.empty() ? field : response.get_header(str("Expires"), str());
        }
        return e.trim(blank_set).to_int();
    }
    if (response.contact.empty()) return 0;
    // With several contacts, others may belong to other bindings or devices on the same account,
    // so the one with our line decides.
    if (!b.line.empty()) {
        for (const name_addr& c : response.contact)
            if (c.uri.get_parameter(str("line")) == b.line) return c.get_parameter(str("expires")).to_int();
    }
    tenant_log(log_sip, 4, t,
               format_text("Registrar returned %d bindings, but line parameter has been erased",
                           {format_arg_int(int(response.contact.size()))}));
    // When no contact can be matched, the shortest grant is used so that the refresh is not late
    // for ours: 3600, 120 and 600 give 120.
    int interval = 0;
    for (const name_addr& c : response.contact) {
        int e = c.get_parameter(str("expires")).to_int();
        if (interval == 0 || e < interval) interval = e;
    }
    return interval;
}

// Keep-alive set-up after a 2xx: the outbound proxy's "keepalive" and
// "interval" parameters, else CRLF every 30 seconds on a stream flow.
void set_up_keep_alive(trunk& t, trunk_registration& b, int index) {
    sip_uri proxy = sip_uri::from_text(t.outbound_proxy);
    str kind = proxy.get_parameter(str("keepalive")).to_lower();
    bool stream = is_stream_transport(b.flow_transport);
    if (!t.outbound_proxy.empty() && (kind == "stun" || kind == "crlf")) {
        // Kind 2 stands for STUN and 3 for CRLF. Kind 0 sends no separate keep-alives;
        // trunk_refresh_delay then shortens the refresh instead.
        b.keepalive_kind = kind == "stun" ? 2 : 3;
        b.keepalive_interval = proxy.get_parameter(str("interval")).to_int();
        // A missing or non-positive interval gets a default, shorter for datagram flows (20
        // seconds) than for streams (60).
        if (b.keepalive_interval <= 0) b.keepalive_interval = stream ? 60 : 20;
    } else if (b.keepalive_interval == 0 && stream) {
        b.keepalive_kind = 3;
        b.keepalive_interval = 30;
    }
    // A timer already running is left alone, so that a registration refresh does not push the next
    // keep-alive back.
    if (b.keepalive_interval > 0 && b.keepalive_kind != 0 && !b.keepalive_timer.is_armed())
        arm(b.keepalive_timer, b.keepalive_interval, trunk::keep_alive, t.key, index);
}

}  // namespace

// Picks the seconds until the next refresh. Without a fraction it is half the interval: 3600 gives
// 1800.
int trunk_refresh_delay(const trunk& t, const trunk_registration& b, int interval) {
    int granted = interval;
    // Here the refresh itself keeps the flow open. Doubling cancels the halving below: a
    // keep-alive interval of 45 gives 90, and without a fraction a delay of 45.
    if (b.keepalive_interval > 0 && b.keepalive_kind == 0) interval = 2 * b.keepalive_interval;
    int delay;
    if (!t.fraction.empty()) {
        // The fraction counts in 256ths: 192 of 3600 seconds gives 2700. The 64-bit product keeps
        // long intervals from overflowing.
        delay = int(int64_t(t.fraction.to_int()) * interval / 256);
        int least = t.minimum.to_int();
        // The minimum can exceed the grant: with 300 against a granted 100, the last check brings
        // the delay back to 50.
        if (least > delay) delay = least;
    } else {
        delay = interval / 2;
    }
    // A refresh at or past the granted expiry lets the registration lapse.
    if (delay >= granted) delay = granted / 2;
    return delay;
}

// Starts over with clean bindings but keeps the identity of each one. Flow, challenge, status and
// timers are not carried over.
void trunk::start_registration(trunk& t) {
    std::vector<trunk_registration> fresh(t.bindings.size());
    for (size_t i = 0; i < t.bindings.size(); i++) {
        // Keeping the Call-ID and the rising sequence number lets the registrar see a continuation
        // of the earlier registration; the lookup maps also stay valid, as line and Call-ID do not
        // change.
        fresh[i].call_id = t.bindings[i].call_id;
        fresh[i].cseq = t.bindings[i].cseq;
        fresh[i].from_tag = t.bindings[i].from_tag;
        fresh[i].line = t.bindings[i].line;
    }
    t.bindings.swap(fresh);
    if (t.disabled) {
        tenant_log(log_trunk, 5, t,
                   format_text("Trunk %s is disabled. Not sending registration", {format_arg_str(t.name)}));
        return;
    }
    trunk::discover(t);
}

void trunk::init_registration(trunk& t, int index) {
    if (!valid_binding(t, index)) return;
    trunk_registration& b = t.bindings[size_t(index)];
    // A binding that has a Call-ID is already set up, so repeated calls change nothing.
    if (!b.call_id.empty()) return;
    b.call_id = random_base36_string(8) + str("@pbx");
    b.cseq = uint32_t(random_in_range(1024, 32768));
    b.from_tag = str(random_int());
    // The line is the first 8 hex digits of the Call-ID's MD5. Both texts are entered in the
    // lookup maps so that the trunk and binding can be found from either.
    b.line = md5_hex(b.call_id).left(8);
    trunk_lookup_insert(t, line_lookup, b.line, index);
    trunk_lookup_insert(t, call_id_lookup, b.call_id, index);
}

name_addr trunk::registration_address(const trunk& t) {
    str host, port;
    registrar_parts(t.registrar, host, port);
    name_addr a = name_addr::from_uri(sip_uri::from_parts(str("sip"), t.reg_account, host, port));
    a.set_display_name(t.reg_display);
    return a;
}

// Builds the complete request for one binding and sends it. Defaults come first, then the
// configured headers that may replace them, then the destination, and last the digest answer,
// which needs the final request URI.
void trunk::send_registration(trunk& t, int index) {
    if (!valid_binding(t, index)) return;
    if (t.disabled) {
        tenant_log(log_trunk, 5, t,
                   format_text("Trunk %s is disabled. Not sending registration", {format_arg_str(t.name)}));
        return;
    }
    trunk_registration& b = t.bindings[size_t(index)];
    name_addr from = registration_address(t);
    name_addr to = from;
    // The copy for To is taken before the tag is set, because a request outside a dialog carries
    // no To tag.
    from.set_tag(b.from_tag);
    working_values w;
    w.user_agent = make_user_agent_text();
    w.proxy_require = t.require;
    w.contact = t.contact_hdr;
    bool options = t.type == "options";
    const str& method = options ? sip_method_options : sip_method_register;
    sip_message m = sip_message::make_request(method, from, to, b.call_id, method);
    if (options) {
        int row = t.key.to_int();
        // The key is the row id as text, so the row is checked before its column is read. A "true"
        // there takes REFER out of the Allow list.
        bool teams = row > 0 && trunks::rows.exists(row) && trunks::rows.get(row, trunks::teams) == "true";
        w.allow = str(teams ? "REGISTER, OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, PRACK, INFO, UPDATE"
                            : "REGISTER, OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, PRACK, REFER, INFO, UPDATE");
        w.accept = str("application/sdp, application/simple-message-summary, message/sipfrag");
    } else {
        w.supported = str("outbound");
    }
    m.log_domain = t.tenant;
    // This has to run before the values in w are written below; later changes to w would have no
    // effect.
    if (!t.other_headers.empty()) apply_other_headers(t, b, m, w);
    const std::pair<const char*, const str*> extra[] = {{"Supported", &w.supported}, {"Allow", &w.allow},
                                                        {"Accept", &w.accept},       {"User-Agent", &w.user_agent},
                                                        {"Require", &w.require},     {"Proxy-Require", &w.proxy_require}};
    for (const auto& [name, value] : extra)
        if (!value->empty()) m.add_header(str(name), *value);
    m.contact.clear();
    m.contact.push_back(registration_contact(t, b, w.contact));
    // A configured header line beats the trunk's expires column, which beats the default of one
    // hour.
    str expires = !w.expires.empty() ? w.expires : !t.expires.empty() ? t.expires : str("3600");
    m.set_expires(expires);
    m.set_next_hop(t.outbound_proxy);
    if (!t.outbound_proxy.empty() && sip_uri::from_text(t.outbound_proxy).has_parameter(str("lr")))
        m.add_route(format_text("<%s>", {format_arg_str(t.outbound_proxy)}));
    // The request goes to the registrar as such, so its URI has a host and port but no user part.
    m.request_uri = sip_uri::from_parts(str("sip"), str(), from.uri.get_host_lower(), from.uri.get_port());
    m.set_trunk_key(t.key);
    // A transport set on the binding wins over the flow learned from an earlier answer. With
    // neither, no destination is fixed and the next hop decides.
    sip_transport fixed = b.transport != sip_transport_none ? b.transport : b.flow_transport;
    const ip_port& fixed_address = b.transport != sip_transport_none ? b.address : b.flow_address;
    if (fixed != sip_transport_none)
        m.edit_rare().destinations = format_text("%s %s %d", {format_arg_str(sip_transport_to_text(fixed)),
                                                  format_arg_str(ip_adr_to_text(fixed_address.adr, true)),
                                                  format_arg_int(fixed_address.port)});
    m.credentials.clear();
    sip_credential c;
    c.user = t.user;
    c.password = t.password;
    m.credentials.push_back(c);
    // b.cseq holds the next number to use, so it is one ahead of the request under way;
    // registration_response relies on that.
    m.cseq = b.cseq++;
    // An earlier challenge is answered in advance, which can save a round trip. Its header name is
    // empty until a challenge has been stored.
    if (!b.challenge.header_name.empty()) {
        str answer = trunk_binding_authorization(t, method, m.request_uri.to_text(), index);
        if (!answer.empty()) m.add_header(b.challenge.header_name, answer);
    }
    t.metrics.request_sent(m.request_uri.get_host_lower());
    // State 2 also keeps trunk_reregister_timed_out away, which picks up bindings in state 1.
    b.state = 2;
    b.last_request = m;
    tenant_log(log_trunk, 8, t,
               format_text("Trunk %s: Sending registration to %s",
                           {format_arg_str(t.name), format_arg_str(t.outbound_proxy)}));
    send_packet(m);
}

void trunk::registration_response(trunk& t, const sip_message& response, int index) {
    if (!valid_binding(t, index) || response.status < 200) return;
    trunk_registration& b = t.bindings[size_t(index)];
    // Accepts answers to the latest request alone: after sending 2000, b.cseq is 2001, so 2000
    // passes and a late answer to 1999 is dropped.
    if (response.cseq + 1 != b.cseq) {
        tenant_log(log_register, 5, t,
                   format_text("Received out of sequence response on trunk %s (%s)",
                               {format_arg_str(t.key), format_arg_str(t.name)}));
        return;
    }
    int code = response.status;
    // Forgetting the flow makes the next refresh leave the direct path in refresh_procedure. With
    // reregister_dns this happens after a success as well, so the registrar is not pinned to one
    // address.
    if (code >= 300 || t.reregister_dns) {
        if (b.flow_transport != sip_transport_none) {
            tenant_log(log_register, 5, t,
                       format_text("Clearing outbound proxy for trunk %s (%s)",
                                   {format_arg_str(t.key), format_arg_str(t.name)}));
            b.flow_transport = sip_transport_none;
            b.flow_address = ip_port();
            b.flow_connection.clear();
            if (response.local_origin) disconnect_sip_clients(t.key);
        }
    } else if (b.flow_transport == sip_transport_none && !response.local_origin) {
        b.flow_transport = response.transport;
        b.flow_address = response.remote_address;
        b.flow_connection = response.connection_key;
    }
    if (code >= 300) {
        // The next digest exchange starts afresh after a failure, with the nonce count back at 0.
        b.challenge.qop.clear();
        b.challenge.nonce_count = 0;
    }
    str info = response.get_header(str("Authentication-Info"), str());
    if (!info.empty()) {
        for (const str& item : str_split(info, ',', -1)) {
            str trimmed = item.trim(blank_set);
            if (!trimmed.starts_with("nextnonce=")) continue;
            // Ten is the length of "nextnonce=": the item nextnonce="abc" yields abc, which the
            // next request can use without being challenged first.
            str value = trimmed.substr(10).trim(str("\""));
            if (!value.empty()) b.challenge.nonce = value;
        }
    }
    if (code >= 300) {
        b.registered = false;
        tenant_log(log_trunk, 5, t,
                   format_text("Registration on trunk %s (%s) failed with code %d. Try again in 60 seconds",
                               {format_arg_str(t.key), format_arg_str(t.name), format_arg_int(code)}));
        count_and_report(t, index, response, 0, str("Registration failed, try again in 60 seconds"));
        trunk_registration& again = t.bindings[size_t(index)];
        // Keep-alives stop while the binding is unregistered; the next success sets them up again.
        again.keepalive_timer.cancel();
        arm(again.refresh_timer, 60, trunk::refresh_procedure, t.key, index);
        return;
    }
    int interval = refresh_interval(t, b, response);
    // A 2xx without a usable interval counts as a success in the metrics' code test but leaves the
    // binding unregistered.
    if (interval < 1) {
        count_and_report(t, index, response, 0, str("No refresh interval"));
        trunk_registration& again = t.bindings[size_t(index)];
        again.registered = false;
        arm(again.refresh_timer, 60, trunk::refresh_procedure, t.key, index);
        tenant_log(log_trunk, 8, t,
                   format_text("Trunk %s: No refresh interval, try again after 60 seconds", {format_arg_str(t.key)}));
        return;
    }
    int delay = trunk_refresh_delay(t, b, interval);
    count_and_report(t, index, response, interval, format_text("%d s", {format_arg_int(delay)}));
    trunk_registration& bound = t.bindings[size_t(index)];
    bound.registered = true;
    arm(bound.refresh_timer, delay, trunk::refresh_procedure, t.key, index);
    tenant_log(log_trunk, 8, t,
               format_text("Trunk %s: Setup callback to send re-registration after %d seconds",
                           {format_arg_str(t.key), format_arg_int(delay)}));
    set_up_keep_alive(t, bound, index);
}

// Decides whether a due refresh can be sent directly or needs discovery first. The trunk is found
// by key because it may have been removed since the timer was armed.
void trunk::refresh_procedure(const str& key, int index) {
    trunk* t = trunk::find(key);
    if (!t) {
        LOG_AT(log_trunk, 1, 0, format_text("Refresh procedure: Could not find the trunk %s", {format_arg_str(key)}));
        return;
    }
    if (!valid_binding(*t, index)) return;
    tenant_log(log_trunk, 8, *t, format_text("Trunk %s: Preparing for re-registration", {format_arg_str(key)}));
    const trunk_registration& b = t->bindings[size_t(index)];
    // A registered binding with a learned flow goes back over that flow without discovery.
    if (b.registered && b.flow_transport != sip_transport_none) {
        send_registration(*t, index);
        return;
    }
    if (!t->concurrent_registration) {
        discover(*t);
        return;
    }
    // With concurrent registration, one binding that still holds is enough to retry this one
    // alone; a new discovery would concern the whole trunk.
    for (const trunk_registration& other : t->bindings) {
        if (other.registered) {
            send_registration(*t, index);
            return;
        }
    }
    discover(*t);
}

void trunk_reregister_timed_out() {
    // The bindings are collected first and refreshed after the loop, because a refresh can start
    // discovery and change the records being walked. The keys are copied for the same reason.
    std::vector<std::pair<str, int>> due;
    for (auto& [key, t] : trunk_states()) {
        if (t.reg_account.empty() || t.disabled) continue;
        for (size_t i = 0; i < t.bindings.size(); i++) {
            if (t.bindings[i].registered || t.bindings[i].state != 1) continue;
            tenant_log(log_trunk, 1, t, format_text("Re-Register after timeout on trunk %s", {format_arg_str(key)}));
            due.emplace_back(key, int(i));
        }
    }
    for (const auto& [key, index] : due) trunk::refresh_procedure(key, index);
}

bool trunk::set_registration_state(const str& key, int index, int state) {
    trunk* t = find(key);
    if (!t || !valid_binding(*t, index)) return false;
    t->bindings[size_t(index)].state = state;
    return true;
}

// Stores one binding's result, then publishes a single status for the whole trunk. A code of 0
// stores nothing and just publishes again from what the bindings hold.
void trunk::set_registration_status(trunk& t, int index, int code, const str& reason, const str& text,
                                    const str& metrics_text, const std::set<str>& addresses) {
    if (code > 0 && valid_binding(t, index)) {
        trunk_registration& b = t.bindings[size_t(index)];
        b.status_code = code;
        b.status_reason = reason;
        b.status_text = text;
        b.status_metrics = metrics_text;
        b.status_addresses = addresses;
    }
    std::set<str> all = addresses;
    const trunk_registration* chosen = nullptr;
    for (const trunk_registration& b : t.bindings) {
        // Code 0 means the binding has had no result yet, so it has no say in the trunk's status.
        if (b.status_code == 0) continue;
        all.insert(b.status_addresses.begin(), b.status_addresses.end());
        // The lowest code wins, so one working binding makes the trunk look up: 408 and 200 report
        // 200. On equal codes the later binding is taken.
        if (!chosen || b.status_code <= chosen->status_code) chosen = &b;
    }
    if (!chosen) return;
    str status = format_text("%d %s", {format_arg_int(chosen->status_code), format_arg_str(chosen->status_reason)});
    trunk_status_changed(t.key, status, chosen->status_text, chosen->status_metrics, all);
}

void trunk_registration_response(trunk& t, const sip_message& response, int binding) {
    trunk::registration_response(t, response, binding);
}
