/*
 * Answers TFTP requests on the ports named in a setting and moves files to and from clients in
 * 512-byte blocks. A request reaches tftp_on_listen_packet and may start a transfer with a socket
 * and port of its own; the client's later packets arrive there through transfer_ready. What is
 * sent comes from the tftp folder or, failing that, is generated for the device. An
 * acknowledgement brings out the next block, while timers repeat unanswered blocks and end stale
 * transfers. Timers know a transfer by its local port, not by a pointer, since it may be gone when
 * they run.
 */
#include "provisioning/tftp_server.h"
#include "config/columns/macs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/dhcp_monitor.h"
#include "net/interfaces.h"
#include "net/loop_pass.h"
#include "net/ip_port.h"
#include "net/network_services.h"
#include "net/udp_socket.h"
#include "provisioning/pnp_generation.h"
#include "provisioning/pnp_requests.h"
#include "provisioning/template_blocks.h"
#include "provisioning/template_expansion.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/text.h"
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// TFTP's standard block size. A block shorter than this, even an empty one, marks the end of a
// file in both directions.
constexpr int block_bytes = 512;
constexpr int64_t close_after_us = 60 * 1000000LL;
constexpr int64_t retransmit_after_us = 1000000LL;
// The first send counts too: a block goes out at about 0, 1, 2 and 3 seconds, and the fifth call
// of tftp_retransmit, at about 4 seconds, drops the transfer instead.
constexpr int sends_most = 4;
// A folder file is read this much at a time: one read for sixteen blocks
// instead of one for each, and no more held per transfer than a few blocks.
constexpr int read_ahead_bytes = 16 * block_bytes;

// One file on its way to or from one client. The list owns it, and erasing it there releases its
// socket, timers and file. A read transfer takes its bytes from descriptor or from remaining_text,
// as reads_file says; a write transfer collects them in received_data.
struct tftp_transfer {
    udp_socket socket;
    ip_port peer;
    bool reads_file = false;
    // Owned by the transfer once set; the destructor closes it.
    int descriptor = -1;
    std::unique_ptr<char[]> read_ahead;   // of a folder file: bytes read, not yet sent
    // The unsent bytes are read_ahead[ahead_from, ahead_to); equal values mean that none are held.
    int ahead_from = 0, ahead_to = 0;
    bool file_ended = false;
    // The part of a generated file that has not been put into a packet yet.
    str remaining_text;
    timer close_timer;
    timer retransmit_timer;
    // The whole DATA packet sent last, header included, kept so that a repeat is identical and
    // needs no second read of the source.
    str last_packet;
    int retries = 0;
    // The block now awaiting its ACK. It starts at 1 because ACK 0 belongs to write requests.
    uint16_t block_number = 1;
    // Set when a short block goes out, so that the ACK for it ends the transfer instead of asking
    // for more.
    bool last_block_sent = false;
    str file_name;
    bool write = false;
    str received_data;
    bool last_block_received = false;
    // Of a write transfer: the block acknowledged last, so that a repeated
    // block (its ACK was lost) is acknowledged again and not appended twice.
    uint16_t acknowledged = 0;

    // Copying is ruled out because two copies would close the same file and socket twice.
    tftp_transfer() = default;
    tftp_transfer(const tftp_transfer&) = delete;
    tftp_transfer& operator=(const tftp_transfer&) = delete;
    ~tftp_transfer() {
        if (reads_file && descriptor >= 0) ::close(descriptor);
        close_timer.cancel();
        retransmit_timer.cancel();
        // The table entry must go before the socket closes: the system may give a closed
        // descriptor's number to the next socket or file opened.
        descriptor_remove(socket.descriptor());
        socket.close();
    }
    void send_next_block();
    int fill_read_ahead();
    void send_ack(uint16_t block);
};

// Never destroyed: at exit the descriptor table and the timer queue they
// would leave may already be gone.
std::vector<std::unique_ptr<udp_socket>>& listen_sockets = *new std::vector<std::unique_ptr<udp_socket>>;
// The setting text the present listeners were opened for; tftp_set_port compares against it to
// leave unchanged ports alone.
str applied_text;
// In creation order; a transfer is found again by its socket's local port.
std::list<std::unique_ptr<tftp_transfer>>& transfers = *new std::list<std::unique_ptr<tftp_transfer>>;

void prov_line(int level, const str& text) { LOG_AT(log_prov, level, 0, text); }

// A line that a client's datagrams can cause with every transfer it starts:
// limited per site and the client's address.
void prov_line_limited(const log_limit_site& site, const ip_port& peer, int level, const str& text) {
    if (log_enabled(log_prov, level))
        log_limited_message(site, ip_adr_to_text(peer.adr, true), log_limit_system, log_prov, level, 0, text);
}

str peer_text(const ip_port& peer) { return peer.to_text(); }

// Null is a normal result here: the timer functions take it to mean that the transfer has ended,
// and do nothing.
tftp_transfer* transfer_by_port(int port) {
    for (auto& t : transfers)
        if (t->socket.local_port() == port) return t.get();
    return nullptr;
}

// Removal is deferred to no one: every caller returns right after it, and the
// loop leaves the transfers for the pass after one transfer packet.
void remove_transfer(const tftp_transfer* gone) {
    // Pointers are compared without being followed. Erasing runs the transfer's destructor and
    // invalidates the iterator, hence the return straight after it.
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->get() != gone) continue;
        transfers.erase(it);
        return;
    }
}

// Does the first send of a block as well as the repeats: send_next_block sets retries to 0 and
// calls this, then the timer calls it each second until an ACK brings a new block or the count
// runs out.
void tftp_retransmit(int port) {
    resource_scope scope("TFTP retransmit");
    tftp_transfer* t = transfer_by_port(port);
    if (!t) return;
    if (++t->retries > sends_most) {
        static const log_limit_site site{};
        prov_line_limited(site, t->peer, 3,
                          format_text("TFTP: Retransmit timeout on %s", {format_arg_str(peer_text(t->peer))}));
        // The peer's address was needed for the log line above, so the removal comes last; t is
        // dangling from here on.
        remove_transfer(t);
        return;
    }
    t->socket.send_to(t->last_packet, t->peer);
    t->retransmit_timer.start(control_timer_queue, retransmit_after_us, callback_argument(tftp_retransmit, port));
}

void tftp_close_port(int port) {
    resource_scope scope("Close TFTP port");
    tftp_transfer* t = transfer_by_port(port);
    if (!t) return;
    prov_line(7, format_text("Close TFTP port %d", {format_arg_int(port)}));
    remove_transfer(t);
}

// The bytes of the next block at read_ahead + ahead_from, a whole block unless
// the file ends (or cannot be read) sooner; returns how many there are.
int tftp_transfer::fill_read_ahead() {
    // Bytes left from earlier reads. After a first read of 700 bytes, one block takes 512 and
    // leaves 188 held, too few for the next block.
    int held = ahead_to - ahead_from;
    if (held >= block_bytes || file_ended || descriptor < 0) return held < block_bytes ? held : block_bytes;
    if (!read_ahead) read_ahead = std::make_unique<char[]>(size_t(read_ahead_bytes));
    // Moves the rest to the front so that the read below has the remaining buffer behind it, 8004
    // bytes in the 188-byte case. The ranges may overlap, which memmove allows and memcpy does
    // not.
    if (held > 0) memmove(read_ahead.get(), read_ahead.get() + ahead_from, size_t(held));
    ahead_from = 0;
    ahead_to = held;
    // A read may return less than asked before the end: only none at all ends the file.
    while (ahead_to < block_bytes) {
        ssize_t n = ::read(descriptor, read_ahead.get() + ahead_to, size_t(read_ahead_bytes - ahead_to));
        if (n <= 0) {
            file_ended = true;
            break;
        }
        ahead_to += int(n);
    }
    held = ahead_to - ahead_from;
    // For a file of exactly 1024 bytes the third call finds nothing to read and returns 0, which
    // gives the empty block that tells the client the file is complete.
    return held < block_bytes ? held : block_bytes;
}

// Builds the packet for block_number, notes whether it is the last and sends it. on_ack must have
// moved block_number on beforehand, except for the first block.
void tftp_transfer::send_next_block() {
    // Opcode 3 is DATA, followed by the block number with its high byte first: block 258 becomes
    // the bytes 1 and 2.
    last_packet = str(char(0), char(3), char(block_number >> 8), char(block_number & 0xff));
    int length = 0;
    if (reads_file) {
        length = fill_read_ahead();
        last_packet.append(read_ahead ? read_ahead.get() + ahead_from : nullptr, length);
        // The bytes count as used once they are in last_packet; a repeat is sent from there and
        // does not touch the read-ahead.
        ahead_from += length;
    } else {
        str data = remaining_text.left(block_bytes);
        remaining_text = remaining_text.substr(data.length());
        length = data.length();
        last_packet += data;
    }
    last_block_sent = length < block_bytes;
    int port = socket.local_port();
    close_timer.start(control_timer_queue, close_after_us, callback_argument(tftp_close_port, port));
    // Must be reset before the call below, which counts this send as the first. With the count at
    // 1 that call cannot remove the transfer, so callers may still use it afterwards.
    retries = 0;
    tftp_retransmit(port);
}

// Opcode 4 is ACK. It is not repeated by a timer: if it is lost, the client sends its block again
// and on_data answers once more.
void tftp_transfer::send_ack(uint16_t block) {
    socket.send_to(str(char(0), char(4), char(block >> 8), char(block & 0xff)), peer);
}

// Opcode 5 is ERROR: a two-byte code, of which the high byte is fixed at 0, then the text and a
// closing NUL. It is sent once, as TFTP errors are not acknowledged.
void tftp_send_error(udp_socket& socket, int code, const str& text, const ip_port& peer) {
    str packet(char(0), char(5), char(0), char(code));
    packet += text;
    packet += char(0);
    socket.send_to(packet, peer);
}

// Counts by address without the port, reads and writes alike, so a client cannot get round the
// limit by changing its source port.
int transfers_from(const str& address) {
    int n = 0;
    for (auto& t : transfers)
        if (t->peer.adr == address) n++;
    return n;
}

// Declared ahead because open_transfer_socket registers it as the handler, while its body needs
// functions defined further down.
int transfer_ready(int fd, int, const descriptor_ready& ready);

// Binds the new transfer's socket; false (the transfer stays, without a
// socket, until its close timer) when the socket layer refused.
bool open_transfer_socket(tftp_transfer& t, const str& address) {
    // Port 0 lets the system choose a free port, which then identifies the transfer to the timers.
    bool opened = t.socket.open(str("Random TFTP port"), 0, address, true, true);
    if (opened) {
        prov_line(7, format_text("Open TFTP port %d", {format_arg_int(t.socket.local_port())}));
        descriptor_add(t.socket.descriptor(),
                       {.group = service_group::tftp_transfer, .owner = "tftp_transfer", .handler = transfer_ready});
    }
    return opened;
}

// The returned reference stays valid while the list grows, since the list holds pointers to the
// transfers. The caller has to open the socket and remove the transfer if that fails.
tftp_transfer& new_transfer(const ip_port& peer, const str& file_name) {
    transfers.push_back(std::make_unique<tftp_transfer>());
    tftp_transfer& t = *transfers.back();
    t.peer = peer;
    t.file_name = file_name;
    return t;
}

void start_transfer(tftp_transfer& t) {
    // The socket must be of the peer's address family: sixteen zero bytes are IPv6's unspecified
    // address, used when the peer's address has 16 bytes.
    str any = t.peer.adr.length() == 16 ? str(char(0), 16) : str();
    // A transfer without a socket has no port for its timers: its caller
    // removes it at once instead of leaving it to a close timer.
    if (!open_transfer_socket(t, any)) return;
    t.close_timer.start(control_timer_queue, close_after_us, callback_argument(tftp_close_port, t.socket.local_port()));
    t.send_next_block();
}

void tftp_start_text_transfer(const str& text, const ip_port& peer, const str& file_name) {
    tftp_transfer& t = new_transfer(peer, file_name);
    t.remaining_text = text;
    start_transfer(t);
    // The open socket is the sign that start_transfer succeeded, as it returns nothing.
    if (!t.socket.is_open()) remove_transfer(&t);
}

// Takes over the descriptor: if no socket can be opened, removing the transfer closes the file
// too, so the caller must not close it.
void tftp_start_file_transfer(int descriptor, const ip_port& peer, const str& file_name) {
    tftp_transfer& t = new_transfer(peer, file_name);
    t.reads_file = true;
    t.descriptor = descriptor;
    start_transfer(t);
    if (!t.socket.is_open()) remove_transfer(&t);
}

// True means that the folder has the file and the request is dealt with. False is no refusal:
// tftp_read_request then tries to generate the file.
bool tftp_open_folder_file(const str& file_name, const ip_port& peer) {
    if (!is_safe_file_name(file_name)) return false;
    str path = str("tftp/") + file_name;
    int fd = ::open(std::string(path.data(), size_t(path.length())).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A folder below "tftp/" opens too, but holds no bytes to send.
    struct stat st;
    // No transfer owns the descriptor yet, so it has to be closed here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    tftp_start_file_transfer(fd, peer, file_name);
    prov_line(8, format_text("TFTP: %s found in the TFTP folder", {format_arg_str(file_name)}));
    return true;
}

// A client that gets no quick answer repeats its request from the same port. Such a repeat is
// recognised here, and the running transfer's own retransmission serves it.
bool same_request(const tftp_transfer& t, const ip_port& peer, const str& file_name) {
    return !t.write && t.peer.adr == peer.adr && t.peer.port == peer.port && t.file_name == file_name;
}

bool too_many_from(const ip_port& source) {
    // Tested before the new transfer is added, so an address can reach the limit exactly but not
    // pass it.
    if (transfers_from(source.adr) < tftp_transfers_per_address_most) return false;
    static const log_limit_site site{};
    prov_line_limited(site, source, 5,
                      format_text("TFTP: Too many transfers from %s, dropping request",
                                  {format_arg_str(ip_adr_to_text(source.adr, false))}));
    return true;
}

// A name that is not text cannot be a phone's file: refused with RFC 1350's
// access violation before it reaches the folder, a script or a log line.
bool refused_name(udp_socket& listener, const str& name, const ip_port& source) {
    if (is_printable_line(name)) return false;
    // Sent from the listening socket, because no transfer exists at this point.
    tftp_send_error(listener, 2, str("Access violation"), source);
    static const log_limit_site site{};
    prov_line_limited(site, source, 5,
                      format_text("TFTP: Refused the name \"%s\" from %s: it is not text",
                                  {format_arg_str(name), format_arg_str(peer_text(source))}));
    return true;
}

void tftp_read_request(udp_socket& listener, const str& packet, const ip_port& source) {
    // The name starts after the two opcode bytes. Leading slashes go, so that "/a.cfg" and "a.cfg"
    // are the same file. The mode and options behind the name are not read, which is why blocks
    // stay at 512 bytes.
    str name = str_until_nul(packet.substr(2)).trim_left('/').trim_left('\\');
    if (refused_name(listener, name, source)) return;
    // Repeats are sorted out before the limit is checked; otherwise a client at its limit would
    // have its repeats logged as too many transfers.
    for (auto& t : transfers) {
        if (!same_request(*t, source, name)) continue;
        prov_line(7, format_text("TFTP: Message repetition, dropping read request for %s", {format_arg_str(name)}));
        return;
    }
    if (too_many_from(source)) return;
    prov_line(8, format_text("TFTP: Request for %s from %s", {format_arg_str(name), format_arg_str(peer_text(source))}));
    // A file in the folder takes precedence over a generated one of the same name.
    if (tftp_open_folder_file(name, source)) return;
    str content;
    if (!tftp_generate_file(name, str(), source, content)) {
        tftp_send_error(listener, 1, str("File Not Found"), source);
        return;
    }
    tftp_start_text_transfer(content, source, name);
}

void tftp_write_request(udp_socket& listener, const str& packet, const ip_port& source) {
    str name = str_until_nul(packet.substr(2));
    if (refused_name(listener, name, source)) return;
    if (too_many_from(source)) return;
    tftp_transfer& t = new_transfer(source, name);
    t.write = true;
    if (!open_transfer_socket(t, listener.local_address().adr)) {
        remove_transfer(&t);
        return;
    }
    // This timer also ends a finished upload: on_data keeps the transfer after the last block, so
    // that a client that missed the final ACK can be answered again.
    t.close_timer.start(control_timer_queue, close_after_us, callback_argument(tftp_close_port, t.socket.local_port()));
    // ACK 0 accepts the upload. It leaves from the new socket, which tells the client the port to
    // send its data to.
    t.send_ack(0);
}

void on_ack(tftp_transfer& t, uint16_t block) {
    // Only the ACK of the outstanding block counts. If block 5 went out twice and both copies are
    // acknowledged, the first ACK brings out block 6 and the second is ignored, so later blocks
    // are not doubled.
    if (t.write || block != t.block_number) return;
    if (t.last_block_sent) {
        prov_line(8, str("TFTP: Transfer finished successfully"));
        remove_transfer(&t);
        return;
    }
    // Wraps from 65535 to 0, so a file of more than 65535 blocks, about 32 MB, continues as long
    // as the client wraps too.
    t.block_number = uint16_t(t.block_number + 1);
    t.send_next_block();
}

void on_data(tftp_transfer& t, uint16_t block, const str& payload) {
    if (!t.write) return;
    // Checked before the test for the next block, so that a repeated last block is still
    // acknowledged after last_block_received is set.
    if (block == t.acknowledged) {
        t.send_ack(block);
        return;
    }
    // Blocks must come in order. The cast makes 0 the successor of 65535; without it the sum would
    // be 65536 and match no block.
    if (block != uint16_t(t.acknowledged + 1) || t.last_block_received) return;
    // With the setting off the client still gets its ACKs to the end, but the data is neither
    // collected nor written.
    bool keep = setting_value(setting_tftp_write) == "true";
    if (keep) {
        // Tested before appending, so that the memory held for one upload stays within
        // tftp_write_most; a file of exactly that size still passes.
        if (t.received_data.length() + payload.length() > tftp_write_most) {
            tftp_send_error(t.socket, 3, str("Disk full or allocation exceeded"), t.peer);
            static const log_limit_site site{};
            prov_line_limited(site, t.peer, 5,
                              format_text("TFTP: %s exceeds %d bytes, transfer ended",
                                          {format_arg_str(t.file_name), format_arg_int(tftp_write_most)}));
            remove_transfer(&t);
            return;
        }
        t.received_data += payload;
    }
    t.acknowledged = block;
    if (payload.length() < block_bytes) {
        if (log_enabled(log_prov, 6))
            log_message(log_prov, 6, 0, format_text("TFTP: Receive %s:", {format_arg_str(t.file_name)}),
                        t.received_data);
        t.last_block_received = true;
        // Written in one go after the last block, so an upload that breaks off leaves no partial
        // file in the folder.
        if (keep && is_safe_file_name(t.file_name)) write_file(t.received_data, str("tftp/") + t.file_name);
    }
    t.send_ack(block);
}

void on_error(tftp_transfer& t, const str& packet) {
    int code = (packet.at(2) << 8) | packet.at(3);
    str text = packet.substr(4);
    // The message normally ends in a NUL, which is cut off for the log line.
    if (!text.empty() && text.at(text.length() - 1) == 0) text = text.left(text.length() - 1);
    static const log_limit_site site{};
    prov_line_limited(site, t.peer, code == 0 ? 9 : 5,
                      format_text("TFTP: Received error %d: %s", {format_arg_int(code), format_arg_str(text)}));
    // An ERROR ends the transfer at once and gets no answer.
    remove_transfer(&t);
}

void tftp_on_transfer_packet(tftp_transfer& t, const str& packet, const ip_port& source) {
    resource_scope scope("TFTP", packet);
    // Four bytes hold the opcode and the block number or error code, so the handlers below can
    // read those and take the rest from byte 4 without checking again.
    if (packet.length() < 4 || packet.at(0) != 0) return;
    // Address and port must both match the client that began the transfer; another sender's packet
    // can neither move it on nor end it.
    if (source.adr != t.peer.adr || source.port != t.peer.port) return;
    uint16_t block = uint16_t((packet.at(2) << 8) | packet.at(3));
    switch (packet.at(1)) {
        case 4: on_ack(t, block); break;
        case 3: on_data(t, block, packet.substr(4)); break;
        case 5: on_error(t, packet); break;
        default: break;
    }
}

// Finds the transfer by descriptor and handles one datagram per call. The result is 1 if a packet
// was passed on and 0 if nothing was done.
int transfer_ready(int fd, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    for (auto& t : transfers) {
        if (t->socket.descriptor() != fd) continue;
        str data;
        ip_port source;
        if (!t->socket.receive(data, source) || source.adr.empty()) return 0;
        if (!access_list_allowed(source, access_list_id::services)) return 0;
        resource_event_count("tftp");
        tftp_on_transfer_packet(*t, data, source);
        // Handling the packet may have erased this list element, so the loop must not go on to the
        // next one.
        return 1;
    }
    return 0;
}

int listen_ready(int fd, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    for (size_t i = 0; i < listen_sockets.size(); i++) {
        if (listen_sockets[i]->descriptor() != fd) continue;
        str data;
        ip_port source;
        if (!listen_sockets[i]->receive(data, source) || source.adr.empty()) return 0;
        // The access list is asked before the packet is counted or parsed; a denied sender gets no
        // reply.
        if (!access_list_allowed(source, access_list_id::services)) return 0;
        resource_event_count("tftp");
        tftp_on_listen_packet(int(i), data, source);
        return 1;
    }
    return 0;
}

// A port that is none is reported under the setting's name and 69 taken.
bool open_listener(const str& port_text, const str& address) {
    int port = setting_port(setting_ip_tftp_port, port_text, 69);
    auto s = std::make_unique<udp_socket>();
    // On failure the unique_ptr discards the socket and nothing has been registered, so the other
    // entries of the setting can still be opened.
    if (!s->open(str("TFTP"), port, address, true, true) || s->descriptor() < 0) {
        LOG_AT(log_general, 0, 0, format_text("Could not open UDP port %d for TFTP", {format_arg_int(port)}));
        return false;
    }
    descriptor_add(s->descriptor(),
                   {.group = service_group::tftp_request, .owner = "tftp_port", .handler = listen_ready});
    listen_sockets.push_back(std::move(s));
    return true;
}

}  // namespace

str str_until_nul(const str& text) {
    // Without a NUL the result is empty, not the whole text, so an unterminated name does not
    // count as a name. From "a.cfg", NUL, "octet", NUL it returns "a.cfg".
    int end = text.find(char(0));
    return end < 0 ? str() : text.left(end);
}

namespace {

// A phone family with a plug-and-play definition gets the file HTTP serves it,
// under HTTP's rule for an extension's account: TFTP carries no credentials,
// so only while the device's pairing window is open.
bool tftp_pnp_file(const str& file_name, const ip_port& source, const str& vendor, const str& model, const str& mac,
                   str& content) {
    str device = mac.to_upper();
    // Row 0 stands for a device that is not in the table; its tenant is then 0 for the lookup
    // below.
    int row = device.empty() ? 0 : macs::rows.find(macs::adr, device);
    int tenant = row > 0 ? macs::rows.get(row, macs::domain).to_int() : 0;
    // A TFTP request has no user agent, so one is put together from the vendor and model learned
    // for the device, as "vendor model".
    str user_agent = model.empty() ? vendor : vendor + str(" ") + model;
    request_parameters p;
    pnp_lookup found;
    if (!pnp_find_definition(tenant, file_name, str("tftp"), user_agent, found, p)) return false;
    // An address found by the definition lookup replaces the learned one. Row and tenant are
    // therefore looked up again, and the earlier tenant stays if the device has no row.
    if (!found.mac.empty()) device = found.mac;
    if (device.empty() || device == "000000000000") return false;
    row = macs::rows.find(macs::adr, device);
    tenant = row > 0 ? macs::rows.get(row, macs::domain).to_int() : tenant;
    std::vector<int> accounts = device_accounts_for_request(tenant, device, source, 0, 0, str());
    // Without accounts the file is still made when the definition needs no credentials; the "auth"
    // parameter then says "false".
    if (accounts.empty() && found.credentials_needed) return false;
    p[str("ip")] = source.adr;
    p[str("mac")] = device;
    p[str("macauth")] = str("false");
    if (row > 0)
        for (column c : {macs::vendor, macs::model, macs::version}) p[str(c.text)] = macs::rows.get(row, c);
    p[str("user-agent")] = user_agent;
    p[str("match")] = found.captured;
    p[str("filename")] = file_name;
    p[str("content-type")] = str("text/plain");
    p[str("auth")] = str(accounts.empty() ? "false" : "true");
    p[str("https")] = str("false");
    p[str("http")] = str("false");
    // The user column may hold several words separated by spaces; the first one gives the account.
    int account = row > 0 ? macs::rows.get(row, macs::user).word(0, str(" ")).to_int() : 0;
    content = pnp_generate_file(tenant, account, accounts, found.definition, p);
    // Empty output counts as no file, so the client gets "File Not Found" and not an empty
    // transfer.
    if (content.empty()) return false;
    prov_line(8, format_text("TFTP: %s based on template %s is sent to %s",
                             {format_arg_str(file_name), format_arg_str(found.definition),
                              format_arg_str(peer_text(source))}));
    return true;
}

}  // namespace

bool tftp_generate_file(const str& file_name, const str& user, const ip_port& source, str& content) {
    str vendor, model, version, mac, response, encoding;
    mac_lease_learn_tftp(file_name, user, source.adr, vendor, model, version, mac, response, encoding);
    // With no response to expand, a known vendor leads to the plug-and-play definitions; with
    // neither, the result is false and the caller reports the file as missing.
    if (response.empty()) return !vendor.empty() && tftp_pnp_file(file_name, source, vendor, model, mac, content);
    request_parameters parameters;
    // The table lookup and the template both get the upper-case form, as in tftp_pnp_file.
    mac = mac.to_upper();
    if (!mac.empty() && mac != "000000000000") {
        parameters[str("mac")] = mac;
        int row = macs::rows.find(macs::adr, mac);
        str rps = row > 0 ? macs::rows.get(row, macs::rps) : str();
        if (!rps.empty()) parameters[str("rps")] = rps;
    }
    parameters[str("ip")] = source.adr;
    // Filled during expansion with the places of secrets in content. They serve to mask the logged
    // copy; the client receives the text unmasked.
    secret_positions secrets;
    content = expand_provisioning_template(0, response, file_name, encoding, std::vector<int>(), parameters, 0, secrets);
    if (log_enabled(log_prov, 8))
        log_message(log_prov, 8, 0,
                    format_text("TFTP: Generated %s for %s", {format_arg_str(file_name), format_arg_str(mac)}),
                    mask_secret_ranges(content, secrets));
    return true;
}

void tftp_on_listen_packet(int listen_index, const str& packet, const ip_port& source) {
    resource_scope scope("TFTP", packet);
    if (listen_index < 0 || size_t(listen_index) >= listen_sockets.size()) return;
    if (packet.length() < 2 || packet.at(0) != 0) return;
    udp_socket& listener = *listen_sockets[size_t(listen_index)];
    // Opcode 1 is a read request and 2 a write request; anything else on a listening port is
    // ignored without a reply.
    if (packet.at(1) == 1) tftp_read_request(listener, packet, source);
    else if (packet.at(1) == 2) tftp_write_request(listener, packet, source);
}

// Opens the listeners the setting asks for. It can be called repeatedly: unchanged text returns
// early and leaves running transfers alone, while changed text closes all ports and ends all
// transfers first.
void tftp_set_port() {
    static bool named = false;
    if (!named) {
        named = true;
        callback_function_register("tftp_retransmit", callback_function_id(&tftp_retransmit));
        callback_function_register("tftp_close_port", callback_function_id(&tftp_close_port));
    }
    str text = setting_value(setting_ip_tftp_port);
    if (text == applied_text) return;
    tftp_close_ports();
    // Has to follow tftp_close_ports, which clears it.
    applied_text = text;
    for (const str& entry : str_split(text, ' ', -1)) {
        if (entry.empty()) continue;
        // An entry such as "address:6969" is opened on that address alone, while a plain "69" is
        // opened once for each IP version in use.
        if (entry.contains(':') && !entry.is_integer()) {
            open_listener(hostport_port(entry), ip_adr_from_text(hostport_host(entry)));
            continue;
        }
        if (net_ipv4_in_use()) open_listener(entry, str());
        if (net_ipv6_in_use()) open_listener(entry, str(char(0), 16));
    }
}

void tftp_close_ports() {
    // Each descriptor leaves the table while its socket still exists; clearing the list then
    // destroys the sockets. Transfers do the same in their destructor.
    for (auto& s : listen_sockets) descriptor_remove(s->descriptor());
    listen_sockets.clear();
    // Forgetting the text lets a later tftp_set_port open the same ports again; otherwise it would
    // find the setting unchanged and return.
    applied_text = str();
    transfers.clear();
}

// Includes finished uploads that are waiting for their close timer.
int tftp_transfer_count() { return int(transfers.size()); }

// An index outside the list gives 0, so a caller can count up until it sees 0.
int tftp_listen_port(int index) {
    return index >= 0 && size_t(index) < listen_sockets.size() ? listen_sockets[size_t(index)]->local_port() : 0;
}
