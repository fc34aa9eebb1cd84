// What the call logic posted to the RTP thread: the command pipe read back as
// the RTP thread reads it, for the tests that check the commands themselves.
#pragma once
#include "core/str.h"
#include "core/tlv.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include <poll.h>
#include <utility>
#include <vector>

namespace rtp_commands {

// The commands posted since the last call (the pipes must be open), without
// the settings mirror's unless asked for (settings written meanwhile reach the
// RTP thread's copy as well); the bytes as read into *raw when it is given.
enum class settings_too { no, yes };
inline std::vector<std::pair<int, media_fields>> posted(str* raw = nullptr, settings_too settings = settings_too::no) {
    str bytes;
    flush_command_pipe();
    for (;;) {
        pollfd p{command_pipe_read_fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        bytes += read_command_pipe();
    }
    if (raw) *raw = bytes;
    std::vector<std::pair<int, media_fields>> out;
    int tag = 0;
    str value;
    while (tlv_decode_next(bytes, tag, value))
        if (settings == settings_too::yes || tag != int(media_command::setting_changed))
            out.emplace_back(tag, media_fields(value));
    return out;
}

}  // namespace rtp_commands
