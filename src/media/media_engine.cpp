#include "media/media_engine.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/tlv.h"
#include "media/media_event_handlers.h"
#include "media/media_fields.h"
#include "media/settings_media.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include <atomic>
#include <map>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

int event_read = -1;
int event_write = -1;
int command_read = -1;
int command_write = -1;
str command_pending;      // control thread
str event_pending;        // media thread
str command_received;     // media thread: bytes not yet forming an item
str event_received;       // control thread: bytes not yet forming an item

constexpr int pipe_read_most = 65536;
std::atomic<int> media_timers{0};

struct audio_entry {
    str data;
    bool complete = false;
    int keep_seconds = 60;
};
// The media thread's audio cache; srv_run_mutex guards it.
std::map<str, audio_entry> audio_cache;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Writes as much of pending as the descriptor takes and keeps the rest.
void flush(int fd, str& pending) {
    while (fd >= 0 && !pending.empty()) {
        ssize_t n = write(fd, pending.data(), size_t(pending.length()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending = pending.substr(int(n));
    }
}

void queue_and_flush(int fd, str& pending, const str& item) {
    if (item.empty()) return;
    pending += item;
    flush(fd, pending);
}

// The commands that the media thread understands so far: the settings records.
void handle_commands() {
    int type = 0;
    str value;
    while (tlv_decode_next(command_received, type, value)) {
        switch (media_command(type)) {
        case media_command::setting_changed: media_setting_receive(value); break;
        case media_command::audio_cache_entry: {
            media_fields f(value);
            audio_cache_store(f.text(media_field::cache_name), f.text(media_field::cache_content),
                              f.text(media_field::cache_flags));
            break;
        }
        default: break;
        }
    }
}

// The server loop's handlers of the two pipe ends on the control thread. A
// readable event pipe counts as one handled item, however many events it held.
int event_pipe_ready(int, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    media_event_read(event_received);
    dispatch_media_events(event_received);
    return 1;
}

int command_pipe_ready(int, int, const descriptor_ready& ready) {
    if (ready.writable && media_command_output_pending()) media_command_flush();
    return 0;
}

uint8_t command_pipe_wants(int) { return media_command_output_pending() ? wants_write : wants_nothing; }

void pipes_unregister() {
    descriptor_remove(event_read);
    descriptor_remove(command_write);
}

}  // namespace

bool pipes_create() {
    // Anything queued before the pipes existed is sent once they do.
    pipes_unregister();
    close_fd(event_read);
    close_fd(event_write);
    close_fd(command_read);
    close_fd(command_write);
    int events[2], commands[2];
    if (pipe2(events, O_NONBLOCK | O_CLOEXEC) != 0) {
        LOG_AT(log_general, 0, 0, str("Could not create the media pipes"));
        return false;
    }
    if (pipe2(commands, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(events[0]);
        close(events[1]);
        LOG_AT(log_general, 0, 0, str("Could not create the media pipes"));
        return false;
    }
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
    return true;
}

void pipes_close() {
    pipes_unregister();
    close_fd(event_read);
    close_fd(event_write);
    close_fd(command_read);
    close_fd(command_write);
    command_pending.clear();
    event_pending.clear();
    command_received.clear();
    event_received.clear();
}

int media_event_pipe_fd() { return event_read; }

int media_command_pipe_fd() { return command_write; }

void media_command_send(const str& item) { queue_and_flush(command_write, command_pending, item); }

bool media_command_output_pending() { return !command_pending.empty(); }

void media_command_flush() { flush(command_write, command_pending); }

bool media_event_read(str& buffer) {
    if (event_read < 0) return false;
    char* room = buffer.writable(pipe_read_most);
    ssize_t n;
    do {
        n = read(event_read, room, pipe_read_most);
    } while (n < 0 && errno == EINTR);
    int kept = buffer.length() - pipe_read_most + (n > 0 ? int(n) : 0);
    buffer = buffer.left(kept);
    return n > 0;
}

void media_event_send(const str& item) { queue_and_flush(event_write, event_pending, item); }

void post_port_text_to_main(int level, const str& text) {
    str fields = media_field_item(media_field::log_level, level);
    fields += media_field_item(media_field::log_text, text);
    media_event_send(media_event_item(media_event::log_line, fields));
}

void media_loop_pass(int timeout_ms) {
    static poll_set set;
    set.clear();
    set.add(command_read, true, false);
    if (!event_pending.empty()) set.add(event_write, false, true);
    usec_time mark;
    int32_t due = rtp_timer_queue.next_due_ms(mark);
    if (due < 0 || due > timeout_ms) due = timeout_ms;
    int ready = 0;
    if (due > 0) {
        srv_run_mutex.unlock("run_quilmsv_rtp", 1);
        ready = set.wait(due);
        srv_run_mutex.lock("run_quilmsv_rtp", 2);
    }
    if (ready > 0) {
        if (set.is_readable(command_read)) {
            char* room = command_received.writable(pipe_read_most);
            ssize_t n = read(command_read, room, pipe_read_most);
            int kept = command_received.length() - pipe_read_most + (n > 0 ? int(n) : 0);
            command_received = command_received.left(kept);
            handle_commands();
        }
        if (set.is_writable(event_write)) flush(event_write, event_pending);
    }
    rtp_timer_queue.run_due(scheduler_now());
    media_timers.store(int(rtp_timer_queue.count()));
}

int media_timer_count() { return media_timers.load(); }

void run_quilmsv_rtp() {
    for (;;) media_loop_pass(1000);
}

void monitored_calls_cleanup() {}

void codecs_init() {}

void audio_cache_store(const str& name, const str& data, const str& flags) {
    if (flags.contains('s') || flags.contains('l')) {
        audio_entry& e = audio_cache[name];
        e.data.clear();
        e.complete = false;
        e.keep_seconds = flags.contains('l') ? 3600 : 60;
    }
    auto it = audio_cache.find(name);
    if (it == audio_cache.end() || it->second.complete) return;
    it->second.data += data;
    if (flags.contains('r')) it->second.complete = true;
}

bool audio_cache_lookup(const str& name, str& data, bool& complete) {
    auto it = audio_cache.find(name);
    if (it == audio_cache.end()) return false;
    data = it->second.data;
    complete = it->second.complete;
    return true;
}

void audio_cache_clear() { audio_cache.clear(); }
