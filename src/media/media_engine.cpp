#include "media/media_engine.h"
#include "media/rtp_send_batch.h"
#include "media/media_sources.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/profile.h"
#include "core/timer.h"
#include "media/rtp_send.h"
#include "core/tlv.h"
#include "media/media_commands.h"
#include "media/media_event_handlers.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "net/descriptor_table.h"
#include "net/readiness_set.h"
#include "net/udp_socket.h"
#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int event_read = -1;
int event_write = -1;
int command_read = -1;
int command_write = -1;
str command_pending;      // control thread
str event_pending;        // RTP thread
str event_received;       // control thread: bytes not yet forming an item

constexpr int pipe_chunk = 65536;
std::atomic<int> media_timers{0};
// Bytes the RTP thread dropped after a failed write of the event pipe; the
// control thread reports them.
std::atomic<long> event_bytes_dropped{0};
// Once the server loop runs, the commands of one of its passes leave in one
// write before its wait, and the events of one media pass in one write at its
// end: each thread wakes the other once per pass, not once per message. A
// batch that has grown to a pipe's worth goes at once.
bool command_batching = false;   // control thread
bool event_batching = false;     // RTP thread
constexpr int batch_most = 65536;

// The loop's state.
bool loop_started = false;
timer tick_timer;
usec_time previous_wait_end;
int64_t busy_total = 0;
int64_t idle_total = 0;
int32_t smoothed_load = 0;
int32_t reported_load = 0;
std::vector<udp_socket> multicast4;
std::vector<udp_socket> multicast6;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The writing algorithm of both pipes: one write() of everything pending. A
// full pipe keeps every byte; a failed write (or one that took nothing) drops
// them, and the caller gets their count; a partial write keeps the rest.
long pipe_write(int fd, str& pending, const str& message) {
    pending += message;
    if (pending.empty() || fd < 0) return 0;
    ssize_t n = write(fd, pending.data(), size_t(pending.length()));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n == pending.length()) {
        pending.clear();
        return 0;
    }
    if (n <= 0) {
        long dropped = pending.length();
        pending.clear();
        return dropped;
    }
    pending = pending.substr(int(n));
    return 0;
}

str pipe_read(int fd) {
    if (fd < 0) return str();
    str chunk;
    char* room = chunk.writable(pipe_chunk);
    ssize_t n;
    do {
        n = read(fd, room, pipe_chunk);
    } while (n < 0 && errno == EINTR);
    return chunk.left(n > 0 ? int(n) : 0);
}

// The server loop's handlers of the two pipe ends on the control thread. A
// readable event pipe counts as one handled item, however many events it held.
int event_pipe_ready(int, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    event_received += read_event_pipe();
    dispatch_media_events(event_received);
    return 1;
}

int command_pipe_ready(int, int, const descriptor_ready& ready) {
    if (ready.writable && command_pipe_pending()) flush_command_pipe();
    return 0;
}

uint8_t command_pipe_wants(int) { return command_pipe_pending() ? wants_write : wants_nothing; }

void pipes_unregister() {
    descriptor_remove(event_read);
    descriptor_remove(command_write);
}

int scope_id(int& id, const char* part) {
    if (id < 0) profile_counter_register(id, str("run_quilmsv_rtp"), str(part));
    return id;
}

// The RTP thread's readiness set. Port sockets are entered when a port adopts
// them and leave the kernel's set when closed; each entry's token names its
// kind and, for a port socket, the descriptor and the serial of its entry, so a
// report about a descriptor closed and reused since is recognised as stale.
readiness_set media_set;
enum media_token_kind : uint64_t { token_command = 1, token_event = 2, token_port = 3, token_other = 4 };
constexpr unsigned token_kind_shift = 56;
constexpr unsigned token_serial_shift = 24;
constexpr uint64_t token_fd_mask = (uint64_t(1) << token_serial_shift) - 1;
uint64_t make_token(media_token_kind kind, uint32_t serial, int fd) {
    return (uint64_t(kind) << token_kind_shift) | (uint64_t(serial) << token_serial_shift) | (uint64_t(fd) & token_fd_mask);
}
struct port_watch {
    uint32_t serial = 0;
    int index = -1;
    // The slot that held the descriptor when last served: a socket keeps its
    // slot, so the port's sockets are searched only when that guess fails.
    int slot = -1;
    uint32_t served_pass = 0;   // the serving pass that last read the socket
    bool read_full = false;     // the last read took every datagram it asked for
};
std::vector<port_watch> port_watches;   // by descriptor
uint32_t next_watch_serial = 1;
int watched_command_fd = -1;
int watched_event_fd = -1;
bool event_write_watched = false;
// The multicast and music-on-hold sockets: few, compared each pass.
std::vector<int> other_fds;
std::vector<int> other_fds_now;

// Datagrams read from one socket per report; the rest stay for the next one.
constexpr int datagrams_per_ready = 8;
// Passes whose wait reported something. A socket takes one datagram per
// report, the usual case at packet rates, since asking the kernel for more
// costs it a second receive that finds nothing. It takes up to
// datagrams_per_ready when it may have more waiting: its last read took all it
// asked for, or it was read in the pass before. What a read leaves is
// reported again by the next wait, which among many ready sockets may be a
// pass or two later: a socket behind its packets catches up by the batches.
uint32_t serving_pass = 0;

struct receive_target {
    rtp_port* port;
    int slot;
    int fd;
};

// One datagram of a port socket: the local address learned, then the port's
// handler of that socket. False once the socket has gone from the slot.
bool port_datagram(void* context, const str& data, const ip_port& source, const ip_port& local, usec_time arrival) {
    auto& t = *static_cast<receive_target*>(context);
    rtp_port& port = *t.port;
    udp_socket* held = port.find_socket(t.slot);
    if (!held || held->descriptor() != t.fd) return false;
    if (t.slot < t38_4 && !local.adr.empty()) port.local_address(t.slot).adr = local.adr;
    if (port.capture_on && t.slot < t38_4) {
        bool rtp = t.slot == audio_rtp4 || t.slot == audio_rtp6 || t.slot == video_rtp4 || t.slot == video_rtp6;
        port.capture_packet(1, rtp ? rtp_capture_form(data, port.capture_payload) : data, source,
                            port.local_address(t.slot), arrival);
    }
    switch (t.slot) {
    case audio_rtp4:
    case audio_rtp6: on_rtp(port, data, source, arrival); break;
    case audio_rtcp4:
    case audio_rtcp6: receive_rtcp(port, data, source, local, arrival); break;
    case video_rtp4:
    case video_rtp6: on_video_rtp(port, data, source, local, arrival); break;
    case video_rtcp4:
    case video_rtcp6: receive_video_rtcp(port, data, source, local, arrival); break;
    default: port.receive_t38(data, source, local, arrival); break;
    }
    held = port.find_socket(t.slot);
    return held && held->descriptor() == t.fd;
}

// A readiness report of a port socket: served only while the entry it names is
// the descriptor's current one and the port still holds the descriptor.
void receive_on_port_socket(uint64_t token) {
    int fd = int(token & token_fd_mask);
    uint32_t serial = uint32_t(token >> token_serial_shift);
    if (size_t(fd) >= port_watches.size() || port_watches[size_t(fd)].serial != serial) return;
    port_watch& watch = port_watches[size_t(fd)];
    rtp_port* port = media_ports.at(watch.index);
    if (!port) return;
    // The walk must not make a group the port does not have.
    auto holds = [&](int s) {
        udp_socket* held = port->find_socket(s);
        return held && held->descriptor() == fd ? held : nullptr;
    };
    int slot = watch.slot;
    udp_socket* held = slot < 0 ? nullptr : holds(slot);
    if (!held) {
        slot = 0;
        while (slot < media_socket_count && !(held = holds(slot))) slot++;
        if (slot == media_socket_count) return;
        watch.slot = slot;
    }
    int most = watch.read_full || watch.served_pass + 1 == serving_pass ? datagrams_per_ready : 1;
    watch.served_pass = serving_pass;
    receive_target target{port, slot, fd};
    int read = held->receive_some_with_info(most, port_datagram, &target);
    // The watch may have been given to another descriptor's entry meanwhile
    // (a command closed the port's socket): then its state starts afresh.
    if (size_t(fd) < port_watches.size() && port_watches[size_t(fd)].serial == serial)
        port_watches[size_t(fd)].read_full = read >= most;
}

void drain_multicast(int fd, std::vector<udp_socket>& sockets) {
    static char buffer[65536];
    for (udp_socket& s : sockets) {
        if (!s.is_open() || s.descriptor() != fd) continue;
        str data;
        ip_port source;
        s.receive_into(data, source, buffer, int(sizeof buffer));
    }
}

// The pipe ends and the few other sockets the set holds, brought up to date
// before each wait (the pipes are made again by tests, the other sockets come
// and go with their owners).
void refresh_media_set() {
    if (watched_command_fd != command_read) {
        if (watched_command_fd >= 0) media_set.forget(watched_command_fd);
        watched_command_fd = command_read;
        media_set.watch(command_read, 1, make_token(token_command, 0, 0));
    }
    bool want_event_write = event_pipe_pending();
    if (watched_event_fd != event_write || want_event_write != event_write_watched) {
        if (watched_event_fd >= 0 && watched_event_fd != event_write) media_set.forget(watched_event_fd);
        watched_event_fd = event_write;
        event_write_watched = want_event_write;
        media_set.watch(event_write, want_event_write ? 2 : 0, make_token(token_event, 0, 0));
    }
    other_fds_now.clear();
    for (udp_socket& s : multicast4)
        if (s.is_open()) other_fds_now.push_back(s.descriptor());
    for (udp_socket& s : multicast6)
        if (s.is_open()) other_fds_now.push_back(s.descriptor());
    moh_rtp_descriptors(other_fds_now);
    if (other_fds_now == other_fds) return;
    for (int fd : other_fds)
        if (std::find(other_fds_now.begin(), other_fds_now.end(), fd) == other_fds_now.end()) media_set.forget(fd);
    for (int fd : other_fds_now) media_set.watch(fd, 1, make_token(token_other, 0, fd));
    other_fds.swap(other_fds_now);
}

void serve_other(int fd, usec_time wait_end) {
    if (std::find(other_fds.begin(), other_fds.end(), fd) == other_fds.end()) return;
    drain_multicast(fd, multicast4);
    drain_multicast(fd, multicast6);
    std::vector<int> moh_fds;
    moh_rtp_descriptors(moh_fds);
    if (std::find(moh_fds.begin(), moh_fds.end(), fd) != moh_fds.end()) moh_rtp_receive(fd, wait_end);
}

void media_set_reset() {
    media_set.reset();
    port_watches.clear();
    watched_command_fd = watched_event_fd = -1;
    event_write_watched = false;
    other_fds.clear();
}

void run_timers(usec_time now) {
    rtp_timer_queue.run_due(now);
    media_timers.store(int(rtp_timer_queue.count()));
}

}  // namespace

bool create_thread_pipes() {
    pipes_unregister();
    close_fd(event_read);
    close_fd(event_write);
    close_fd(command_read);
    close_fd(command_write);
    int events[2], commands[2];
    if (pipe2(events, O_CLOEXEC) != 0) {
        LOG_AT(log_general, 0, 0, str("Could not create the media pipes"));
        return false;
    }
    if (pipe2(commands, O_CLOEXEC) != 0) {
        close(events[0]);
        close(events[1]);
        LOG_AT(log_general, 0, 0, str("Could not create the media pipes"));
        return false;
    }
    // The read ends are read only after poll() reported them readable.
    fcntl(events[1], F_SETFL, fcntl(events[1], F_GETFL) | O_NONBLOCK);
    fcntl(commands[1], F_SETFL, fcntl(commands[1], F_GETFL) | O_NONBLOCK);
    event_read = events[0];
    event_write = events[1];
    // New pipes may reuse the old numbers: the RTP thread's set enters them afresh.
    watched_command_fd = watched_event_fd = -1;
    command_read = commands[0];
    command_write = commands[1];
    descriptor_add(event_read,
                   {.group = service_group::media_events, .owner = "pipe_read_socket", .handler = event_pipe_ready});
    descriptor_add(command_write, {.group = service_group::media_commands,
                                   .owner = "pipe_write_socket",
                                   .handler = command_pipe_ready,
                                   .wants_now = command_pipe_wants});
    flush_command_pipe();
    return true;
}

void close_thread_pipes() {
    pipes_unregister();
    command_batching = false;
    event_batching = false;
    close_fd(event_read);
    close_fd(event_write);
    close_fd(command_read);
    close_fd(command_write);
    command_pending.clear();
    event_pending.clear();
    event_received.clear();
    event_bytes_dropped.store(0);
}

void write_command_pipe(const str& message) {
    if (command_batching && !message.empty() && command_pending.length() + message.length() < batch_most) {
        command_pending += message;
        return;
    }
    long dropped = pipe_write(command_write, command_pending, message);
    if (dropped > 0)
        LOG_AT(log_general, 1, 0,
               format_text("Dropped %d bytes of the command pipe after a write error", {format_arg_int(int(dropped))}));
}

bool command_pipe_pending() { return !command_pending.empty(); }

int command_pipe_write_fd() { return command_write; }

void flush_command_pipe() { write_command_pipe(str()); }

void command_pipe_pass_end() {
    command_batching = true;
    if (command_pipe_pending()) flush_command_pipe();
}

int event_pipe_read_fd() { return event_read; }

str read_event_pipe() { return pipe_read(event_read); }

void post_to_rtp_thread(media_command type, const str& value) { write_command_pipe(media_command_item(type, value)); }

int command_pipe_read_fd() { return command_read; }

str read_command_pipe() { return pipe_read(command_read); }

void write_event_pipe(const str& message) {
    if (event_batching && !message.empty() && event_pending.length() + message.length() < batch_most) {
        event_pending += message;
        return;
    }
    long dropped = pipe_write(event_write, event_pending, message);
    if (dropped > 0) event_bytes_dropped.fetch_add(dropped);
}

bool event_pipe_pending() { return !event_pending.empty(); }

int event_pipe_write_fd() { return event_write; }

void flush_event_pipe() { write_event_pipe(str()); }

void post_to_main_thread(media_event tag, const str& value) { write_event_pipe(media_event_item(tag, value)); }

void post_port_text_to_main(int level, const str& text) {
    str fields = media_field_item(media_field::log_level, level);
    fields += media_field_item(media_field::log_text, text);
    post_to_main_thread(media_event::log_line, fields);
}

void media_file_written_event(int tenant, const str& level_text, const str& file_name) {
    post_port_text_to_main(8, format_text("Media: File %s has been written", {format_arg_str(file_name)}));
    str fields = media_field_item(media_field::tenant, tenant);
    fields += media_field_item(media_field::file_preview, level_text);
    fields += media_field_item(media_field::file_name, file_name);
    post_to_main_thread(media_event::file_written, fields);
}

void audio_file_request_event(const str& file_name, bool long_lived) {
    str fields = media_field_item(media_field::file_name, file_name);
    fields += tlv_encode_bool(int(media_field::keep), long_lived);
    post_to_main_thread(media_event::audio_request, fields);
}

void file_release_event(int tenant, const str& file_name) {
    str fields = media_field_item(media_field::file_name, file_name);
    fields += media_field_item(media_field::tenant, tenant);
    post_to_main_thread(media_event::file_delete, fields);
}

void file_write_event(const str& file_name, const str& data) {
    str fields = media_field_item(media_field::file_name, file_name);
    fields += media_field_item(media_field::file_data, data);
    post_to_main_thread(media_event::file_write, fields);
}

void file_append_event(const str& file_name, const str& data) {
    str fields = media_field_item(media_field::file_name, file_name);
    fields += media_field_item(media_field::file_data, data);
    post_to_main_thread(media_event::file_append, fields);
}

void file_close_event(const str& file_name, const str& second_name) {
    str fields = media_field_item(media_field::file_name, file_name);
    if (!second_name.empty()) fields += media_field_item(media_field::new_name, second_name);
    post_to_main_thread(media_event::file_finish, fields);
}

void fax_progress_event(int session, const str& state, const str& page, const str& pages, const str& percent,
                        const str& extra) {
    str fields = media_field_item(media_field::fax_port_index, session);
    fields += media_field_item(media_field::fax_progress_json,
                               format_text("{\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":%j}",
                                           {format_arg_str(state), format_arg_str(page), format_arg_str(pages),
                                            format_arg_str(percent)}));
    if (!extra.empty()) fields += media_field_item(media_field::fax_data, extra);
    post_to_main_thread(media_event::fax_progress, fields);
}

void report_dropped_pipe_bytes() {
    long dropped = event_bytes_dropped.exchange(0);
    if (dropped > 0)
        LOG_AT(log_general, 1, 0,
               format_text("Dropped %d bytes of the event pipe after a write error", {format_arg_int(int(dropped))}));
}

void rtp_thread_tick() { tick_timer.start(rtp_timer_queue, usec_from_seconds(10), callback_argument(rtp_thread_tick)); }

void media_loop_start() {
    if (loop_started) return;
    loop_started = true;
    previous_wait_end = usec_time();
    tick_timer.start(rtp_timer_queue, usec_from_seconds(10), callback_argument(rtp_thread_tick));
    media_timers.store(int(rtp_timer_queue.count()));
}

void rtp_performance_statistics(usec_time previous_end, usec_time wait_start, usec_time wait_end) {
    if (previous_end.is_zero() || wait_start.is_zero() || wait_end.is_zero()) return;
    int64_t busy = usec_time::diff_us(wait_start, previous_end);
    int64_t idle = usec_time::diff_us(wait_end, wait_start);
    if (busy < 0 || idle < 0 || busy + idle <= 0) return;
    busy_total += busy;
    idle_total += idle;
    int64_t sum = busy_total + idle_total;
    if (sum < 200000) return;
    int64_t share = busy_total * 10000 / sum;
    smoothed_load = int32_t((int64_t(smoothed_load) * 7 + share + 4) / 8);
    if (smoothed_load != reported_load) {
        reported_load = smoothed_load;
        post_to_main_thread(media_event::load, media_field_item(media_field::media_load, smoothed_load));
    }
    busy_total = 0;
    idle_total = 0;
}

void media_socket_watch(int index, int fd) {
    if (fd < 0) return;
    if (size_t(fd) >= port_watches.size()) port_watches.resize(size_t(fd) + 1 + port_watches.size() / 2);
    port_watch& w = port_watches[size_t(fd)];
    w.serial = next_watch_serial++;
    if (next_watch_serial == 0) next_watch_serial = 1;
    w.index = index;
    w.slot = -1;
    w.served_pass = 0;
    w.read_full = false;
    if (!media_set.watch(fd, 1, make_token(token_port, w.serial, fd)))
        post_port_text_to_main(1, format_text("Could not watch media socket %d", {format_arg_int(fd)}));
}

int media_socket_watcher(int fd) {
    if (fd < 0 || size_t(fd) >= port_watches.size() || port_watches[size_t(fd)].serial == 0) return -1;
    return port_watches[size_t(fd)].index;
}

void media_socket_close(udp_socket& socket) {
    // The port is the descriptor's only holder (the control thread keeps no
    // copy), so the close below also takes it out of the kernel's set.
    media_set.forget_closing(socket.descriptor());
    socket.close();
}

namespace {

// The events one media pass posts after its wait leave together when it ends.
struct event_batch {
    event_batch() { event_batching = true; }
    ~event_batch() {
        event_batching = false;
        if (event_pipe_pending()) flush_event_pipe();
    }
};

}  // namespace

void media_loop_pass(int most_wait_ms) {
    static int loop_scope = -1, select1_scope = -1, select2_scope = -1, error_scope = -1, data_scope = -1;
    media_loop_start();
    profile_scope loop(scope_id(loop_scope, "loop"));
    refresh_media_set();
    usec_time wait_start;
    int32_t timeout = rtp_timer_queue.wait_ms(wait_start);
    int result = 0;
    if (timeout < 0 && most_wait_ms < 0) {
        profile_scope scope(scope_id(select2_scope, "select2"));
        srv_run_mutex.unlock("run_quilmsv_rtp", 1);
        result = media_set.wait(-1);
        srv_run_mutex.lock("run_quilmsv_rtp", 2);
    } else if (timeout > 0 || (timeout < 0 && most_wait_ms >= 0)) {
        if (most_wait_ms >= 0 && (timeout < 0 || timeout > most_wait_ms)) timeout = most_wait_ms;
        profile_scope scope(scope_id(select1_scope, "select1"));
        srv_run_mutex.unlock("run_quilmsv_rtp", 3);
        result = media_set.wait(timeout);
        srv_run_mutex.lock("run_quilmsv_rtp", 4);
    }
    int wait_error = errno;
    event_batch events;
    usec_time wait_end = scheduler_now();
    rtp_performance_statistics(previous_wait_end, wait_start, wait_end);
    previous_wait_end = wait_end;
    if (result < 0) {
        profile_scope scope(scope_id(error_scope, "error"));
        // The control thread writes the log; the line goes there as an event.
        if (wait_error != EINTR && wait_error != EBADF)
            post_port_text_to_main(4, format_text("select returns error %d (rtp)", {format_arg_int(wait_error)}));
        return;
    }
    if (result == 0) {
        run_timers(wait_end);
        return;
    }
    profile_scope scope(scope_id(data_scope, "data"));
    // Commands first: they create and delete ports. A report about a socket
    // they closed is stale by its token and passed over.
    int count = media_set.ready_count();
    for (int i = 0; i < count; i++) {
        readiness r = media_set.ready_at(i);
        media_token_kind kind = media_token_kind(r.token >> token_kind_shift);
        if (kind == token_command && r.readable) dispatch_media_commands(read_command_pipe());
        else if (kind == token_event && event_pipe_pending()) flush_event_pipe();
    }
    // What the ready sockets relay leaves in one sendmmsg per sending socket.
    serving_pass++;
    rtp_send_batch_open();
    for (int i = 0; i < count; i++) {
        readiness r = media_set.ready_at(i);
        media_token_kind kind = media_token_kind(r.token >> token_kind_shift);
        if (kind == token_port) receive_on_port_socket(r.token);
        else if (kind == token_other) serve_other(int(r.token & token_fd_mask), wait_end);
    }
    rtp_send_batch_close();
    if (media_ports.active().size() > 10) run_timers(scheduler_now());
    else media_timers.store(int(rtp_timer_queue.count()));
}

void run_quilmsv_rtp() {
    media_loop_start();
    for (;;) media_loop_pass();
}

std::vector<udp_socket>& multicast_sockets4() { return multicast4; }

std::vector<udp_socket>& multicast_sockets6() { return multicast6; }

int media_timer_count() { return media_timers.load(); }

void media_engine_reset() {
    media_ports.clear();
    rtp_clock_stop();
    moh_reset();
    media_commands_reset();
    tick_timer.cancel();
    loop_started = false;
    previous_wait_end = usec_time();
    busy_total = idle_total = 0;
    smoothed_load = reported_load = 0;
    multicast4.clear();
    multicast6.clear();
    media_set_reset();
    media_timers.store(int(rtp_timer_queue.count()));
}
