// Printing a sip_message for sending. The result is not the packet text but its
// lines, each with a kind that tells the transport how to assemble it: which
// lines get their placeholders expanded, where the Content-Length goes (computed
// from the final body) and which CSeq method the sender is handed back.
#pragma once
#include "core/str.h"
#include <vector>

enum sip_line_kind {
    line_body = 21,             // the body text (may be empty)
    line_start = 49,            // start line with its CR LF, placeholders expanded
    line_header = 51,           // one header line with its CR LF, as it is
    line_content_length = 52,   // the Content-Length header's name only; ends the header block
    line_header_expand = 53,    // one header line with its CR LF, placeholders expanded
    line_packet = 54,           // a whole packet that is no SIP message (STUN), sent byte for byte
    line_cseq_method = 82       // not printed: the CSeq method for the sender
};

struct sip_packet_line {
    int kind;
    str text;
};

struct sip_packet_lines {
    std::vector<sip_packet_line> items;
};

// One header-kind line holding the whole text, sent unchanged (keep-alives
// prepared elsewhere).
void sip_packet_lines_from_text(const str& text, sip_packet_lines& lines);
