/*
 * Keeps one TCP connection per hotel tenant and moves framed records over it. Bytes arrive through
 * link_ready, collect in the link's receive buffer, are cut into frames and go to the FIAS or UHLL
 * receiver by the link's type. Sending wraps a record in a frame and restarts the keep-alive
 * timer. A lost connection passes through pms_on_closed, whose timer leads back into
 * pms_connect_run. Socket and timer callbacks carry the tenant number and look the link up again,
 * because a settings change can erase it in between.
 */
#include "integrations/pms/pms_link.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "integrations/pms/fias_records.h"
#include "integrations/pms/pms_postings.h"
#include "integrations/pms/uhll_messages.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "rest/tenant_settings.h"
#include "script/js_room_natives.h"
#include "integrations/pms/pms_actions.h"
#include "storage/table.h"
#include "util/address.h"

std::map<int, pms_connection> pms_connections;

namespace {

constexpr unsigned char stx = 0x02, etx = 0x03;

// The tenant whose PMS records are being applied: a do-not-disturb change the
// PMS made itself is not posted back to it.
int applying_tenant = 0;

void bill_log(int tenant, int level, const str& text) { LOG_AT(log_bill, level, tenant, text); }

str hex_text(const str& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < bytes.length(); ++i) {
        out += digits[bytes.at(i) >> 4];
        out += digits[bytes.at(i) & 15];
    }
    return out;
}

// Runs while the descriptor is still open: once closed, its number can be given to another socket,
// and removing it then would hit that one. The -1 turns a second call into a no-op.
void unwatch(pms_connection& link) {
    if (link.registered_fd >= 0) descriptor_remove(link.registered_fd);
    link.registered_fd = -1;
}

// Write readiness is asked for only while connecting or with output queued; an idle connected
// socket is nearly always writable and would wake the loop without end.
uint8_t link_wants(int tenant) {
    pms_connection* link = pms_link_of(tenant);
    if (!link || !link->socket.is_open()) return wants_nothing;
    bool write = link->socket.is_connecting() || link->socket.has_pending_output();
    return write ? wants_read_write : wants_read;
}

int link_ready(int, int tenant, const descriptor_ready& ready) {
    pms_connection* link = pms_link_of(tenant);
    if (!link || !link->socket.is_open()) return 0;
    resource_scope scope("UHLL");
    if (link->socket.is_connecting()) {
        // Negative is a failed connect and starts the reconnect delay, zero is still in progress,
        // and a positive result falls through to flush what was queued meanwhile.
        int done = link->socket.finish_connect();
        if (done < 0) {
            pms_on_closed(*link);
            return 0;
        }
        if (done == 0) return 0;
    }
    if (ready.writable && link->socket.has_pending_output()) link->socket.send(str());
    if (!(ready.readable || ready.failed)) return 0;
    str bytes = link->socket.receive();
    // No bytes is not by itself a close; peer_closed decides that, and otherwise the link stays as
    // it is.
    if (bytes.empty()) {
        if (link->socket.peer_closed()) pms_on_closed(*link);
        return 0;
    }
    pms_on_input(*link, bytes);
    return 1;
}

void pms_reconnect_timer(int tenant) {
    resource_scope scope("UHLL reeconnect");
    if (pms_connection* link = pms_link_of(tenant)) link->reconnect();
}

// Sending arms this timer again, so a keep-alive goes out only after a full interval without a
// send.
void pms_refresh_timer(int tenant) {
    resource_scope scope("UHLL refresh");
    pms_connection* link = pms_link_of(tenant);
    if (!link) return;
    if (link->is_fias()) {
        str record = fias_stamped_record(tenant, str("LS"));
        bill_log(tenant, 8, format_text("PMS: Only for keep alive: Send %s", {format_arg_str(record)}));
        link->send_fias(record);
    } else {
        link->send_uhll(str("\r\n"));
    }
}

// Kept apart from the notify provider's signature so the account layer needs
// no link type.
void notify_dnd(int tenant, const str& room, const str& state) {
    pms_connection* link = pms_link_of(tenant);
    if (!link || tenant == applying_tenant) return;
    bill_log(tenant, 8, format_text("PMS: DND %s message sent from domain %s",
                                    {format_arg_str(state), format_arg_str(domain_name(tenant))}));
    pms_post_dnd(*link, room, state);
}

void script_check_in(int tenant, const str& name, const str& room) { pms_check_in(tenant, name, room); }
// The native gives one number, which serves as both extension and room.
void script_check_out(int tenant, const str& room) { pms_check_out(tenant, room, room); }
void script_move(int tenant, const str& old_room, const str& new_room, const str& name) {
    pms_room_change(tenant, old_room, new_room, name, str(), pms_move_kind::uhll);
}

}  // namespace

pms_connection* pms_link_of(int tenant) {
    // Tenant 0 stands for none and finds nothing. Map entries stay in place when others come or
    // go, so the pointer holds until its own tenant is disconnected.
    for (auto& entry : pms_connections)
        if (entry.second.tenant == tenant && tenant != 0) return &entry.second;
    return nullptr;
}

// For UHLL, the bytes 02 'A' 'B' 03 5A 02 'C' give start 1 and end 3, so the frame is "AB"; drop
// is 5, and 02 'C' waits for more input. If the check byte has not arrived yet, it turns up later
// in front of the next STX and is skipped there.
bool pms_take_frames(str& buffer, bool uhll, std::vector<str>& frames) {
    while (!buffer.empty()) {
        int start = -1, end = -1;
        for (int i = 0; i < buffer.length(); ++i) {
            int c = buffer.at(i);
            // A later STX restarts the frame, which discards an unfinished one before it.
            if (c == stx) start = i + 1;
            else if (c == etx && start >= 0) {
                end = i;
                break;
            }
        }
        if (end < 0) break;
        frames.push_back(buffer.substr(start, end - start));
        int drop = end + 1 + (uhll ? 1 : 0);
        buffer = drop >= buffer.length() ? str() : buffer.substr(drop);
    }
    // Only an incomplete tail is left here, so frames cut above are still returned along with a
    // true result. Exactly pms_receive_most bytes are kept, one more drops them.
    if (buffer.length() > pms_receive_most) {
        buffer.clear();
        return true;
    }
    return false;
}

void pms_connection::open(const str& link_address) {
    unwatch(*this);
    ip_port destination;
    destination.adr = ip_adr_from_text(hostport_host(link_address));
    destination.port = hostport_port(link_address).to_int();
    if (destination.adr.empty() || destination.port <= 0) {
        socket.release();
        bill_log(tenant, 4, format_text("PMS: Address %s is no address and port", {format_arg_str(link_address)}));
        return;
    }
    socket.connect(destination);
    int fd = socket.descriptor();
    // Without a live descriptor registered_fd stays -1 and no readiness callback is set up.
    if (!fd_is_valid(fd)) return;
    socket.set_keepalive(60, 10, 6);
    registered_fd = fd;
    descriptor_add(fd, {.group = service_group::hotel_connection,
                        .owner = "uhll",
                        .handler = link_ready,
                        .key = tenant,
                        .wants_now = link_wants});
}

void pms_connection::reconnect() { pms_connect_run(tenant, address, dmm, type); }

// One timer serves both duties with the same delay, 300 seconds for FIAS and 60 for UHLL; the flag
// only picks which function runs.
void pms_connection::arm_timer(bool reconnect_flag) {
    int64_t delay = usec_from_seconds(is_fias() ? 300 : 60);
    if (reconnect_flag) link_timer.start(control_timer_queue, delay, callback_argument(pms_reconnect_timer, tenant));
    else link_timer.start(control_timer_queue, delay, callback_argument(pms_refresh_timer, tenant));
}

void pms_connection::send_uhll(const str& message) {
    // Reconnecting works through the map, so the link is looked up again by a saved number before
    // it is used further.
    int id = tenant;
    if (!socket.is_open()) reconnect();
    pms_connection* self = pms_link_of(id);
    if (!self) return;
    self->arm_timer(false);
    // The check byte is the XOR of the message bytes and the ETX, without the STX. The keep-alive
    // 0D 0A gives 03 ^ 0D ^ 0A = 04, so the frame is 02 0D 0A 03 04.
    unsigned char check = etx;
    for (int i = 0; i < message.length(); ++i) check ^= static_cast<unsigned char>(message.at(i));
    str frame;
    frame += char(stx);
    frame += message;
    frame += char(etx);
    frame += char(check);
    bill_log(id, 8, format_text("PMS: Send %s", {format_arg_str(hex_text(message))}));
    self->socket.send(frame);
}

void pms_connection::send_fias(const str& record) {
    str frame;
    frame += char(stx);
    frame += record;
    frame += char(etx);
    bill_log(tenant, 8, format_text("PMS: Send %s", {format_arg_str(frame)}));
    if (socket.is_open()) {
        arm_timer(false);
        socket.send(frame);
        return;
    }
    // On a closed link the frame is queued behind a new connect; pending output makes link_wants
    // ask for write readiness, and link_ready then sends it.
    int id = tenant;
    reconnect();
    if (pms_connection* self = pms_link_of(id)) self->socket.queue_chunk(frame);
}

void pms_connect_run(int tenant, const str& address, const str& dmm, const str& type) {
    if (tenant == 0) return;
    pms_connection* link = pms_link_of(tenant);
    if (!link) {
        link = &pms_connections[tenant];
        link->tenant = tenant;
        bill_log(tenant, 8, format_text("PMS: Connecting to %s from domain %s",
                                        {format_arg_str(address), format_arg_str(domain_name(tenant))}));
    } else {
        bill_log(tenant, 8,
                 format_text("PMS: Connection found at domain %s. Reconnecting to %s from the same domain.",
                             {format_arg_str(domain_name(tenant)), format_arg_str(address)}));
    }
    // On a reconnect the arguments refer to these very fields, so each is assigned to itself.
    link->address = address;
    link->dmm = dmm;
    link->type = type;
    link->open(address);
}

void pms_disconnect_run(int tenant) {
    pms_connection* link = pms_link_of(tenant);
    if (!link) return;
    bill_log(tenant, 8, format_text("PMS: Disconnecting uhll connection from domain %s",
                                    {format_arg_str(domain_name(tenant))}));
    // Descriptor and timer are let go before the erase destroys the link; a pointer or reference
    // to it must not be used afterwards.
    unwatch(*link);
    link->socket.release();
    link->link_timer.cancel();
    pms_connections.erase(tenant);
}

void pms_on_input(pms_connection& link, const str& bytes) {
    // The tenant is copied and the frames sit in a local list, since handling one frame can
    // destroy the link the argument refers to.
    int tenant = link.tenant;
    link.receive_buffer += bytes;
    std::vector<str> frames;
    if (pms_take_frames(link.receive_buffer, !link.is_fias(), frames))
        bill_log(tenant, 4, format_text("PMS: More than %d bytes without a complete frame dropped",
                                        {format_arg_int(pms_receive_most)}));
    for (const str& frame : frames) {
        // A handler may remove the link (a settings change); look it up each time.
        pms_connection* self = pms_link_of(tenant);
        if (!self) return;
        // The earlier value is put back instead of zero, so nested input leaves the outer tenant's
        // mark intact.
        int outer = applying_tenant;
        applying_tenant = tenant;
        if (self->is_fias()) fias_receive(*self, frame);
        else uhll_receive(*self, frame);
        applying_tenant = outer;
    }
}

void pms_on_closed(pms_connection& link) {
    unwatch(link);
    link.socket.release();
    bill_log(link.tenant, 6, str("PMS: Connection closed"));
    // Arming for reconnect replaces a pending keep-alive. The link stays in the map with its
    // address, DMM and type, which the retry reads.
    link.arm_timer(true);
}

void pms_start_all() {
    for (int tenant : domains::rows.all_ids()) {
        str address = domains::rows.get(tenant, domains::uhll_adr);
        // An empty address marks a tenant without a PMS link.
        if (address.empty()) continue;
        pms_connect_run(tenant, address, domains::rows.get(tenant, domains::uhll_dmm), domains::rows.get(tenant, domains::uhll_type));
    }
}

void pms_start() {
    pms_connect.provide(pms_connect_run);
    pms_disconnect.provide(pms_disconnect_run);
    pms_notify_dnd.provide(notify_dnd);
    script_room_check_in.provide(script_check_in);
    script_room_check_out.provide(script_check_out);
    script_room_move.provide(script_move);
}
