// The audio fax modem inside a media port: fed the decoded audio of the
// received stream while it receives a fax, with a flag for audio that was
// lost. Least form until the audio fax modem (V.21 and V.29) exists: it
// never leaves idle, and an audio fax start is refused with a log line.
#pragma once
#include "core/str.h"

enum class fax_modem_mode : int {
    idle = 0,
    receive_training = 4,
    receive_page = 5,
    receive_end = 6,
    page_gap = 7,   // audio was lost inside a page: the fax cannot go on
};

class fax_modem {
public:
    fax_modem_mode mode() const { return current; }
    bool in_mode_4_to_6() const {
        return current == fax_modem_mode::receive_training || current == fax_modem_mode::receive_page ||
               current == fax_modem_mode::receive_end;
    }
    // 16-bit linear audio at 8000 Hz; lost marks a gap before it.
    void feed(const str& audio, bool lost);
    // Back to idle (a new call on the port).
    void reset() { current = fax_modem_mode::idle; }
    // The mode a fax engine sets (tests drive the port's fax steps with it).
    void set_mode(fax_modem_mode mode) { current = mode; }

private:
    fax_modem_mode current = fax_modem_mode::idle;
};
