/*
 * Sorts SIP messages into classes by method and call port, and writes them to the system log and
 * to the tenant's log. log_sip_packet is the main path: it feeds the port's capture, picks the
 * system class, handles an awaited ACK, then asks the tenant's filter. The two maps hold separate
 * sets of tenant filters. One is filled on demand from the tenant's log_level row and stays as
 * read until its entry is dropped, the other holds just what set_domain_rx_log_filter gave it.
 */
#include "sip/packet_log.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "net/address_watchlist.h"
#include "sip/transport_receive.h"
#include "storage/table.h"

namespace {

std::map<int, packet_log_filter> domain_packet_log_filters;
std::map<int, packet_log_filter> domain_rx_log_filters;

call_port* existing_port(int index) {
    call_port* port = index >= 0 ? call_port_find(index) : nullptr;
    return port;
}

// Reads the tenant's row at the first call and answers from the map afterwards. The reference
// points into a std::map, so adding other tenants leaves it valid, while erasing this entry ends
// it.
const packet_log_filter& domain_filter(int domain) {
    auto it = domain_packet_log_filters.find(domain);
    if (it != domain_packet_log_filters.end()) return it->second;
    return domain_packet_log_filters[domain] = packet_log_filter::from_text(domains::rows.get(domain, domains::log_level));
}

str packet_line(const str& direction, const ip_port& remote) {
    return format_text("SIP %s %s:", {format_arg_str(direction), format_arg_str(remote.to_text())});
}

// The class setting of the system log: unlike the tenant filter it does not
// look at the names INVITE and CANCEL.
int class_setting(const str& cseq_method, int call_port_index) {
    // The order decides overlaps: a NOTIFY on an existing call port counts as dialog, not subnot,
    // and an INVITE with index -1 falls through to the last setting.
    if (cseq_method == sip_method_register) return setting_log_sip_register;
    if (existing_port(call_port_index)) return setting_log_sip_dialog;
    if (cseq_method == sip_method_subscribe || cseq_method == sip_method_notify) return setting_log_sip_subnot;
    return setting_log_sip_other;
}

}  // namespace

packet_log_filter packet_log_filter::from_text(const str& text) {
    packet_log_filter f;
    for (int i = 0;; i++) {
        str word = text.word(i, blank_chars);
        if (word.empty()) break;
        int eq = word.find('=');
        if (eq < 0) continue;
        // Split at the first "=", so a value may itself contain "=".
        str key = word.left(eq), value = word.substr(eq + 1);
        if (key == "regs") f.regs = value == "true";
        else if (key == "subnot") f.subnot = value == "true";
        else if (key == "dialog") f.dialog = value == "true";
        else if (key == "other") f.other = value == "true";
        else if (key == "watchlist") {
            // Decoded after the split into words, because a plain blank between addresses would
            // have ended the word. Host names in the list are dropped, and repeated watchlist
            // words add up.
            str list = url_decode_form(value, false);
            for (int k = 0;; k++) {
                str address = list.word(k, blank_chars);
                if (address.empty()) break;
                if (is_ip_literal(address)) f.watch.insert(ip_adr_from_text(address));
            }
        }
    }
    return f;
}

bool packet_log_filter::wants(const str& method, const ip_port& remote, int call_port_index) const {
    bool flag;
    if (method == sip_method_register) flag = regs;
    else if (method == sip_method_invite || method == sip_method_cancel || existing_port(call_port_index)) flag = dialog;
    else if (method == sip_method_subscribe || method == sip_method_notify) flag = subnot;
    else flag = other;
    // A watched address passes even with its class flag off; the port number plays no part.
    return flag || (!watch.empty() && watch.count(remote.adr) != 0);
}

void log_sip_packet(int domain, int call_port_index, const str& text, const str& cseq_method, const str& direction,
                    const ip_port& local, const ip_port& remote) {
    // Blank text logs nothing; asked without trimming a copy of every packet.
    bool blank = true;
    const char* bytes = text.data();
    for (int i = 0; i < text.length() && blank; i++) {
        char c = bytes[i];
        blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }
    if (blank) return;
    call_port* port = existing_port(call_port_index);
    if (port) call_port_log_sip(*port, direction == "Rx", text, remote, local);
    // Chosen before the release below, as it looks the port up by index again.
    int setting = class_setting(cseq_method, call_port_index);
    // The flag is cleared before the release, so the port is not touched afterwards and a repeated
    // ACK does not release it twice.
    if (cseq_method == sip_method_ack && port && port->ack_missing) {
        // The ACK the port waited for after its final answer has left.
        port->ack_missing = false;
        port_media().release(call_port_index);
    }
    str line;
    // Any setting value other than false_str lets the class through, and a watched remote address
    // passes regardless of it.
    if (log_enabled(log_packets, 5) &&
        (!setting_value(setting).equals(false_str) || sip_watchlist_contains(remote.adr))) {
        line = packet_line(direction, remote);
        log_message(log_packets, 5, 0, line, text);
    }
    // The filter comes last, so a tenant whose log is disabled does not get its row read here.
    if (domain != 0 && log_enabled_for_domain(log_packets, 5, domain) &&
        domain_filter(domain).wants(cseq_method, remote, call_port_index)) {
        if (line.empty()) line = packet_line(direction, remote);
        log_message_for_domain(log_packets, 5, domain, line, text);
    }
}

void log_invite_for_domain(int domain, int call_port_index, const ip_port& remote, const str& invite_text) {
    if (domain == 0) return;
    // Passing the INVITE method makes the dialog flag decide, whether or not the port exists.
    if (!domain_filter(domain).wants(sip_method_invite, remote, call_port_index)) return;
    log_message_for_domain(
        log_packets, 5, domain,
        format_text("SIP Rx %s %s:", {format_arg_str(remote.to_text()), format_arg_cstr("invite")}), invite_text);
}

void packet_log_forget_domain(int domain) { domain_packet_log_filters.erase(domain); }

void set_domain_rx_log_filter(int domain, const str& log_level) {
    if (log_level.empty()) domain_rx_log_filters.erase(domain);
    else domain_rx_log_filters[domain] = packet_log_filter::from_text(log_level);
}

// The pointer stays valid when the tenant's filter is replaced, which overwrites it in place, but
// not once it is removed.
const packet_log_filter* domain_rx_log_filter(int domain) {
    auto it = domain_rx_log_filters.find(domain);
    return it == domain_rx_log_filters.end() ? nullptr : &it->second;
}

bool domain_rx_log_wants(int tenant, const str& method, const ip_port& remote, int call_port_index) {
    const packet_log_filter* filter = domain_rx_log_filter(tenant);
    return filter && filter->wants(method, remote, call_port_index);
}

void packet_log_filters_clear() {
    domain_packet_log_filters.clear();
    domain_rx_log_filters.clear();
}
