#include "media/media_engine.h"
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
#include "net/poll_set.h"
#include "net/udp_socket.h"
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

// Serves one ready socket of a port: one datagram, the local address learned,
// then the port's handler of that socket.
void receive_on(rtp_port& port, int slot) {
    str data;
    ip_port source, local;
    usec_time arrival;
    if (!port.socket(slot).receive_with_info(data, source, local, arrival)) return;
    if (slot < t38_4 && !local.adr.empty()) port.local[slot].adr = local.adr;
    switch (slot) {
    case audio_rtp4:
    case audio_rtp6: on_rtp(port, data, source, arrival); break;
    case audio_rtcp4:
    case audio_rtcp6: port.on_rtcp(data, source, local, arrival); break;
    case video_rtp4:
    case video_rtp6: on_video_rtp(port, data, source, local, arrival); break;
    case video_rtcp4:
    case video_rtcp6: port.on_video_rtcp(data, source, local, arrival); break;
    default: t38_input(port, data, source, local, arrival); break;
    }
}

void drain_multicast(poll_set& set, std::vector<udp_socket>& sockets) {
    static char buffer[65536];
    for (udp_socket& s : sockets) {
        if (!s.is_open() || !set.is_readable(s.descriptor())) continue;
        str data;
        ip_port source;
        s.receive_into(data, source, buffer, int(sizeof buffer));
    }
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
    long dropped = pipe_write(command_write, command_pending, message);
    if (dropped > 0)
        LOG_AT(log_general, 1, 0,
               format_text("Dropped %d bytes of the command pipe after a write error", {format_arg_int(int(dropped))}));
}

bool command_pipe_pending() { return !command_pending.empty(); }

int command_pipe_write_fd() { return command_write; }

void flush_command_pipe() { write_command_pipe(str()); }

int event_pipe_read_fd() { return event_read; }

str read_event_pipe() { return pipe_read(event_read); }

void post_to_rtp_thread(media_command type, const str& value) { write_command_pipe(media_command_item(type, value)); }

int command_pipe_read_fd() { return command_read; }

str read_command_pipe() { return pipe_read(command_read); }

void write_event_pipe(const str& message) {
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

void media_loop_pass(int most_wait_ms) {
    static int loop_scope = -1, select1_scope = -1, select2_scope = -1, error_scope = -1, data_scope = -1;
    static poll_set set;
    media_loop_start();
    profile_scope loop(scope_id(loop_scope, "loop"));
    set.clear();
    for (int index : media_ports.active()) {
        rtp_port* port = media_ports.at(index);
        for (int slot = 0; slot < media_socket_count; slot++) set.add(port->socket(slot).descriptor(), true, false);
    }
    for (udp_socket& s : multicast4) set.add(s.descriptor(), true, false);
    for (udp_socket& s : multicast6) set.add(s.descriptor(), true, false);
    std::vector<int> moh_fds;
    moh_rtp_descriptors(moh_fds);
    for (int fd : moh_fds) set.add(fd, true, false);
    set.add(command_read, true, false);
    if (event_pipe_pending()) set.add(event_write, false, true);
    usec_time wait_start;
    int32_t timeout = rtp_timer_queue.next_due_ms(wait_start);
    int result = 0;
    if (timeout < 0 && most_wait_ms < 0) {
        profile_scope scope(scope_id(select2_scope, "select2"));
        srv_run_mutex.unlock("run_quilmsv_rtp", 1);
        result = set.wait_forever();
        srv_run_mutex.lock("run_quilmsv_rtp", 2);
    } else if (timeout > 0 || (timeout < 0 && most_wait_ms >= 0)) {
        if (most_wait_ms >= 0 && (timeout < 0 || timeout > most_wait_ms)) timeout = most_wait_ms;
        profile_scope scope(scope_id(select1_scope, "select1"));
        srv_run_mutex.unlock("run_quilmsv_rtp", 3);
        result = set.wait(timeout);
        srv_run_mutex.lock("run_quilmsv_rtp", 4);
    }
    int wait_error = errno;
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
    if (set.is_readable(command_read)) dispatch_media_commands(read_command_pipe());
    if (event_pipe_pending() && set.is_writable(event_write)) flush_event_pipe();
    // Afresh: the commands just run may have created or deleted ports. A port
    // created now has no readable socket in this pass's set.
    std::vector<int> active = media_ports.active();
    for (int index : active) {
        for (int slot = 0; slot < media_socket_count; slot++) {
            rtp_port* port = media_ports.at(index);
            if (!port) break;
            udp_socket& s = port->socket(slot);
            if (s.is_open() && set.is_readable(s.descriptor())) receive_on(*port, slot);
        }
    }
    drain_multicast(set, multicast4);
    drain_multicast(set, multicast6);
    for (int fd : moh_fds)
        if (set.is_readable(fd)) moh_rtp_receive(fd, wait_end);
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
    media_timers.store(int(rtp_timer_queue.count()));
}
