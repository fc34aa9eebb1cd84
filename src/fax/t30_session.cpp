/*
 * Runs one side of a T.30 fax call as a state machine. The direction follows from the queued
 * pages: with pages it waits for the peer's DIS and sends, without them it sends a DIS itself and
 * receives. tick() counts state_ticks, advances the timed states and returns the datagram in
 * output. Incoming datagrams pass receive_udptl(), receive_ifp() and receive_ifp_data() to the
 * HDLC and image handlers, whose dispatch() target moves the state on. When an active audio modem
 * exists, control frames go through it instead of the T.38 schedule.
 */
#include "fax/t30_session.h"
#include "core/clock.h"
#include "core/format.h"
#include "fax/fax_hooks.h"
#include "fax/fax_modem.h"
#include "util/encoding.h"
#include <algorithm>

namespace {

// Limit for one write_chunk call: a document of 300000 bytes goes out as 131072, 131072 and 37856.
constexpr int chunk_size = 131072;

// Takes ints so that 0xFF, lengths and computed values can stand in the braces without a narrowing
// error; the low byte of each is kept.
str bytes_of(std::initializer_list<int> list) {
    str out;
    for (int b : list) out.append_char(char(b));
    return out;
}

// The piece of s from start, at most n bytes, empty past the end.
str piece(const str& s, int start, int n) {
    int len = s.length();
    // A zero or negative n gives an empty string too, so callers may pass a computed remainder.
    if (start >= len || n <= 0) return str();
    return s.substr(start, std::min(n, len - start));
}

// Mirrors the bits, 5 becoming 0xA0. Station names and the frame, page and block numbers of error
// correction mode travel low bit first, so the same call serves both to write and to read them.
uint8_t bit_reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i)) r = uint8_t(r | (128 >> i));
    return r;
}

// T.30 bit n of a FIF (bit 1 the top bit of byte 0).
bool fif_bit(const str& fif, int n) {
    // Bits past the end of the FIF read as 0, which lets callers ask for late bits of a short one.
    // Bit 15 is found in byte 1 under mask 0x02: 14 / 8 is 1 and 14 % 8 is 6.
    int byte = (n - 1) / 8;
    return byte < fif.length() && (fif.at(byte) & (1 << (7 - (n - 1) % 8)));
}

// Reads count bits as a number with the first bit the most significant; bits 1, 0, 1 give 5.
// Missing bits count as 0.
int fif_number(const str& fif, int first, int count) {
    int v = 0;
    for (int i = 0; i < count; i++) v = (v << 1) | (fif_bit(fif, first + i) ? 1 : 0);
    return v;
}

const char* tf(bool b) { return b ? "true" : "false"; }

// The hook, when set, replaces the scheduler's clock. Deadlines are both set and compared through
// here, so the two must not mix.
int64_t now_usec() { return fax_hooks.now_usec ? fax_hooks.now_usec() : int64_t(scheduler_now().value()); }

// Complete HDLC frames without checksum: address 0xFF, control 0xC8 for the last frame of a
// transmission (0xC0 when another follows), then the command byte. The sender's commands have the
// command's top bit set, the receiver's answers do not.
const str cfr_frame = bytes_of({0xFF, 0xC8, 0x21});
const str mcf_frame = bytes_of({0xFF, 0xC8, 0x31});
const str mps_frame = bytes_of({0xFF, 0xC8, 0xF2});
const str eop_frame = bytes_of({0xFF, 0xC8, 0xF4});
const str dcn_frame = bytes_of({0xFF, 0xC8, 0xDF});

}  // namespace

// Turns the FIF of a DCS into the page's resolution and width. One shorter than two bytes leaves
// the default resolution and gives 216 * 4 = 864 dots; with bit 10 set the same 216 mm give 1728.
fax_page_format fax_dcs_page_format(const str& fif) {
    fax_page_format f;
    int per_mm = 4;
    if (fif.length() >= 2) {
        // Bit 16 of a DCS is two-dimensional coding, not resolution: only
        // fine (bit 15) and super fine (bit 41) change the vertical one.
        if (fif_bit(fif, 41)) {
            // Tested before bit 15, so a DCS with both bits counts as super fine. Bit 41 lies in
            // the sixth byte and reads as 0 in a shorter FIF.
            f.vertical = 400;
            f.name = "Super Fine Resolution";
        } else if (fif_bit(fif, 15)) {
            f.vertical = 200;
            f.name = "Fine Resolution";
        }
        if (fif_bit(fif, 10)) {
            f.horizontal = 200;
            per_mm = 8;
        }
    }
    int mm = 216;
    if (fif.length() >= 3) {
        int field = fif_number(fif, 17, 2);
        mm = field == 1 ? 256 : field == 2 ? 304 : 216;
    }
    f.width = std::min(mm * per_mm, 2432);
    return f;
}

// Indexed by the numeric value of the state, so the list must keep the order of the enumeration,
// and a new state needs its entry here and a higher bound. send_mcf stands twice because the MCF
// after a page and the one after EOP are separate states reported under one name.
const char* t30_session::state_name(int state) {
    static const char* const names[] = {
        "idle",        "send_dis",   "receive_dcs",   "receive_training", "send_cfr",    "receive_fax",
        "receive_next", "send_mcf",  "send_mcf",      "send_ppr",         "receive_dcn", "receive_dis",
        "send_dcs",    "send_training", "send_page",  "send_block",       "finish_block", "send_mps",
        "send_pps",    "send_eop",   "receive_cfr",   "recv_mcf",         "send_dcn",    "finished"};
    return state >= 0 && state < 24 ? names[state] : "failed";
}

t30_session::t30_session() { document.reset(); }

// Call before building a log text, so that nothing is formatted for a level that is off. It has a
// side effect: the level that passed is kept in log_level. A negative media_port turns logging
// off.
bool t30_session::log_enabled(int level) {
    if (media_port < 0 || !fax_hooks.log_enabled || !fax_hooks.log_enabled(media_port, level)) return false;
    log_level = level;
    return true;
}

// Does not test the level itself; callers ask log_enabled() first.
void t30_session::log(int level, const str& text, const str& extra) {
    if (fax_hooks.log) fax_hooks.log(media_port, level, text, extra);
}

// Stores the identity of the call but sends nothing: the first packets come from tick(). An empty
// station name becomes "fax", so that csi_frame() has something to send.
void t30_session::start(int port, uint32_t tenant, const str& station, const str& file) {
    media_port = port;
    tenant_id = tenant;
    local_id = station.empty() ? str("fax") : station;
    file_name = file;
}

// Queueing a page makes the session the sender, since tick() picks the direction in idle by
// whether pages is empty. Pages therefore have to be there before idle runs out.
void t30_session::add_page(const str& data, int announced) {
    // The announced count just reserves room with the first page; the number of pages really sent
    // is pages.size().
    if (pages.empty() && announced > 0) {
        if (log_enabled(6)) log(6, format_text("Preparing to send %d pages", {format_arg_int(announced)}));
        pages.reserve(size_t(announced));
    }
    if (log_enabled(7))
        log(7, format_text("Page %d with %d bytes", {format_arg_int(int(pages.size())), format_arg_int(data.length())}));
    pages.push_back(data);
    // The denominator of the percentage in report_progress().
    total_bytes += data.length();
}

// Starts the handshake again from idle. Pages, page_index, the peer's name and the document
// received so far stay. A session already idle keeps its tick count, so a repeated call does not
// put off the start.
void t30_session::restart() {
    if (current != t30_state::idle) set_state(t30_state::idle);
}

// Enters a state, restarts its tick count and, for the states in the switch, queues the frame it
// sends. Other sending states, such as send_mps or send_dcn, expect their frame to be queued by
// the caller. Entering the same state again is allowed and queues its frame again, which is how a
// repeated MPS gets another MCF.
void t30_session::set_state(t30_state next) {
    if (log_enabled(7))
        log(7, format_text("Going from %s to %s",
                           {format_arg_cstr(state_name(int(current))), format_arg_cstr(state_name(int(next)))}));
    current = next;
    state_ticks = 0;
    report_progress();
    switch (next) {
    // CSI goes first with control byte 0xC0, then DIS with 0xC8, which ends the transmission.
    case t30_state::send_dis: send_hdlc({csi_frame(), dis_frame()}); break;
    case t30_state::send_cfr: send_frame(cfr_frame); break;
    case t30_state::send_mcf:
    case t30_state::send_mcf_eop: send_frame(mcf_frame); break;
    // Five seconds for the peer's DCS, after which tick() sends the DIS again. The wait starts
    // here, once the DIS is out, and not when it was queued.
    case t30_state::receive_dcs: deadline = now_usec() + usec_from_seconds(5); break;
    default: break;
    }
}

void t30_session::report_progress() {
    // Progress is a matter of the sender; a receiving session has no pages and reports none.
    if (pages.empty()) return;
    // Rounded to the nearest percent: 2 of 3 bytes give (200 + 1) / 3 = 67. Empty pages alone
    // would make the divisor 0.
    int percent = total_bytes == 0 ? 0 : int((bytes_sent * 100 + total_bytes / 2) / total_bytes);
    // A page sent again after a negative retrain is counted again, so the sum can pass
    // total_bytes.
    if (percent > 100) percent = 100;
    str name(state_name(int(current)));
    // The hook hears of a change in percentage or state name, not of each packet.
    if (percent == last_percent && name == last_state_name) return;
    last_percent = percent;
    last_state_name = name;
    if (percent > 0 && page_index < int(pages.size()) && log_enabled(9))
        log(9, format_text("FAX page %d/%d (%d%%)", {format_arg_int(page_index + 1), format_arg_int(int(pages.size())),
                                                     format_arg_int(percent)}));
    str extra;
    // The FIF of our DCS, without its three header bytes. on_dis() must fill dcs_frame before it
    // enters send_dcs, or the report would lack it.
    if (current == t30_state::send_dcs && dcs_frame.length() > 3) extra = dcs_frame.substr(3);
    if (fax_hooks.progress)
        fax_hooks.progress(media_port, name, str(page_index), str(int(pages.size())), str(percent), extra);
}

// ---- the tick ----

str t30_session::tick() {
    // n is the count before this tick, so 0 marks the first tick in a state. A tick stands for 20
    // ms, the step v21_transmit_step() adds. output is returned as it stands, which is why states
    // call clear_output() once a packet has been handed out.
    int n = state_ticks;
    t30_state at_start = current;
    switch (current) {
    case t30_state::idle:
        // The receiver is quiet for 30 ticks (0.6 s), apart from one no-signal indicator, and then
        // speaks first with its DIS. The sender leaves after 12 ticks to listen for that DIS.
        if (pages.empty()) {
            if (n == 20) send_no_signal();
            if (n == 21) clear_output();
            state_ticks++;
            if (state_ticks == 30) set_state(t30_state::send_dis);
        } else {
            if (n == 10) send_no_signal();
            if (n == 11) {
                clear_output();
                set_state(t30_state::receive_dis);
            } else {
                state_ticks++;
            }
        }
        break;
    case t30_state::send_dis:
        if (v21_transmit_step()) set_state(t30_state::receive_dcs);
        break;
    case t30_state::receive_dcs:
        // A deadline of 0 means no limit. With retries counted from 0, three expiries each send
        // the DIS again and the fourth fails the call.
        if (deadline != 0 && deadline < now_usec()) {
            retries++;
            if (retries > 3) {
                if (log_enabled(4)) log(4, str("Receiving FAX failed"));
                set_state(t30_state::failed);
                // Returns an empty string rather than output, so the last packet is not handed out
                // once more after the failure.
                return str();
            }
            set_state(t30_state::send_dis);
        }
        break;
    case t30_state::send_cfr:
    case t30_state::send_mcf:
    case t30_state::send_ppr:
        if (v21_transmit_step()) {
            // Done when the answer has been sent, not before: until then the modem is still needed
            // for transmitting. The state has to become receive_fax before page data arrives,
            // because receive_t4() drops data in other states.
            switch_modem(modem_phase::data_receive);
            set_state(t30_state::receive_fax);
        }
        break;
    case t30_state::send_mcf_eop:
        // The sender may have missed this MCF and repeat its EOP while we wait for the DCN;
        // on_eop() then answers it again.
        if (v21_transmit_step()) set_state(t30_state::receive_dcn);
        break;
    case t30_state::send_dcs:
        if (v21_transmit_step()) {
            // The training check after the DCS: 1800 zero bytes, which data_step() sends at 24
            // bytes a tick. That makes 75 ticks or 1.5 s, at 9600 bit/s.
            send_buffer = str(uint8_t(0), 1800);
            send_offset = 0;
            page_fill_before = 0;
            set_state(t30_state::send_training);
        }
        break;
    case t30_state::send_training:
    case t30_state::send_page:
        // Training and pages share this lead-in: no signal, a quiet tick, the training indicator
        // at tick 13 and data from tick 30, which leaves the remote modem 17 ticks to train.
        if (n == 0) send_no_signal();
        if (n == 12) clear_output();
        if (n == 13) send_indicator(7);
        if (n == 29) clear_output();
        if (n >= 30) data_step();
        // data_step() may have entered another state, whose count set_state() has just put to 0.
        // Counting on would make that state miss its first tick.
        if (current == at_start) state_ticks++;
        break;
    case t30_state::send_block: ecm_block_tick(); break;
    case t30_state::finish_block: ecm_finish_tick(); break;
    case t30_state::send_mps:
    case t30_state::send_pps:
    case t30_state::send_eop:
        if (v21_transmit_step()) set_state(t30_state::recv_mcf);
        break;
    case t30_state::receive_cfr:
    case t30_state::receive_dis:
    case t30_state::recv_mcf:
        // After a command the sender tells for two ticks that its carrier is gone; the waits for
        // DIS and CFR are quiet from the start.
        if (current == t30_state::recv_mcf && n <= 1) send_no_signal();
        else clear_output();
        // The sender never waits for ever for an answer (T.30's T1).
        if (++state_ticks >= t1_ticks) {
            if (log_enabled(4)) log(4, str("Sending FAX failed"));
            set_state(t30_state::failed);
            clear_output();
        }
        break;
    case t30_state::send_dcn:
        if (v21_transmit_step()) set_state(t30_state::finished);
        break;
    default: break;
    }
    return output;
}

// Sends one packet of up to 24 bytes per tick. The buffer is emptied with the last packet, and the
// call after that finds nothing left, ends the signal and chooses what follows. So 1800 bytes take
// 75 calls and the 76th moves the state on.
void t30_session::data_step() {
    int left = send_buffer.length() - send_offset;
    if (left <= 0) {
        send_no_signal();
        if (current == t30_state::send_page) {
            if (log_enabled(7)) log(7, format_text("Finished sending page %d", {format_arg_int(page_index + 1)}));
            if (page_index + 1 < int(pages.size())) {
                // MPS says another page follows, EOP that this was the last. Both are queued
                // before set_state(), which sends nothing for these states.
                send_frame(mps_frame);
                set_state(t30_state::send_mps);
            } else {
                send_frame(eop_frame);
                set_state(t30_state::send_eop);
            }
        } else {
            set_state(t30_state::receive_cfr);
        }
        return;
    }
    int n = std::min(24, left);
    bool last = left <= 24;
    send_t4_data(send_buffer.substr(send_offset, n), last);
    if (current == t30_state::send_page) {
        // Only the page's own data counts towards the percentage, not its fill.
        int page_end = send_buffer.length() - 16;
        // The overlap of this packet with the page's own bytes. For a page of 1000 bytes, 272
        // bytes of fill come before it and page_end is 1272; the packet at offset 264 covers 264
        // to 288 and counts 16. A packet wholly inside the fill gives to <= from and counts
        // nothing.
        int from = std::max(send_offset, page_fill_before), to = std::min(send_offset + n, page_end);
        if (to > from) bytes_sent += to - from;
    }
    if (last) {
        send_buffer.clear();
        send_offset = 0;
        // The end of a buffer is reported whatever the step, so a page's last bytes are not left
        // out of the percentage.
        bytes_reported = bytes_sent;
        report_progress();
    } else {
        send_offset += n;
        // About one report per 42 full packets (1008 bytes) instead of one per tick.
        if (bytes_sent - bytes_reported > 1000) {
            bytes_reported = bytes_sent;
            report_progress();
        }
    }
}

// Puts the current page between fill bytes. data_step() relies on this layout: page_fill_before
// marks where the page starts, and the 16 bytes behind it are subtracted there as a constant, so
// the two must change together. page_index has to be a valid page; the callers check it.
void t30_session::fill_page_buffer() {
    send_buffer = str(uint8_t(0xFF), 256);
    send_buffer += str(uint8_t(0), 16);
    page_fill_before = send_buffer.length();
    send_buffer += pages[size_t(page_index)];
    send_buffer += str(uint8_t(0), 16);
    send_offset = 0;
}

// The sender's way out, after the last page or when no page is left; tick() goes to finished when
// the frame is sent.
void t30_session::send_dcn() {
    send_frame(dcn_frame);
    set_state(t30_state::send_dcn);
}

// ---- control frames ----

fax_modem* t30_session::modem() const {
    // Null over T.38, and also for a modem that exists but is not active. Senders of control
    // frames take null as the sign to use the UDPTL schedule.
    fax_modem* m = fax_hooks.modem && media_port >= 0 ? fax_hooks.modem(media_port) : nullptr;
    return m && m->active() ? m : nullptr;
}

// Without an audio modem this does nothing. For receiving data the mode depends on ecm, so
// on_dcs() must set ecm before it calls here.
void t30_session::switch_modem(modem_phase target) {
    fax_modem* m = modem();
    if (!m) return;
    fax_modem_mode mode = target == modem_phase::signal_transmit  ? fax_modem_mode::send_signal
                          : target == modem_phase::signal_receive ? fax_modem_mode::receive_signal
                          : ecm                                   ? fax_modem_mode::receive_ecm
                                                                  : fax_modem_mode::receive_page;
    // set_mode() is called for a real change alone; a modem already in the wanted mode runs on
    // undisturbed.
    if (m->mode() == mode) return;
    if (log_enabled(7))
        log(7, str(target == modem_phase::data_receive ? "Switch to data mode" : "Switch to signaling mode"));
    m->set_mode(mode);
}

void t30_session::send_hdlc(const std::vector<str>& frames) {
    if (fax_modem* m = modem()) {
        switch_modem(modem_phase::signal_transmit);
        if (frames.size() == 1) m->v21.send_hdlc(frames[0]);
        else if (frames.size() == 2) m->v21.send_hdlc(frames[0], frames[1]);
        return;
    }
    v21_elapsed = 0;
    preamble_ticks = 0;
    in_preamble = true;
    int t = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const str& frame = frames[i];
        for (int j = 0; j < frame.length(); j++) {
            // An octet takes 8 bits at V.21's 300 bit/s, or 26666 usec. The seven octets of the
            // DIS are due from 0 to 159996 and its frame end at 186662.
            v21_schedule[t] = str(char(frame.at(j)));
            t += 26666;
        }
        // Two bytes mark a frame end, one byte an octet; v21_transmit_step() tells them apart by
        // length. 0x20 is field type 2, a good frame with more to come, and 0x40 type 4, a good
        // frame that also ends the signal, the types receive_ifp_data() reads.
        v21_schedule[t] = bytes_of({0x00, i + 1 < frames.size() ? 0x20 : 0x40});
        t += 250000;
    }
}

// Advances the transmission by one tick and returns true when it is all out. True comes one call
// after the last entry, so the frame end is handed out before the output is cleared. Call it once
// per tick, since each call counts as 20 ms.
bool t30_session::v21_transmit_step() {
    if (fax_modem* m = modem()) return m->v21.idle();
    if (in_preamble) {
        // Ten quiet ticks, then the preamble indicator, then about one second before the first
        // octet, the time V.21 flags would take on a real line.
        if (preamble_ticks == 10) {
            send_indicator(3);
            preamble_ticks++;
        } else if (preamble_ticks == 11) {
            preamble_ticks = 12;
            clear_output();
        } else if (preamble_ticks == 61) {
            preamble_ticks = 0;
            in_preamble = false;
        } else {
            preamble_ticks++;
        }
        return false;
    }
    if (v21_schedule.empty()) {
        clear_output();
        return true;
    }
    // At most one entry goes per tick. Octets are due every 26.7 ms but ticks come every 20, so
    // the first four go on ticks 1 to 4, nothing is due on tick 5 (100000 < 106664) and the fifth
    // octet goes on tick 6.
    v21_elapsed += 20000;
    auto first = v21_schedule.begin();
    if (v21_elapsed >= first->first) {
        str entry = first->second;
        v21_schedule.erase(first);
        if (entry.length() == 1) send_v21_octet(uint8_t(entry.at(0)));
        else send_v21_frame_end(uint8_t(entry.at(1)));
    }
    return false;
}

// The name fills exactly 20 characters, padded with spaces or cut, and travels last character
// first with the bits of each mirrored: "A" (0x41) becomes 0x82. on_tsi() undoes the same for the
// peer's name.
str t30_session::csi_frame() const {
    str id = local_id;
    if (id.length() < 20) id += str(' ', 20 - id.length());
    id = id.left(20);
    str frame = bytes_of({0xFF, 0xC0, 0x02});
    for (int i = 19; i >= 0; i--) frame.append_char(char(bit_reverse(uint8_t(id.at(i)))));
    return frame;
}

// Bit 24, the low bit of 0x1F, says that a fourth byte follows, and bit 27 in that byte (0x20)
// offers error correction; on_dcs() looks for the same two bits in the peer's reply.
str t30_session::dis_frame() const {
    // V.27 ter, V.29 and V.17 over T.38 (V.29 alone over audio), fine
    // resolution, 215 mm, error correction mode.
    return bytes_of({0xFF, 0xC8, 0x01, 0x00, modem() ? 0x62 : 0x76, 0x1F, 0x20});
}

// Gathers octets in hdlc_buffer until a frame end comes, then drops the frame or hands it to
// dispatch(). The unnamed flag is the end of the signal, which has no effect here.
void t30_session::receive_hdlc(const str& bytes, bool bad, bool, bool frame_end) {
    if (hdlc_gap) {
        // Pieces after a loss belong to a frame whose start is gone (or to
        // one that began after it, which the remote repeats).
        hdlc_buffer.clear();
        if (!frame_end) return;
        // The first frame end after the loss closes the damaged frame; collecting starts anew with
        // the next one.
        hdlc_gap = false;
        if (log_enabled(6)) log(6, format_text("Dropping bad frame %s", {format_arg_str(hex_abbrev(bytes))}));
        return;
    }
    if (!hdlc_overflow) {
        // Keeps the first max_hdlc_bytes for the log and ignores the rest, so a peer that sends no
        // frame end cannot make the buffer grow. The overflow flag holds until the frame end,
        // where the whole frame is dropped.
        if (hdlc_buffer.length() + bytes.length() > max_hdlc_bytes) {
            hdlc_overflow = true;
            hdlc_buffer += piece(bytes, 0, max_hdlc_bytes - hdlc_buffer.length());
        } else {
            hdlc_buffer += bytes;
        }
    }
    if (!frame_end) return;
    str frame = hdlc_buffer;
    hdlc_buffer.clear();
    if (hdlc_overflow) {
        hdlc_overflow = false;
        if (log_enabled(4)) log(4, format_text("Dropping long frame %s", {format_arg_str(hex_abbrev(frame))}));
        return;
    }
    // A frame end without octets is no frame; it is passed over without a log line.
    if (frame.empty()) return;
    if (bad) {
        if (log_enabled(6)) log(6, format_text("Dropping bad frame %s", {format_arg_str(hex_abbrev(frame))}));
        return;
    }
    if (log_enabled(9)) {
        if (frame.starts_with(bytes_of({0xFF, 0xC0, 0x60}))) log(9, str("HDLC FFC060...."));
        else log(9, format_text("HDLC %s", {format_arg_str(hex_abbrev(frame))}));
    }
    if (frame.at(0) != 0xFF) {
        if (log_enabled(4)) log(4, format_text("Dropping first HDLC bytes %s", {format_arg_str(hex_abbrev(frame))}));
        // Skips noise before the address byte: 7E FF C8 31 becomes FF C8 31. Without any 0xFF the
        // result is empty and the length test below drops it.
        int i = 0;
        while (i < frame.length() && frame.at(i) != 0xFF) i++;
        frame = piece(frame, i, frame.length());
    }
    // dispatch() reads the command at byte 2, so three bytes are the least it can take.
    if (frame.length() <= 2) {
        if (log_enabled(4)) log(4, format_text("Dropping short frame %s", {format_arg_str(hex_abbrev(frame))}));
        return;
    }
    dispatch(frame);
}

// Splits the frame into command and FIF and calls the handler. Most commands are listed with and
// without the top bit, which tells the two stations apart and not two messages. The codes 0x01 to
// 0x04 and 0x81 to 0x85 are different messages and must not be paired. Cases that break are logged
// and leave the state alone.
void t30_session::dispatch(const str& frame) {
    int fcf = frame.at(2);
    str fif = frame.substr(3);
    const char* ignored = nullptr;
    switch (fcf) {
    case 0x01: on_dis(fif); return;
    case 0x02: ignored = "Ignore Called subscriber identification (CSI)"; break;
    case 0x04: ignored = "Ignore Non-standard facilities (NSF)"; break;
    case 0x21: case 0xA1: on_cfr(); return;
    case 0x22: case 0xA2:
        if (log_enabled(5)) log(5, str("Failure to train (FTT)"));
        // No second training at another rate is tried; the session ends here.
        set_state(t30_state::failed);
        return;
    case 0x23: case 0xA3: ignored = "Ignore Response for continue to correct (CTR)"; break;
    case 0x31: case 0xB1: on_mcf(); return;
    case 0x32: case 0xB2: on_retrain(false); return;
    case 0x33: case 0xB3: on_retrain(true); return;
    case 0x34: case 0xB4: ignored = "Ignore Procedure interrupt negative (PIN)"; break;
    case 0x35: case 0xB5: ignored = "Ignore Procedure interrupt positive (PIP)"; break;
    case 0x36: case 0xB6: ignored = "Ignore Procedure interrupt disconnect (PID)"; break;
    case 0x37: case 0xB7: ignored = "Ignore Receive not ready (RNR)"; break;
    case 0x38: case 0xB8: ignored = "Ignore Response for end of retransmission (ERR)"; break;
    case 0x3F: case 0xBF: ignored = "Ignore Facsimile information field (FDM)"; break;
    case 0x41: case 0xC1: on_dcs(fif); return;
    case 0x42: case 0xC2: on_tsi(fif); return;
    case 0x43: case 0xC3: ignored = "Ignore Subaddress (SUB)"; break;
    case 0x44: case 0xC4: ignored = "Ignore Non-standard set-up (NSS)"; break;
    case 0x45: case 0xC5: ignored = "Ignore Password (for transmission) (PWD)"; break;
    case 0x48: case 0xC8: ignored = "Ignore Continue to correct (CTC)"; break;
    case 0x58: case 0xD8: ignored = "Ignore Command repeat (CRP)"; break;
    case 0x5F: case 0xDF: ignored = "Received Disconnect (DCN)"; break;
    case 0x71: case 0xF1: ignored = "Ignore End of message (EOM)"; break;
    case 0x72: case 0xF2: on_mps(); return;
    case 0x73: case 0xF3: ignored = "Ignore End of retransmission (EOR)"; break;
    case 0x74: case 0xF4: on_eop(fif); return;
    case 0x76: case 0xF6: ignored = "Ignore Receive ready (RR)"; break;
    case 0x79: case 0xF9: ignored = "Ignore Procedure interrupt-EOM (PRI-EOM)"; break;
    case 0x7A: case 0xFA: ignored = "Ignore Procedure interrupt-MPS (PRI-MPS)"; break;
    case 0x7C: case 0xFC: ignored = "Ignore Procedure interrupt-EOP (PRI-EOP)"; break;
    case 0x81: ignored = "Ignore Digital transmit command (DTC)"; break;
    case 0x82: ignored = "Ignore Calling subscriber identification (CIG)"; break;
    case 0x83: ignored = "Ignore Password (for polling) (PWD)"; break;
    case 0x84: ignored = "Ignore Non-standard facilities command (NSC)"; break;
    case 0x85: ignored = "Ignore Selective polling (SEP)"; break;
    case 0x3D: case 0xBD: on_ppr(fif); return;
    case 0x60: on_fcd(fif); return;
    case 0x61: on_rcp(); return;
    case 0x7D: case 0xFD: on_pps(fif); return;
    default:
        if (log_enabled(6)) log(6, format_text("Received unknown message %x", {format_arg_int(fcf)}));
        return;
    }
    if (log_enabled(6)) log(6, str(ignored));
}

// Answers the receiver's DIS with our DCS. Of the capabilities read, ecm alone changes what is
// sent; the others are for the log.
void t30_session::on_dis(const str& fif) {
    if (fif.length() >= 2) {
        bool store_forward = fif_bit(fif, 1), realtime = fif_bit(fif, 3), mobile = fif_bit(fif, 4),
             v8 = fif_bit(fif, 6), octets = fif_bit(fif, 7), polling = fif_bit(fif, 9),
             receiver = fif_bit(fif, 10), high = fif_bit(fif, 15), two_d = fif_bit(fif, 16);
        int rate = fif_number(fif, 11, 4);
        int width = 0, length = 0, scan = 0;
        if (fif.length() >= 3) {
            width = fif_number(fif, 17, 2);
            length = fif_number(fif, 19, 2);
            scan = fif_number(fif, 21, 3);
        }
        // Bit 24 announces the fourth byte that holds bit 27. Without that byte ecm keeps its
        // value.
        if (fif.length() >= 4 && fif_bit(fif, 24)) ecm = fif_bit(fif, 27);
        if (log_enabled(4)) {
            str text = format_text(
                "storeAndForward = %s\nrealTimeInternetFax = %s\nthirdGenerationMobileNetwork = %s\n"
                "v8Capabilities = %s\noctetsPreferred = %s\npolling = %s\nreceiverFaxOperation = %s\n"
                "dataSignallingRate = %d\nhighResolution = %s\ntwoDimensionalCodingCapability = %s\n",
                {format_arg_cstr(tf(store_forward)), format_arg_cstr(tf(realtime)), format_arg_cstr(tf(mobile)),
                 format_arg_cstr(tf(v8)), format_arg_cstr(tf(octets)), format_arg_cstr(tf(polling)),
                 format_arg_cstr(tf(receiver)), format_arg_int(rate), format_arg_cstr(tf(high)),
                 format_arg_cstr(tf(two_d))});
            text += format_text("recordingWidth = %d\nrecordingLengthCapability = %d\nminimumScanLineTime = %d\n"
                                "ecm = %d\n",
                                {format_arg_int(width), format_arg_int(length), format_arg_int(scan),
                                 format_arg_int(ecm ? 1 : 0)});
            log(4, format_text("Receive DIS %x", {format_arg_str(fif)}), text);
        }
    }
    // The byte with 0x20 is where ecm is passed on to the receiver. The low bit set in the third
    // and later FIF bytes means another byte follows, and the closing 0x00 ends the chain.
    dcs_frame = bytes_of({0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, ecm ? 0x21 : 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00});
    send_frame(dcs_frame);
    // A DIS repeated while the DCS is going out queues the frame again without a new state. One
    // that comes later, for instance in receive_cfr, makes both the DCS and the training run
    // again.
    if (current != t30_state::send_dcs) set_state(t30_state::send_dcs);
}

// Takes the page format the sender chose, passes it to the document and waits for the training
// signal. A FIF of two bytes or fewer keeps the former settings but still leads to training.
void t30_session::on_dcs(const str& fif) {
    if (log_enabled(4)) log(4, format_text("Receive DCS %x", {format_arg_str(fif)}));
    if (fif.length() > 2) {
        if (log_enabled(7))
            log(7, format_text("FAX data signalling rate %d", {format_arg_int(fif_number(fif, 11, 4))}));
        fax_page_format f = fax_dcs_page_format(fif);
        if (log_enabled(7)) log(7, str(f.name));
        bool two_d = fif_bit(fif, 16);
        if (two_d && log_enabled(7)) log(7, str("FAX 2D Coding"));
        // Here the sender has chosen: our DIS merely offered error correction. Must precede
        // switch_modem(), which picks the modem's receive mode by it.
        ecm = fif_bit(fif, 24) && fif.length() >= 4 && fif_bit(fif, 27);
        if (ecm && log_enabled(7)) log(7, str("FAX ECM"));
        document.set_page_format(media_port, two_d ? 4 : 0, f.horizontal, f.vertical, f.width);
        deadline = 0;
    }
    switch_modem(modem_phase::data_receive);
    set_state(t30_state::receive_training);
}

// The peer's name arrives last character first with mirrored bits; reading backwards and mirroring
// again restores it, and trim() takes off the padding.
void t30_session::on_tsi(const str& fif) {
    if (log_enabled(4)) log(4, format_text("Receive TSI %x", {format_arg_str(fif)}));
    str id;
    for (int i = fif.length() - 1; i >= 0; i--) id.append_char(char(bit_reverse(uint8_t(fif.at(i)))));
    remote_id = id.trim(str(" \t\r\n"));
    if (log_enabled(4)) log(4, format_text("Receive FAX from %s", {format_arg_str(remote_id)}));
}

void t30_session::on_cfr() {
    // After a retrain the page it was for follows; otherwise the document
    // starts at its first page.
    if (!retraining) page_index = 0;
    // Cleared before the early returns below, so the flag holds for one CFR.
    retraining = false;
    if (pages.empty()) {
        if (log_enabled(4)) log(4, str("Receive CFR without page"));
        return;
    }
    if (page_index >= int(pages.size())) {
        send_dcn();
        return;
    }
    if (log_enabled(4))
        log(4, format_text("Receive CFR, sending page %d with %d bytes",
                           {format_arg_int(page_index + 1), format_arg_int(pages[size_t(page_index)].length())}));
    if (ecm) {
        // With error correction a page is sent in blocks and starts at its first one, also after a
        // retrain.
        block_index = 0;
        queue_block();
        return;
    }
    fill_page_buffer();
    set_state(t30_state::send_page);
}

// The receiver has the last thing sent. With error correction that is one block, otherwise a whole
// page; then comes the next block or page, or DCN after the last.
void t30_session::on_mcf() {
    if (ecm) {
        if (page_index >= int(pages.size())) {
            send_dcn();
            return;
        }
        // A page of 100000 bytes has two blocks: the first MCF moves block_index from 0 to 1, the
        // second moves on to the next page at block 0.
        if (block_index + 1 >= page_blocks()) {
            block_index = 0;
            page_index++;
            if (page_index < int(pages.size())) {
                if (log_enabled(4))
                    log(4, format_text("Receive MCF, sending page %d with %d bytes",
                                       {format_arg_int(page_index + 1),
                                        format_arg_int(pages[size_t(page_index)].length())}));
            } else if (log_enabled(4)) {
                log(4, format_text("Receive MCF, document with %d pages has been sent", {format_arg_int(page_index)}));
            }
        } else {
            block_index++;
            if (log_enabled(4))
                log(4, format_text("Receive MCF, sending page %d block %d",
                                   {format_arg_int(page_index + 1), format_arg_int(block_index)}));
        }
        if (page_index >= int(pages.size())) send_dcn();
        else queue_block();
        return;
    }
    page_index++;
    if (page_index < int(pages.size())) {
        if (log_enabled(4))
            log(4, format_text("Receive MCF, sending page %d with %d bytes",
                               {format_arg_int(page_index + 1), format_arg_int(pages[size_t(page_index)].length())}));
        fill_page_buffer();
        set_state(t30_state::send_page);
        return;
    }
    if (log_enabled(4))
        log(4, format_text("Receive MCF, document with %d pages has been sent", {format_arg_int(page_index)}));
    send_dcn();
}

void t30_session::on_retrain(bool positive) {
    if (log_enabled(7))
        log(7, format_text(positive ? "Received Retrain Positive for page %d" : "Received Retrain Negative for page %d",
                           {format_arg_int(page_index + 1)}));
    // T.30: after RTP the receiver kept the page and wants the next one,
    // after RTN it wants the same page again.
    if (positive) page_index++;
    if (page_index >= int(pages.size())) {
        send_dcn();
        return;
    }
    // Tells on_cfr() to keep page_index; without it the document would start over at its first
    // page.
    retraining = true;
    // The same training data tick() prepares after a DCS, set up here because send_training is
    // entered directly.
    send_buffer = str(uint8_t(0), 1800);
    send_offset = 0;
    page_fill_before = 0;
    set_state(t30_state::send_training);
}

// set_state() queues the MCF, and when it is out tick() returns to receive_fax for the next page.
// The page before was already closed when its data ended.
void t30_session::on_mps() { set_state(t30_state::send_mcf); }

void t30_session::on_eop(const str& fif) {
    if (log_enabled(4)) log(4, format_text("Receive EOP %x", {format_arg_str(fif)}));
    // An EOP that arrives while its MCF is still going out is dropped, since entering the state
    // again would restart that frame.
    if (current == t30_state::send_mcf_eop) return;
    set_state(t30_state::send_mcf_eop);
    // Our MCF was lost and the sender repeats EOP: it gets MCF again, but the
    // fax is stored and delivered once.
    if (document_done) return;
    document_done = true;
    // Must come before write_document(), which reads the document's pages and text.
    document.finish();
    if (log_enabled(4))
        log(4, format_text("Successfully received %d FAX pages from %s (write to %s)",
                           {format_arg_int(document.pages()), format_arg_str(remote_id), format_arg_str(file_name)}));
    write_document();
}

// Hands the finished document to the write_chunk hook in order, with flags for the first and the
// last piece. One of up to 131072 bytes makes a single call with both flags set; without pages the
// hook is not called.
void t30_session::write_document() {
    if (document.pages() == 0) {
        if (log_enabled(4)) log(4, str("Received FAX without pages"));
        return;
    }
    str text = document.text();
    int length = text.length();
    str count(document.pages());
    for (int offset = 0; offset < length; offset += chunk_size) {
        bool last = offset + chunk_size >= length;
        if (fax_hooks.write_chunk)
            fax_hooks.write_chunk(tenant_id, count, file_name, piece(text, offset, chunk_size), offset == 0, last);
    }
}

// ---- error correction mode ----

void t30_session::on_fcd(const str& fif) {
    // Stores one frame of the current block under its number, so order does not matter and a frame
    // sent again replaces the earlier copy. Frames outside receive_fax are dropped.
    if (current != t30_state::receive_fax || fif.empty()) return;
    // Frame numbers run from 0 to 255 with the low bit first: 0x80 is frame 1.
    int n = bit_reverse(uint8_t(fif.at(0)));
    int shown = n + 1;
    // Thins out the log to frames 1 to 4, then 10, 20, 30 and 40, then multiples of 50, and 256.
    if (log_enabled(8) && (shown < 5 || (shown < 50 && shown % 10 == 0) || shown % 50 == 0 || shown == 256))
        log(8, format_text("FAX frame %d", {format_arg_int(shown)}));
    // on_pps() swaps the store away after a complete block, so it has to be sized again for the
    // next.
    if (frame_store.size() < 256) frame_store.resize(256);
    frame_store[size_t(n)] = fif.substr(1);
}

void t30_session::on_rcp() {
    // RCP changes nothing: what happens to the block is decided by the PPS that follows.
    if (current == t30_state::receive_fax) {
        if (log_enabled(8)) log(8, str("Receive RCP"));
    } else if (log_enabled(6)) {
        log(6, str("Ignore Return to control for partial page (RCP)"));
    }
}

// An empty slot means a missing frame, so a frame that came without data also counts as missing.
bool t30_session::block_complete(int frames) const {
    for (int i = 0; i < frames; i++)
        if (size_t(i) >= frame_store.size() || frame_store[size_t(i)].empty()) return false;
    return true;
}

// The bit map of a PPR: 32 bytes for 256 frames, a set bit asking for that frame again, top bit
// first. Frame 10 sets 0x20 in byte 1.
str t30_session::missing_frames(int frames) const {
    str map(uint8_t(0), 32);
    for (int i = 0; i < frames && i < 256; i++)
        if (size_t(i) >= frame_store.size() || frame_store[size_t(i)].empty())
            map.set_at(i / 8, uint8_t(map.at(i / 8) | (0x80 >> (i % 8))));
    return map;
}

void t30_session::on_pps(const str& fif) {
    if (log_enabled(9)) log(9, format_text("Recv PPS %x", {format_arg_str(fif)}));
    if (current != t30_state::receive_fax || fif.length() < 4) return;
    // Page and frame count are sent less one with mirrored bits: a last byte of 0x80 means 2
    // frames, 0xFF means 256.
    int c = fif.at(0), page = bit_reverse(uint8_t(fif.at(1))) + 1, frames = bit_reverse(uint8_t(fif.at(3))) + 1;
    const char* text = "Recv PPS for page=%d, %d frames";
    switch (c) {
    case 0x00: text = "Recv PPS-NULL for page=%d, %d frames"; break;
    case 0x71: case 0xF1: text = "Recv PPS-EOM for page=%d, %d frames"; break;
    case 0x72: case 0xF2: text = "Recv PPS-MPS for page=%d, %d frames"; break;
    case 0x74: case 0xF4: text = "Recv PPS-EOP for page=%d, %d frames"; break;
    case 0x79: case 0xF9: text = "Recv PPS-PRI-EOM for page=%d, %d frames"; break;
    case 0x7A: case 0xFA: text = "Recv PPS-PRI-MPS for page=%d, %d frames"; break;
    case 0x7C: case 0xFC: text = "Recv PPS-PRI-EOP for page=%d, %d frames"; break;
    default: break;
    }
    if (log_enabled(6)) log(6, format_text(text, {format_arg_int(page), format_arg_int(frames)}));
    // frame_store keeps the frames that did arrive, so the sender has to repeat the gaps alone.
    // After the PPR tick() returns to receive_fax and the next PPS tests the block again.
    if (!block_complete(frames)) {
        str ppr = bytes_of({0xFF, 0xC8, 0x3D}) + missing_frames(frames);
        if (log_enabled(7)) log(7, format_text("Send PPR %s", {format_arg_str(hex_abbrev(ppr))}));
        send_frame(ppr);
        set_state(t30_state::send_ppr);
        return;
    }
    std::vector<str> block;
    // Leaves frame_store empty, so frames of this block cannot pass for frames of the next one.
    block.swap(frame_store);
    for (const str& frame : block) {
        if (frame.empty()) continue;
        receive_t4(frame);
        if (current != t30_state::receive_fax) return;   // past the size bound
    }
    // The PRI variants count as their plain commands. PPS-NULL and the EOM forms confirm the block
    // but leave the page open for more data.
    bool eop = c == 0x74 || c == 0xF4 || c == 0x7C || c == 0xFC;
    bool mps = c == 0x72 || c == 0xF2 || c == 0x7A || c == 0xFA;
    if (eop || mps) {
        document.end_page();
        if (log_enabled(6)) log(6, format_text("Received page %d", {format_arg_int(document.pages())}));
    }
    // Takes the same path as a plain EOP, so the document is finished and written in one place.
    if (eop) on_eop(str());
    else set_state(t30_state::send_mcf);
}

// Rounds up to blocks of 256 frames of 256 bytes: 65536 bytes make one block, 65537 two, an empty
// page none.
int t30_session::page_blocks() const {
    if (page_index >= int(pages.size())) return 0;
    int length = pages[size_t(page_index)].length();
    return (length + 65535) / 65536;
}

// Queues the frame numbers of the current block that hold page bytes. A page of 1000 bytes gives
// frames 0 to 3, since frame 3 starts at 768 and frame 4 would start at 1024.
void t30_session::queue_block() {
    frame_queue.clear();
    int length = page_index < int(pages.size()) ? pages[size_t(page_index)].length() : 0;
    for (int i = 0; i < 256 && (block_index * 256 + i) * 256 < length; i++) frame_queue.push_back(i);
    // Counted before next_ecm_frame() takes the first number off the queue; ecm_finish_tick()
    // announces it in the PPS.
    block_frames = int(frame_queue.size());
    next_ecm_frame();
    state_ticks = 0;
    set_state(t30_state::send_block);
}

// Builds the next queued frame in send_buffer. An empty buffer afterwards means the block is done,
// which is how ecm_block_tick() finds out.
void t30_session::next_ecm_frame() {
    send_buffer.clear();
    send_offset = 0;
    if (page_index >= int(pages.size()) || frame_queue.empty()) return;
    int n = frame_queue.front();
    frame_queue.erase(frame_queue.begin());
    const str& page = pages[size_t(page_index)];
    int offset = (block_index * 256 + n) * 256;
    if (offset >= page.length()) return;
    str data = piece(page, offset, 256);
    int taken = data.length();
    // Image frames have a fixed size of 256 bytes, so the page's last one is filled up with zeros.
    if (data.length() < 256) data += str(uint8_t(0), 256 - data.length());
    send_buffer = bytes_of({0xFF, 0xC0, 0x60, bit_reverse(uint8_t(n))}) + data;
    // The tick adds every byte it sends: a frame counts its page bytes.
    bytes_sent += taken - send_buffer.length();
}

// Waits 49 ticks, sends the training indicator at tick 50 and from tick 53 up to 24 bytes a tick.
// A frame of 260 bytes takes 11 packets, the last with 20 bytes and the frame end.
void t30_session::ecm_block_tick() {
    int n = ++state_ticks;
    if (n == 50) send_indicator(14);
    if (n < 53) return;
    int left = send_buffer.length() - send_offset;
    int size = std::min(24, std::max(left, 0));
    str chunk = piece(send_buffer, send_offset, size);
    send_offset += size;
    bool frame_end = send_offset >= send_buffer.length();
    send_ecm_data(chunk, frame_end);
    bytes_sent += size;
    if (frame_end) {
        next_ecm_frame();
        if (send_buffer.empty()) {
            state_ticks = 0;
            // Set directly and not by set_state(), so this step is neither logged nor reported and
            // the tick count has to be cleared by hand.
            current = t30_state::finish_block;
        }
    }
    if (bytes_sent - bytes_reported > 1000) {
        bytes_reported = bytes_sent;
        report_progress();
    }
}

// Ends a block: RCP on three ticks in a row, so that one lost copy does no harm, then the end of
// the signal, and after a pause the PPS on the control channel.
void t30_session::ecm_finish_tick() {
    int n = state_ticks++;
    if (n <= 2) send_ecm_data(bytes_of({0xFF, 0xC0, 0x61}), true);
    else if (n == 3) send_ecm_end();
    else if (n == 4) send_no_signal();
    else if (n == 15) {
        bool last_block = block_index + 1 >= page_blocks();
        // 0x00 says more blocks of this page follow, 0xF2 that another page does, 0xF4 that this
        // was the last block of the last page.
        int command = !last_block ? 0x00 : page_index + 1 >= int(pages.size()) ? 0xF4 : 0xF2;
        // Numbers count from 0 and are mirrored: a block of 4 frames is announced as 3, which is
        // 0xC0.
        str pps = bytes_of({0xFF, 0xC8, 0xFD, command, bit_reverse(uint8_t(page_index)), bit_reverse(uint8_t(block_index)),
                            bit_reverse(uint8_t(block_frames - 1))});
        send_frame(pps);
        set_state(t30_state::send_pps);
    }
}

void t30_session::on_ppr(const str& fif) {
    if (log_enabled(9)) log(9, format_text("Recv PPR %x", {format_arg_str(fif)}));
    // A PPR answers a PPS, so it is taken only during the wait for that answer. Later it could
    // refer to a block already left behind.
    if (current != t30_state::recv_mcf) {
        if (log_enabled(4)) log(4, str("Recv PPR in wrong state"));
        return;
    }
    if (fif.length() != 32) {
        if (log_enabled(4)) log(4, str("Recv PPR with wrong length"));
        return;
    }
    if (page_index >= int(pages.size())) return;
    frame_queue.clear();
    int length = pages[size_t(page_index)].length();
    for (int i = 0; i < 256; i++) {
        if (!(fif.at(i / 8) & (0x80 >> (i % 8)))) continue;
        // Bits past the end of the page ask for frames that do not exist; higher numbers lie
        // further on, so the loop can stop.
        if ((block_index * 256 + i) * 256 >= length) break;
        frame_queue.push_back(i);
        bytes_sent -= 259;
    }
    // The PPS after this round announces the number of frames sent again, not the block's first
    // count.
    block_frames = int(frame_queue.size());
    if (log_enabled(6)) log(6, format_text("Recv PPR for %d frames", {format_arg_int(block_frames)}));
    next_ecm_frame();
    state_ticks = 0;
    set_state(t30_state::send_block);
}

// ---- received image data ----

void t30_session::receive_t4(const str& data) {
    // Training data arrives by the same way during receive_training and must not end up in the
    // page.
    if (current != t30_state::receive_fax) return;
    // Counts the stored document, the page under way and the new bytes, so the bound is tested
    // before anything is added.
    if (document.size() + document.current_page_data().length() + data.length() > max_document_bytes) {
        // Past what the PDF's cross-reference entries can hold.
        if (log_enabled(4)) log(4, str("Receiving FAX failed"));
        set_state(t30_state::failed);
        return;
    }
    document.receive_bytes(data.udata(), data.length());
}

void t30_session::receive_t4_end(const str& data) {
    // The data goes first because it can push the document past its bound; the state is read after
    // that, and a failed session closes no page.
    receive_t4(data);
    if (current == t30_state::receive_fax) {
        document.end_page();
        if (log_enabled(6)) log(6, format_text("Received page %d", {format_arg_int(document.pages())}));
        set_state(t30_state::receive_next);
    } else if (current == t30_state::receive_training) {
        // The end of the training signal is what brings the CFR.
        set_state(t30_state::send_cfr);
    }
}

// The audio counterpart of receive_t4_end(): the end of the carrier closes training or the page.
// The modem goes back to listening for control frames, as the sender's next command comes that
// way. With end_of_page false the page stays open.
void t30_session::carrier_lost(bool end_of_page) {
    switch_modem(modem_phase::signal_receive);
    if (current == t30_state::receive_training) {
        set_state(t30_state::send_cfr);
    } else if (current == t30_state::receive_fax && end_of_page) {
        document.end_page();
        if (log_enabled(6)) log(6, format_text("Received page %d", {format_arg_int(document.pages())}));
        set_state(t30_state::receive_next);
    }
}

// ---- T.38 output ----

void t30_session::clear_output() {
    // output and masked describe the same packet and are cleared together.
    output.clear();
    masked.clear();
}

// The helpers below build an IFP with its length byte in front, as send_udptl() expects. The value
// sits above the lowest bit, so 3 is sent as 6; being under 64, such a byte is read by
// receive_ifp() as an indicator.
void t30_session::send_indicator(int value) { send_udptl(bytes_of({1, 2 * value})); }

// 0x80 is a field of type 0 with data; its two length bytes hold the length less one, so 0 means
// one octet.
void t30_session::send_v21_octet(uint8_t octet) { send_udptl(bytes_of({6, 0xC0, 0x01, 0x80, 0x00, 0x00, octet})); }

void t30_session::send_v21_frame_end(uint8_t field) { send_udptl(bytes_of({3, 0xC0, 0x01, field})); }

// 0xE0 is field type 6, image data, and 0xF0 type 7, image data that ends the signal. data must
// not be empty, as its length is sent less one.
void t30_session::send_t4_data(const str& data, bool last) {
    str ifp = bytes_of({5 + data.length(), 0xC8, 0x01, last ? 0xF0 : 0xE0, 0x00, data.length() - 1});
    ifp += data;
    send_udptl(ifp);
}

// Puts up to two fields into one IFP, HDLC data and a frame end. 24 bytes of data make an IFP of
// 29 bytes, or 30 with the frame end.
void t30_session::send_ecm_data(const str& data, bool frame_end) {
    str ifp = bytes_of({0xC8, (data.empty() ? 0 : 1) + (frame_end ? 1 : 0)});
    if (!data.empty()) {
        ifp += bytes_of({0x80, 0x00, data.length() - 1});
        ifp += data;
    }
    if (frame_end) ifp += bytes_of({0x20});
    send_udptl(bytes_of({ifp.length()}) + ifp);
}

void t30_session::send_ecm_end() { send_udptl(bytes_of({3, 0xC8, 0x01, 0x10})); }

// Builds a datagram from sequence number, this IFP, and up to three earlier ones, newest first, so
// that three packets lost in a row can be made good from the next. masked gets the same layout
// with the IFP bytes zeroed.
void t30_session::send_udptl(const str& ifp) {
    while (redundancy.size() > 3) redundancy.erase(std::prev(redundancy.end()));
    str packet = bytes_of({(tx_sequence >> 8) & 0xFF, tx_sequence & 0xFF});
    str copy = packet;
    packet += ifp;
    copy += str(uint8_t(0), ifp.length());
    str tail = bytes_of({0, int(redundancy.size())});
    packet += tail;
    copy += tail;
    // Keys count back from the newest: 0 is the IFP of the previous packet.
    for (const auto& [age, earlier] : redundancy) {
        packet += earlier;
        copy += str(uint8_t(0), earlier.length());
    }
    // The new IFP takes age 0, the others grow one older, and the one that would reach age 3 falls
    // out.
    std::map<int, str> aged;
    aged[0] = ifp;
    for (const auto& [age, earlier] : redundancy)
        if (age + 1 < 3) aged[age + 1] = earlier;
    redundancy.swap(aged);
    output = packet;
    masked = copy;
    tx_sequence = (tx_sequence + 1) & 0xFFFF;
}

// ---- T.38 input ----

bool t30_session::receive_udptl(const str& datagram) {
    int n = datagram.length();
    // Top bits 10 and at least 13 bytes look like an RTP packet, which is not for this session.
    // Read as UDPTL its sequence number would be 32768 or more, far from one awaited at 32511 or
    // below; past that the two can no longer be told apart and the test is left out.
    if (rx_sequence <= 32511 && n >= 13 && (datagram.at(0) & 0xC0) == 0x80) return false;
    int s = (datagram.at(0) << 8) | datagram.at(1);
    if (s > rx_sequence && log_enabled(7))
        log(7, format_text("Received packet with wrong sequence number (%d != %d)",
                           {format_arg_int(s), format_arg_int(rx_sequence)}));
    // Layout: two bytes of sequence, the primary's length and bytes, one byte for the kind of
    // recovery, the number of earlier IFPs, then each of these with its own length.
    int length = datagram.at(2);
    str primary = piece(datagram, 3, length);
    int k = datagram.at(4 + length);
    // Matches the size of the array below. True still means the datagram was taken as T.38, though
    // nothing of it is used.
    if (k > 7) return true;
    str secondary[7];
    int position = 5 + length;
    for (int i = 0; i < k; i++) {
        int l = datagram.at(position);
        secondary[i] = piece(datagram, position + 1, l);
        position += 1 + l;
    }
    // A loss longer than the redundancy: the oldest IFP carried is ahead of
    // the one awaited, which will never come; the wait moves on to it.
    int oldest = (s - k) & 0xFFFF;
    // Distance modulo 65536. Awaiting 10, packet 15 with three earlier IFPs reaches back to 12, so
    // ahead is 2 and the wait moves to 12. An old packet 9 without any gives 65535, which counts
    // as behind.
    int ahead = (oldest - rx_sequence) & 0xFFFF;
    if (ahead > 0 && ahead < 32768) {
        rx_sequence = oldest;
        // The frame under way lost pieces: it must not pass for a good one.
        hdlc_gap = true;
    }
    // Oldest first, then the primary, so lost packets are made good in order. Awaiting 14, packet
    // 15 offers 12 and 13, which are refused, then 14 and 15, which are taken.
    for (int i = k - 1; i >= 0; i--) receive_ifp((s - (i + 1)) & 0xFFFF, secondary[i]);
    receive_ifp(s, primary);
    return true;
}

// Takes an IFP if it is the one awaited; repeats from the redundancy are refused, so no data is
// handled twice. Indicators use up their number like data does, but have no other effect.
bool t30_session::receive_ifp(int sequence, const str& ifp) {
    if (sequence != rx_sequence) return false;
    rx_sequence = (rx_sequence + 1) & 0xFFFF;
    int first = ifp.at(0);
    if (first < 64) return true;
    // The two top bits set mark a data message with fields, the only kind passed on; values from
    // 64 to 191 are just logged.
    if (first >= 192) {
        receive_ifp_data(ifp.substr(1));
        return true;
    }
    if (log_enabled(6)) log(6, format_text("Received ITP type %d", {format_arg_int(first)}));
    return true;
}

// Walks through the fields of a data message and hands each to the HDLC or image handler in order.
// The first byte gives their number, but the loop also ends with the data, whatever that number
// claims.
void t30_session::receive_ifp_data(const str& data) {
    int length = data.length();
    if (length == 0) return;
    int fields = data.at(0), position = 1;
    while (fields > 0 && position < length) {
        // The top bit of the header tells whether data follows, the next three bits give the type.
        int header = data.at(position) >> 4;
        bool present = header & 8;
        int type = header & 7;
        str field;
        if (present && position + 2 < length) {
            // Two bytes hold the size less one: 00 17 means 24 octets. When the size claims more
            // than there is, piece() cuts the field short and the position then lies past the end,
            // which stops the loop.
            int size = ((data.at(position + 1) << 8) | data.at(position + 2)) + 1;
            field = piece(data, position + 3, size);
            position += 3 + size;
        } else {
            // A field without data takes its header's octet.
            position++;
        }
        switch (type) {
        // Types 2 to 5 end a frame, 3 and 5 with a bad checksum; 1, 4 and 5 also end the signal.
        // What is left for the default is type 7, image data with the end of the signal.
        case 0: receive_hdlc(field, false, false, false); break;
        case 1: receive_hdlc(field, false, true, false); break;
        case 2: receive_hdlc(field, false, false, true); break;
        case 3: receive_hdlc(field, true, false, true); break;
        case 4: receive_hdlc(field, false, true, true); break;
        case 5: receive_hdlc(field, true, true, true); break;
        case 6: receive_t4(field); break;
        default: receive_t4_end(field); break;
        }
        fields--;
    }
}
