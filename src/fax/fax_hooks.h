// What the fax engine needs of the media port it runs in: the port's log, the
// event pipe for progress and the chunks of a received file, and the end of
// the call. The media area fills these at start; fax sits below media.
#pragma once
#include <cstdint>

class str;
class fax_modem;
class t30_session;

struct fax_port_hooks {
    // The port of that index exists and its log takes the level.
    bool (*log_enabled)(int port, int level) = nullptr;
    // A line (and an attached multi-line text, may be empty) on the port's log.
    void (*log)(int port, int level, const str& text, const str& extra) = nullptr;
    // Message 61 for the port.
    void (*progress)(int port, const str& state, const str& page, const str& pages, const str& percent,
                     const str& extra) = nullptr;
    // One chunk of a received fax file (first creates, last closes and
    // delivers it with the page count).
    void (*write_chunk)(uint32_t tenant, const str& pages, const str& file, const str& chunk, bool first,
                        bool last) = nullptr;
    // The audio modem and the T.30 session of the port, null when it has none.
    fax_modem* (*modem)(int port) = nullptr;
    t30_session* (*session)(int port) = nullptr;
    // Microseconds of the scheduler clock (tests give their own).
    int64_t (*now_usec)() = nullptr;
};

extern fax_port_hooks fax_hooks;
