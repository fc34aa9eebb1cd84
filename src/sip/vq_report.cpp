/*
 * Turns the signalling measurements of a call leg into space-separated report items, and packs
 * byte histograms into short text. reset_quality puts the leg back to unknown, -1 for numbers and
 * empty for texts, and the text builders leave such items out. SDD therefore appears only after
 * note_bye_response has set the delay.
 */
#include "sip/vq_report.h"
#include "core/clock.h"
#include "core/format.h"
#include "sip/call_ports.h"
#include "util/encoding.h"

namespace {

void add_item(str& out, const str& item) {
    if (!out.empty()) out += ' ';
    out += item;
}

}  // namespace

void call_port::reset_quality() {
    ring_start = usec_time();
    post_dial_delay = -1;
    bye_time = usec_time();
    disconnect_delay = -1;
    trunk_unanswered = -1;
    ring_state = str();
    // Unmade, the end's texts read empty already.
    if (call_port_end* end = ending.made()) {
        end->disconnect_side = str();
        end->end_reason = str();
    }
}

void call_port::note_bye_response() {
    // Without a BYE time there is nothing to measure from, so the delay keeps its value.
    if (bye_time.is_zero()) return;
    disconnect_delay = int(usec_time::diff_ms(usec_time::now(), bye_time));
}

str sip_metrics_text(const call_port& port) {
    if (port.inbound) return str();
    str out;
    if (!port.ring_state.empty()) add_item(out, format_text("SVA=%s", {format_arg_str(port.ring_state)}));
    if (port.post_dial_delay >= 0) add_item(out, format_text("SRD=%d", {format_arg_int(port.post_dial_delay)}));
    if (port.trunk_unanswered >= 0) add_item(out, format_text("SFC=%d", {format_arg_int(port.trunk_unanswered)}));
    return out;
}

str sip_term_text(const call_port& port) {
    const call_port_end& end = port.ending.get();
    const str& reason = end.end_reason;
    // Any other reason, the empty one included, is reported as OK.
    const char* code = reason == "oneway" ? "AM" : reason == "nomedia" ? "NM" : reason == "duration" ? "CO" : "OK";
    str out = format_text("SDC=%s", {format_arg_cstr(code)});
    if (port.disconnect_delay >= 0) add_item(out, format_text("SDD=%d", {format_arg_int(port.disconnect_delay)}));
    if (!end.disconnect_side.empty()) add_item(out, format_text("SDR=%s", {format_arg_str(end.disconnect_side)}));
    return out;
}

str histogram_text(const str& bytes) {
    int n = bytes.length();
    if (n == 0) return str();
    int low = 255, high = 0;
    for (int i = 0; i < n; i++) {
        int v = uint8_t(bytes.at(i));
        if (v < low) low = v;
        if (v > high) high = v;
    }
    // Must precede the packing test, which a histogram of zeros would pass too.
    if (high == 0) return format_text("z=%d", {format_arg_int(n)});
    // Offsets from low fit four bits here: 5, 7, 20 give low 5 and offsets 0, 2, 15, packed as
    // 0x02 0xF0.
    if (high - low < 16) {
        str packed;
        for (int i = 0; i < n; i += 2) {
            int first = uint8_t(bytes.at(i)) - low;
            int second = i + 1 < n ? uint8_t(bytes.at(i + 1)) - low : 0;
            packed += char((first << 4) | second);
        }
        // An odd count is marked c because its last low nibble is padding, which would otherwise
        // read as one more value equal to low.
        return format_text(n % 2 ? "m=%d,c=%s" : "m=%d,b=%s",
                           {format_arg_int(low), format_arg_str(base64_encode(packed, -1))});
    }
    return format_text("a=%s", {format_arg_str(base64_encode(bytes, -1))});
}
