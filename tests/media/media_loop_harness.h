// Drives the RTP thread's real loop pass through the command pipe and reads
// what it posts back through the event pipe: the test thread plays both the
// control thread (writing commands, reading events) and the RTP thread (running
// passes), so the state of the media ports can be looked at between passes.
#pragma once
#include "core/named_mutex.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/media_commands.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace media_harness {

using F = media_field;
using C = media_command;
using E = media_event;

inline str field(F code, const str& value) { return media_field_item(code, value); }
inline str field(F code, const char* value) { return media_field_item(code, str(value)); }
inline str field(F code, int value) { return media_field_item(code, int32_t(value)); }
inline str port_field(int index) { return field(F::port_index, index); }

struct event_seen {
    int tag;
    str value;
    media_fields fields() const { return media_fields(value); }
};

class loop_harness {
public:
    void open() {
        ASSERT_TRUE(create_thread_pipes());
        media_engine_reset();
    }
    void close() {
        close_thread_pipes();
        media_engine_reset();
    }

    // Writes the command and runs passes until the loop has taken every byte
    // and written every event back.
    void send(C type, const str& fields) { send_bytes(media_command_item(type, fields)); }
    void send_bytes(const str& bytes) {
        write_command_pipe(bytes);
        pump();
    }
    void pump() {
        // A pass whose timer is due within the poll's resolution runs no
        // commands; while the send clock ticks such passes come in runs.
        for (int i = 0; i < 100000; i++) {
            flush_command_pipe();
            // The RTP thread runs its passes holding the run mutex.
            srv_run_mutex.lock("media_loop_harness", 1);
            media_loop_pass(0);
            srv_run_mutex.unlock("media_loop_harness", 1);
            if (!command_pipe_pending() && !event_pipe_pending() && !readable(command_pipe_read_fd())) return;
        }
    }
    // Every complete event the loop has posted since the last call.
    std::vector<event_seen> events() {
        while (readable(event_pipe_read_fd())) received += read_event_pipe();
        std::vector<event_seen> out;
        int tag = 0;
        str value;
        while (tlv_decode_next(received, tag, value)) out.push_back({tag, value});
        return out;
    }
    // The texts of the log events taken now, in order.
    std::vector<std::string> log_texts() {
        std::vector<std::string> texts;
        for (const event_seen& e : events())
            if (e.tag == int(E::log_line)) {
                str t = e.fields().text(F::log_text);
                texts.emplace_back(t.data(), size_t(t.length()));
            }
        return texts;
    }

    void create(int index, uint32_t generation = 1) {
        send(C::create_port, port_field(index) + tlv_encode_uint(int(F::port_generation), generation));
    }

    static bool readable(int fd) {
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

private:
    str received;
};

}  // namespace media_harness
