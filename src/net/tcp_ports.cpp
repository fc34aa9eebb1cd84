/*
 * Keeps the set of listening TCP ports in step with the settings and passes incoming connections
 * on. Areas register the settings of their kind; http_set_port() then reads them, has
 * http_set_port2() compare each side with the open entries, and arms a timer to do so again. An
 * opened entry is added to the descriptor table with serve_listener() as its handler, which finds
 * the entry by descriptor and accepts one connection. The list of entries and the list of
 * registrations are shared by all these functions, and an entry leaves the descriptor table before
 * it leaves the list.
 */
#include "net/tcp_ports.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "net/connection_accept.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "util/address.h"
#include <algorithm>
#include <vector>

named_event<> tcp_ports_reconciling("tcp_ports_reconciling");
named_event<> tcp_ports_reconciled("tcp_ports_reconciled");

namespace {

// A std::list keeps references to its entries valid while others are added or erased, so callers
// of listen_ports() can hold one across such changes.
std::list<listen_port_entry> entries;

// By kind: what opens its ports; a kind nobody registered has none.
struct registration {
    // Tells a registered kind from an unregistered one even if both its sides have setting -1.
    bool made = false;
    tcp_port_settings settings;
};

registration* registrations() {
    // Built at the first call, so a registration made during static initialisation finds the table
    // ready.
    static registration table[connection_kind_count];
    return table;
}

const tcp_port_setting& side_of(connection_kind kind, bool tls) {
    // The kind is used as an index without a check, so it must lie in 0..connection_kind_count -
    // 1.
    const registration& r = registrations()[int(kind)];
    return tls ? r.settings.tls : r.settings.plain;
}

// Never destroyed: a timer must not outlive the timer queue in an unknown
// order at exit.
timer& reconcile_timer() {
    static timer* t = new timer;
    return *t;
}
bool reconcile_named = false;

const str blanks(" \t\r\n");

// A ready listening socket: one pending connection is accepted and counted
// ("tcp_syn"); not counted as a handled item.
int serve_listener(int fd, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    // The handler gets just a descriptor, so the entry is looked up by it; one that matches no
    // entry is ignored.
    for (listen_port_entry& e : listen_ports()) {
        if (e.listener.descriptor() != fd) continue;
        // The accept's section, of any kind's listener, keeps the name it had for the web ports'.
        resource_scope scope("HTTP fork");
        accept_pending_connection(e);
        resource_event_count("tcp_syn");
        break;
    }
    return 0;
}

bool tls_fits(port_tls wanted, bool tls) {
    switch (wanted) {
    case port_tls::plain: return !tls;
    case port_tls::tls: return tls;
    case port_tls::either: return true;
    }
    return true;
}

void log_line(int level, const str& text) { LOG_AT(log_general, level, 0, text); }

void reconcile_fired() { http_set_port(); }

// The bind-list item as address and port text.
void split_item(const str& item, str& address, str& port) {
    int slash = item.rfind('/');
    address = slash < 0 ? str() : item.left(slash);
    port = slash < 0 ? item : item.substr(slash + 1);
}

}  // namespace

bool tcp_ports_register(connection_kind kind, const tcp_port_settings& settings) {
    registration& r = registrations()[int(kind)];
    if (r.made) {
        // The name is for the log line alone: the plain side's, else the TLS side's, else "?". The
        // first registration stays as it was.
        const char* name = settings.plain.name ? settings.plain.name : settings.tls.name;
        LOG_AT(log_general, 0, 0,
               format_text("The ports of %s are registered already: the second registration is refused",
                           {format_arg_cstr(name ? name : "?")}));
        return false;
    }
    r.made = true;
    r.settings = settings;
    return true;
}

void tcp_ports_registrations_clear() {
    for (int k = 0; k < connection_kind_count; k++) registrations()[k] = registration();
}

std::list<listen_port_entry>& listen_ports() { return entries; }

std::vector<str> listen_address_list(const str& text) {
    std::vector<str> out;
    for (int n = 0;; n++) {
        str entry = text.word(n, blanks);
        // The first empty word ends the list, so an empty setting gives no items and, in
        // http_set_port2(), closes the ports of that side.
        if (entry.empty()) break;
        str port = hostport_port(entry);
        if (port.empty()) {
            if (net_ipv4_in_use()) out.push_back(str("0.0.0.0/") + entry);
            if (net_ipv6_in_use()) out.push_back(str("[::]/") + entry);
            continue;
        }
        str item = hostport_host(entry);
        item += '/';
        item += port;
        out.push_back(item);
    }
    return out;
}

ip_port parse_listen_address(const str& item, bool tls, connection_kind kind) {
    str address, port_text;
    split_item(item, address, port_text);
    const tcp_port_setting& side = side_of(kind, tls);
    return ip_port(ip_adr_from_text(address), setting_port(side.setting, port_text, side.replacement));
}

bool listen_port_open(int port, const str& address, connection_kind kind, bool tls, const char* name) {
    entries.emplace_back();
    listen_port_entry& e = entries.back();
    e.tls = tls;
    e.kind = kind;
    e.name = str(name);
    // open() can return true although listening failed, so the descriptor is checked as well. The
    // entry was added before the attempt and is taken off again, which leaves the list as it was.
    if (!e.listener.open(port, address) || e.listener.descriptor() < 0) {
        entries.pop_back();
        return false;
    }
    // Every listener's owner in the diagnostics, as the web ports' always was.
    descriptor_add(e.listener.descriptor(),
                   {.group = service_group::listener, .owner = "http_socket", .handler = serve_listener});
    return true;
}

void listen_ports_close() {
    // The table has to forget the descriptors first: clear() may close them, and the kernel gives
    // closed numbers out again.
    for (const listen_port_entry& e : entries) descriptor_remove(e.listener.descriptor());
    entries.clear();
}

void http_set_port2(const str& text, bool tls, connection_kind kind) {
    const tcp_port_setting& side = side_of(kind, tls);
    std::vector<ip_port> wanted;
    // A replacement of 0 or less leaves the wanted list empty, so the entries of this kind and
    // side are removed below and none are opened.
    if (side.replacement > 0)
        for (const str& item : listen_address_list(text)) wanted.push_back(parse_listen_address(item, tls, kind));
    // A port moved or closed by its setting is the routine other half of the
    // "Listening for" line its service gets: told at that line's level, once
    // for the port, however many addresses it was open on.
    std::vector<int> removed;
    for (auto it = entries.begin(); it != entries.end();) {
        bool listed = false;
        if (it->kind == kind && it->tls == tls) {
            // Compared with the address exactly as it was given to open(), which the listener
            // keeps unchanged.
            for (const ip_port& w : wanted)
                if (w.port == it->port() && w.adr == it->address()) listed = true;
        }
        if (it->kind != kind || it->tls != tls || listed) {
            ++it;
            continue;
        }
        if (std::find(removed.begin(), removed.end(), it->port()) == removed.end()) {
            removed.push_back(it->port());
            log_line(1, format_text("Removing TCP port %d", {format_arg_int(it->port())}));
        }
        // Done while the entry still exists, since erasing it may close the descriptor and free
        // its number for reuse.
        descriptor_remove(it->descriptor());
        it = entries.erase(it);
    }
    for (const ip_port& w : wanted) {
        bool present = false;
        for (const listen_port_entry& e : entries)
            if (e.kind == kind && e.tls == tls && e.port() == w.port && e.address() == w.adr) present = true;
        // Entries opened earlier in this loop count too, so an item listed twice is opened once. A
        // port that fails to open leaves no entry, and the next reconcile tries it again.
        if (present) continue;
        if (!listen_port_open(w.port, w.adr, kind, tls, side.name))
            log_line(0, format_text("Could not open TCP port %d", {format_arg_int(w.port)}));
    }
}

void http_set_port() {
    // The section covers every kind's ports, under the name it had for the web ports'.
    resource_scope scope("Set HTTP port");
    // The callback's name is registered once, however often the ports are reconciled.
    if (!reconcile_named) {
        reconcile_named = true;
        callback_function_register("http_set_port", callback_function_id(reconcile_fired));
    }
    tcp_ports_reconciling.emit();
    for (int k = 0; k < connection_kind_count; k++) {
        const registration& r = registrations()[k];
        if (!r.made) continue;
        if (r.settings.plain.setting >= 0)
            http_set_port2(setting_value(r.settings.plain.setting), false, connection_kind(k));
        if (r.settings.tls.setting >= 0)
            http_set_port2(setting_value(r.settings.tls.setting), true, connection_kind(k));
    }
    tcp_ports_reconciled.emit();
    // Armed at the end of each run, whether the timer or another caller started it, so the next
    // run follows 120 seconds later.
    reconcile_timer().start(control_timer_queue, usec_from_seconds(120), callback_argument(reconcile_fired));
}

void accept_pending_connection(listen_port_entry& entry) { tcp_connection_accept(entry.listener, entry.kind, entry.tls); }

int tcp_port_for(connection_kind kind, port_tls tls, const str& address) {
    for (const listen_port_entry& e : listen_ports()) {
        if (e.kind != kind) continue;
        // The address itself is not compared, just its length: a 4-byte address can get the port
        // of a listener bound to a different IPv4 address. An entry opened with an empty address
        // has length 0 and does not match it.
        if (e.listener.address().length() != address.length() || !tls_fits(tls, e.tls)) continue;
        return e.port();
    }
    return 0;
}
