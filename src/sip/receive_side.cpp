/*
 * Holds the SIP socket table and helpers for sending: a log function that picks the call's log or
 * the system and tenant logs, the hash that identifies a request's branch, and the answer to a
 * digest challenge. The challenge answer tries the WWW-Authenticate values before the proxy ones,
 * builds the header value from the first Digest entry and changes the copied request only once a
 * value exists.
 */
#include "sip/receive_side.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "util/random.h"
#include "util/str_builder.h"

std::map<int, udp_socket> sip_udp_sockets;

bool sip_debug_ignored(const str&, bool) { return false; }

void log_received_for_domain(sip_message&, int, int) {}

void port_log(int call_port_index, int category, int level, int log_domain, const str& text, const str& extra) {
    // This gate comes before the choice of log, so it holds for call legs too.
    if (category == log_sip && level > 7 && !setting_value(setting_log_sip_routing).equals("true")) return;
    call_port* port = call_port_index >= 0 ? call_port_find(call_port_index) : nullptr;
    // A missing or vacant port falls through to the system and tenant logs below.
    if (port && !port->is_vacant()) {
        // A call's line passes if its level is on for the system or for the port's own tenant;
        // log_domain plays no part here.
        if (!log_enabled(category, level) && !(port->domain > 0 && log_enabled_for_domain(category, level, port->domain)))
            return;
        call_port_log(*port, category, level,
                      format_text("Port %d: %s", {format_arg_int(call_port_index), format_arg_str(text)}));
        return;
    }
    // The two tests are independent, so one line may reach both logs, one of them or neither.
    if (log_enabled(category, level)) log_message(category, level, log_domain, text, extra);
    if (log_domain > 0 && log_enabled_for_domain(category, level, log_domain))
        log_message_for_domain(category, level, log_domain, text, extra);
}

void keep_connection_open(const str&, int) {}

// Call-ID "a1", branch "z9hG4bK7" and CSeq 5 of an INVITE hash the text "a1 z9hG4bK7 5INVITE";
// without a branch it is "a1 5INVITE". Any change to this layout changes every hash.
str sip_branch_hash(const sip_message& request) {
    str text = request.call_id;
    text += ' ';
    if (!request.via.empty()) {
        const str& top = request.via[0];
        int semi = top.find(';');
        str branch = semi < 0 ? str() : param_list_get(top.substr(semi + 1), str("branch"), ';');
        if (!branch.empty()) {
            text += branch;
            text += ' ';
        }
    }
    text += str(unsigned(request.cseq));
    // With invite_branch set, a request with another method gets the same hash as the INVITE with
    // equal Call-ID, branch and CSeq number.
    text += request.invite_branch ? sip_method_invite : request.method;
    return md5_hex(text);
}

namespace {

const str crlf_blanks(" \t\r\n");

// 8 random lower-case hex digits, each from one draw.
str client_nonce() {
    static const char hex[] = "0123456789abcdef";
    str out;
    // The mask keeps the low four bits, so the index stays within 0 to 15 whatever number is
    // drawn.
    for (int i = 0; i < 8; i++) out += hex[random_int() & 15];
    return out;
}

// The value answering the first Digest challenge of the list; empty when
// there is none.
str build_digest_authorization(const std::vector<str>& challenges, const str& default_realm, const str& method,
                               const str& uri, const str& user, const str& password) {
    for (const str& challenge : challenges) {
        str trimmed = challenge.trim(crlf_blanks);
        // Other schemes, such as Basic, are passed over; the scheme name matches in any case.
        if (!trimmed.word(0, crlf_blanks).equals_nocase("Digest")) continue;
        str params = trimmed.substr(trimmed.word(0, crlf_blanks).length());
        str nonce = param_list_get(params, str("nonce"), ',');
        str realm = param_list_get(params, str("realm"), ',');
        if (realm.empty()) realm = default_realm;
        str offered = param_list_get(params, str("qop"), ',');
        str opaque = param_list_get(params, str("opaque"), ',');
        str qop, nc, cnonce;
        // Takes "auth" wherever it stands in the offer: "auth-int,auth" fails at field 0 and
        // matches at field 1. An empty field ends the search, and without a match qop, nc and
        // cnonce all stay empty.
        for (int i = 0;; i++) {
            str token = offered.field(i, ',').trim(crlf_blanks);
            if (token.empty()) break;
            if (token == "auth") {
                qop = str("auth");
                nc = str("00000001");
                cnonce = client_nonce();
                break;
            }
        }
        // The server repeats this calculation from the header's fields, so the values hashed here
        // must be the ones written below.
        str response = digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce);
        str value("Digest realm=");
        value += quote_with_backslashes(realm);
        value += ",nonce=";
        value += quote_with_backslashes(nonce);
        value += ",response=";
        value += quote_with_backslashes(response);
        value += ",username=";
        value += quote_with_backslashes(user);
        value += ",uri=";
        value += quote_with_backslashes(uri);
        if (!qop.empty()) {
            value += format_text(",qop=%s,nc=%s,cnonce=%s",
                                 {format_arg_str(qop), format_arg_str(nc), format_arg_str(quote_with_backslashes(cnonce))});
        }
        if (!opaque.empty()) {
            value += ",opaque=";
            value += quote_with_backslashes(opaque);
        }
        value += ",algorithm=MD5";
        return value;
    }
    return str();
}

}  // namespace

bool answer_digest_challenge(const sip_message&, sip_message& copy, const std::vector<str>& www_values,
                             const std::vector<str>& proxy_values, const str& user, const str& password, int) {
    // The digest covers this URI and the method, so neither may change in the copy after the
    // answer is built.
    str uri = copy.request_uri.to_text();
    str default_realm = copy.from.uri.get_host_lower();
    str value = build_digest_authorization(www_values, default_realm, copy.method, uri, user, password);
    str name("Authorization");
    if (value.empty()) {
        value = build_digest_authorization(proxy_values, default_realm, copy.method, uri, user, password);
        name = str("Proxy-Authorization");
    }
    // Nothing has been added to the copy at this point, and its CSeq is still the old one.
    if (value.empty()) return false;
    copy.add_header(name, value);
    // ACK and CANCEL must carry the CSeq number of the request they belong to; other methods count
    // as a new request.
    if (copy.method != sip_method_ack && copy.method != sip_method_cancel) copy.cseq++;
    return true;
}
