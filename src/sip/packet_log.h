// The SIP packet log: every SIP message the system writes to a socket goes to
// the system log by the four class settings and the SIP watch list, and to its
// tenant's log by the tenant's own filter; it is added to its call's packet
// capture, and a sent ACK lets a call port that waited for it go.
#pragma once
#include "core/str.h"
#include <map>
#include <set>

class ip_port;

// The packet-log choice of one tenant, from its log_level text.
struct packet_log_filter {
    bool regs = false;
    bool subnot = false;
    bool dialog = false;
    bool other = false;
    std::set<str> watch;   // raw remote addresses (4 or 16 bytes) logged whatever the flags

    // Words "key=value": regs, subnot, dialog and other set their flag to
    // whether the value is "true"; watchlist adds the addresses of its
    // URL-decoded, blank-separated value. Other keys are ignored.
    static packet_log_filter from_text(const str& text);
    bool wants(const str& method, const ip_port& remote, int call_port_index) const;
};

// Logs one message in the packet log (direction "Rx" or "Tx").
void log_sip_packet(int domain, int call_port_index, const str& text, const str& cseq_method, const str& direction,
                    const ip_port& local, const ip_port& remote);
// An incoming INVITE into its tenant's log once the tenant is known.
void log_invite_for_domain(int domain, int call_port_index, const ip_port& remote, const str& invite_text);

// The sending side's cache of tenant filters loses the tenant's entry, so a
// changed log_level is read at the tenant's next message.
void packet_log_forget_domain(int domain);
// The receive side's tenant filters: set from a log_level text, removed by
// an empty one.
void set_domain_rx_log_filter(int domain, const str& log_level);
// The receive side's filter of the tenant; nullptr when it has none.
const packet_log_filter* domain_rx_log_filter(int domain);
// Both maps empty (tests).
void packet_log_filters_clear();
