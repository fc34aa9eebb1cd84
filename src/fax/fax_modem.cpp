/*
 * Turns control frames into V.21 tones and received audio into frames and page data. For sending,
 * frames become a text queue of symbols that get_audio plays; when it runs out, the mode moves to
 * receiving. On receipt, put_audio feeds V.21 or V.29 bits to hdlc_bit, which builds frames for
 * frame_end to check and hand to the session, while plain page octets go there directly. The
 * current mode picks the path, and start must come first, since it makes the V.29 demodulator.
 */
#include "fax/fax_modem.h"
#include "core/format.h"
#include "fax/fax_hooks.h"
#include "fax/t30_session.h"
#include "fax/v29_receiver.h"
#include "util/encoding.h"
#include <cmath>
#include <cstring>

namespace {

// Frames are handed over with the first line bit on top, but the line code here works from the
// lowest bit, so octets are mirrored in both directions: 0xC0 becomes 0x03.
uint8_t reverse_bits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i)) r = uint8_t(r | (128 >> i));
    return r;
}

struct modem_tables {
    uint16_t fcs[256];
    int16_t sine[128];          // a quarter wave
    float mark_re[160], mark_im[160], space_re[160], space_im[160];
    modem_tables() {
        for (int i = 0; i < 256; i++) {
            uint16_t v = uint16_t(i);
            for (int b = 0; b < 8; b++) v = (v & 1) ? uint16_t((v >> 1) ^ 0x8408) : uint16_t(v >> 1);
            fcs[i] = v;
        }
        for (int i = 0; i < 128; i++) {
            long v = std::lround(32768.0 * std::sin((2 * i + 1) * M_PI / 512));
            sine[i] = int16_t(v > 32767 ? 32767 : v);
        }
        // 1650 Hz and 1850 Hz both repeat every 160 samples.
        for (int n = 0; n < 160; n++) {
            // In 160 samples the tones make exactly 33 and 37 cycles, so the reference tables wrap
            // without a phase jump.
            double a1 = 2 * M_PI * 1650 * n / 8000.0, a0 = 2 * M_PI * 1850 * n / 8000.0;
            mark_re[n] = float(std::cos(a1));
            mark_im[n] = float(-std::sin(a1));
            space_re[n] = float(std::cos(a0));
            space_im[n] = float(-std::sin(a0));
        }
    }
};
const modem_tables& tables() {
    static const modem_tables t;
    return t;
}

// The top two phase bits choose the quadrant: bit 30 reads the quarter backwards, bit 31 negates
// it, and the seven bits below index it. Phase 0x40000000 gives index 0, mirrored to 127, the
// crest.
int16_t dds_sine(uint32_t phase) {
    int index = int((phase >> 23) & 127);
    if (phase & (1u << 30)) index = 127 - index;
    int v = tables().sine[index];
    return int16_t((phase & (1u << 31)) ? -v : v);
}

// A full turn is 2^32, so overflow of the phase is simply the next cycle; 1650 Hz gives a step of
// 885837004.
uint32_t tone_increment(int hz) { return uint32_t((uint64_t(hz) << 32) / 8000); }

// -30 dBm0 brings the V.21 carrier up, 3 dB less takes it down.
constexpr float v21_power_on = 260000.0f;
constexpr float v21_power_off = 130000.0f;
// Each sample adds 30000, so a bit lasts 800000 / 30000 = 26.67 samples, which is 300 bit/s at 8
// kHz without rounding drift.
constexpr int bit_period = 800000;

}  // namespace

// ---- V.21 ----

void v21_modem::reset(int index) {
    port = index;
    if (fax_hooks.log_enabled && fax_hooks.log_enabled(port, 9)) fax_hooks.log(port, 9, str("Reset V.21"), str());
    queue.clear();
    queue_pos = 0;
    hold = 0;
    tone_phase = tone_increment = 0;
    symbol_phase = 0;
    for (int16_t& s : window) s = 0;
    received = 0;
    power = 0;
    carrier = false;
    bit_phase = 0;
    last_level = 0;
}

// Appends one transmission: 44 opening flags (352 symbols, about 1.2 s), the frames with seven
// flags between them, and closing flags. Mirrored octets go out lowest bit first, so the caller's
// top bit leads.
void v21_modem::queue_frames(const str* frames, int count) {
    str text;
    auto flag = [&text]() { text += "01111110"; };
    while (text.length() < 350) flag();
    for (int f = 0; f < count; f++) {
        if (f > 0)
            for (int i = 0; i < 7; i++) flag();
        str bytes;
        for (int i = 0; i < frames[f].length(); i++) bytes.append_char(char(reverse_bits(uint8_t(frames[f].at(i)))));
        // The check is complemented and sent low octet first, without mirroring; that is what
        // makes the receiver's sum over octets and check come to 0xF0B8.
        uint16_t check = uint16_t(~fax_modem::fcs(bytes.udata(), bytes.length()));
        bytes.append_char(char(check & 0xFF));
        bytes.append_char(char(check >> 8));
        int run = 0;
        for (int i = 0; i < bytes.length(); i++)
            for (int b = 0; b < 8; b++) {
                bool one = (bytes.at(i) >> b) & 1;
                text.append_char(one ? '1' : '0');
                run = one ? run + 1 : 0;
                // A zero after five ones keeps data from imitating a flag's six. The run carries
                // over octet borders: from a run of 0, 0xFF goes out as 111110111 and leaves a run
                // of three.
                if (run == 5) {
                    text.append_char('0');
                    run = 0;
                }
            }
    }
    for (int i = 0; i < 3; i++) flag();
    text += "00";
    if (queue_pos > 0) {
        queue = queue.substr(queue_pos);
        queue_pos = 0;
    }
    queue += text;
}

void v21_modem::send_hdlc(const str& frame) {
    if (fax_hooks.log_enabled && fax_hooks.log_enabled(port, 8))
        fax_hooks.log(port, 8, format_text("Encode HDLC %s", {format_arg_str(hex_encode(frame, false))}), str());
    queue_frames(&frame, 1);
}

void v21_modem::send_hdlc(const str& first, const str& second) {
    if (fax_hooks.log_enabled && fax_hooks.log_enabled(port, 8))
        fax_hooks.log(port, 8,
                      format_text("Encode HDLC %s %s", {format_arg_str(hex_encode(first, false)),
                                                         format_arg_str(hex_encode(second, false))}),
                      str());
    str both[2] = {first, second};
    queue_frames(both, 2);
}

void v21_modem::queue_silence() {
    if (queue.length() > queue_pos && queue.at(queue.length() - 1) == '.') return;
    queue.append_char('.');
}

int16_t v21_modem::next_sample() {
    symbol_phase += 30000;
    if (symbol_phase > 799999) {
        symbol_phase -= 800000;
        if (hold > 0) {
            hold--;
        } else {
            int c = queue_pos < queue.length() ? queue.at(queue_pos++) : 0;
            if (queue_pos >= queue.length()) {
                queue.clear();
                queue_pos = 0;
            }
            if (c == '0') {
                tone_increment = ::tone_increment(1850);
            } else if (c == '1') {
                tone_increment = ::tone_increment(1650);
            } else {
                tone_increment = 0;
                tone_phase = 0;
                if (c == '.') {
                    // The pause symbol takes one period and the hold 60 more: 61 / 300 s = 203 ms.
                    hold = 60;
                    if (fax_hooks.log_enabled && fax_hooks.log_enabled(port, 8))
                        fax_hooks.log(port, 8, str("Sending silence"), str());
                }
            }
        }
    }
    if (tone_increment == 0) return 0;
    int16_t s = int16_t((int(dds_sine(tone_phase)) * 4554) >> 15);
    tone_phase += tone_increment;
    return s;
}

// Smooths the power to gate the carrier, compares the two tones over the last 27 samples, and lets
// the bit clock decide when that comparison counts as a bit.
int v21_modem::receive_sample(int16_t sample) {
    const modem_tables& t = tables();
    constexpr int n = int(sizeof window / sizeof window[0]);
    int64_t at = received++;
    window[at % n] = sample;
    float x = sample;
    power += (x * x - power) * (1.0f / 64);
    if (!carrier) {
        if (power < v21_power_on) return -1;
        carrier = true;
        bit_phase = 0;
    } else if (power < v21_power_off) {
        carrier = false;
        return -1;
    }
    // Energy at the mark and the space frequency over the last bit period.
    float mr = 0, mi = 0, sr = 0, si = 0;
    // The references are indexed by absolute sample number, so they stay in phase from call to
    // call; the break stops before the first sample after a reset.
    for (int k = 0; k < n; k++) {
        int64_t i = at - k;
        if (i < 0) break;
        float v = window[i % n];
        int p = int(i % 160);
        mr += v * t.mark_re[p];
        mi += v * t.mark_im[p];
        sr += v * t.space_re[p];
        si += v * t.space_im[p];
    }
    int level = mr * mr + mi * mi > sr * sr + si * si ? 1 : 0;
    // The bit clock: transitions are pulled to the period's edge and the
    // bit is taken in its middle.
    if (level != last_level) {
        // The error is the distance to the nearest period edge, and half of it is removed: 100000
        // becomes 50000, 700000 becomes 750000. The pull moves away from the middle, so it cannot
        // make one bit be taken twice.
        int error = bit_phase < bit_period / 2 ? bit_phase : bit_phase - bit_period;
        bit_phase -= error / 2;
        if (bit_phase < 0) bit_phase += bit_period;
        last_level = level;
    }
    int before = bit_phase;
    bit_phase += 30000;
    int bit = -1;
    if (before < bit_period / 2 && bit_phase >= bit_period / 2) bit = level;
    if (bit_phase >= bit_period) bit_phase -= bit_period;
    return bit;
}

// ---- the modem ----

fax_modem::fax_modem() = default;
// Defined here, where v29_demodulator is a complete type, as unique_ptr needs that to delete the
// object.
fax_modem::~fax_modem() = default;

// Returns the sum without the final complement: the sender inverts it, the receiver compares it
// with 0xF0B8, and start can continue an earlier sum.
uint16_t fax_modem::fcs(const uint8_t* bytes, int n, uint16_t start) {
    const modem_tables& t = tables();
    uint16_t v = start;
    for (int i = 0; i < n; i++) v = uint16_t((v >> 8) ^ t.fcs[(v ^ bytes[i]) & 0xFF]);
    return v;
}

bool fax_modem::log_enabled(int level) const {
    return port >= 0 && fax_hooks.log_enabled && fax_hooks.log_enabled(port, level);
}

void fax_modem::log(int level, const str& text) const {
    if (fax_hooks.log) fax_hooks.log(port, level, text, str());
}

void fax_modem::reset() {
    current = fax_modem_mode::idle;
    tenant_id = 0;
    port = -1;
    sent = v29_bit_count = 0;
    v29_trained = false;
    v29_last_status = 0;
    ones = 0;
    bit_register = 0;
    pending = 0;
    frame.clear();
    frame_overflow = false;
    v29_count = 0;
    v29.reset();
}

void fax_modem::start(uint32_t tenant, int index) {
    tenant_id = tenant;
    port = index;
    current = fax_modem_mode::send_signal;
    v21.reset(index);
    if (!v29) v29 = std::make_unique<v29_demodulator>();
    v29->restart();
    v29->set_handlers(on_v29_bit, on_v29_status, this);
}

str fax_modem::get_audio(int n) {
    sent += n;
    str out(uint8_t(0), 2 * n);
    if (current != fax_modem_mode::send_signal) return out;
    char* bytes = out.writable_data();
    for (int i = 0; i < n; i++) {
        int16_t v = v21.next_sample();
        memcpy(bytes + 2 * i, &v, 2);
    }
    // Tested after the whole block, so the mode changes at a block border; with nothing queued or
    // held, one block is enough to switch.
    if (v21.idle()) {
        if (log_enabled(9)) log(9, str("Switch back to receiving"));
        current = fax_modem_mode::receive_signal;
    }
    return out;
}

// Ones are just counted, and the zero that ends a run decides what it was: data (up to four), a
// stuffed zero to drop (five), a flag (six) or neither. Data enters the 16-bit register from the
// top, so the oldest bit is lowest.
void fax_modem::hdlc_bit(int bit) {
    if (bit) {
        ones++;
        return;
    }
    if (ones == 5) {
        bit_register = (bit_register >> 5) | (0x1Fu << 11);
        pending += 5;
    } else if (ones == 6) {
        ones = 0;
        bit_register = 0;
        pending = 0;
        if (!frame.empty() || frame_overflow) frame_end();
        return;
    } else if (ones >= 7) {
        ones = 0;
        bit_register = 0;
        pending = 0;
        return;
    } else {
        for (int i = 0; i < ones; i++) bit_register = (bit_register >> 1) | 0x8000u;
        bit_register >>= 1;
        pending += ones + 1;
    }
    ones = 0;
    while (pending >= 8) {
        // The oldest waiting bit sits at position 16 - pending: with 10 waiting, the shift is 6
        // and the two newest bits stay for the next octet. At most 7 + 5 = 12 bits wait, so none
        // fall off.
        uint8_t octet = uint8_t((bit_register >> (16 - pending)) & 0xFF);
        pending -= 8;
        if (frame.length() >= max_frame + 2) frame_overflow = true;
        else frame.append_char(char(octet));
    }
}

void fax_modem::frame_end() {
    str bytes = frame;
    frame.clear();
    if (frame_overflow) {
        frame_overflow = false;
        if (log_enabled(4)) log(4, format_text("Dropping long frame %s", {format_arg_str(hex_abbrev(bytes))}));
        return;
    }
    bool good = false;
    if (bytes.length() > 3 && bytes.at(0) == 0xFF) {
        good = fcs(bytes.udata(), bytes.length()) == 0xF0B8;
        // One inverted bit anywhere is repaired.
        for (int i = 0; !good && i < 8 * bytes.length(); i++) {
            // Each flip is tested and undone if it does not fit. The first octet must be 0xFF
            // before and after, so an error there is not repaired. A frame of 264 octets can take
            // 2112 tries.
            char* w = bytes.writable_data();
            w[i / 8] = char(w[i / 8] ^ (1 << (i % 8)));
            if (fcs(bytes.udata(), bytes.length()) == 0xF0B8 && bytes.at(0) == 0xFF) good = true;
            else w[i / 8] = char(w[i / 8] ^ (1 << (i % 8)));
        }
    }
    if (!good) {
        if (log_enabled(7)) log(7, format_text("V.21 HDLC CRC mismatch %s", {format_arg_str(hex_encode(bytes, false))}));
        return;
    }
    str octets;
    for (int i = 0; i + 2 < bytes.length(); i++) octets.append_char(char(reverse_bits(uint8_t(bytes.at(i)))));
    t30_session* session = fax_hooks.session ? fax_hooks.session(port) : nullptr;
    if (!session) return;
    if (log_enabled(8) && !(octets.at(0) == 0xFF && octets.at(1) == 0xC0 && octets.at(2) == 0x60))
        log(8, format_text("Received V.21 HDLC %s", {format_arg_str(hex_encode(octets, false))}));
    session->receive_hdlc(octets, false, false, true);
}

void fax_modem::on_v29_bit(void* user, int bit) {
    fax_modem& m = *static_cast<fax_modem*>(user);
    if (m.v29_count >= max_v29_bits) {
        if (m.log_enabled(1)) m.log(1, str("V29 buffer overflow"));
        return;
    }
    int k = m.v29_count++;
    // Octets fill from the lowest bit and are cleared on their first bit, so old contents need no
    // wiping when the count returns to zero.
    if (k % 8 == 0) m.v29_buffer[k / 8] = 0;
    if (bit) m.v29_buffer[k / 8] = uint8_t(m.v29_buffer[k / 8] | (1 << (k % 8)));
}

void fax_modem::on_v29_status(void* user, int status) {
    fax_modem& m = *static_cast<fax_modem*>(user);
    // Just noted here; carrier_check acts on it after the bits have been passed on, so the session
    // gets the data before the loss of carrier.
    m.v29_last_status = status;
    static const char* const names[] = {"CARRIER_DOWN", "CARRIER_UP", "TRAINING_IN_PROGRESS", "TRAINING_SUCCEEDED",
                                        "TRAINING_FAILED"};
    if (status <= -1 && status >= -5 && m.log_enabled(9))
        m.log(9, format_text("V29 status %s", {format_arg_cstr(names[-status - 1])}));
}

// Reports a loss once per training: a carrier that drops without having trained is ignored, and
// v29_trained must be set again before the next report.
void fax_modem::carrier_check(bool end_of_page) {
    if (v29_trained && v29_last_status == int(v29_status::carrier_down)) {
        v29_trained = false;
        if (t30_session* session = fax_hooks.session ? fax_hooks.session(port) : nullptr)
            session->carrier_lost(end_of_page);
    } else if (!v29_trained && v29_last_status == int(v29_status::training_succeeded)) {
        v29_trained = true;
    }
}

void fax_modem::put_audio(const str& audio, bool) {
    // The text's bytes need not be aligned for 16-bit samples: they are
    // copied out a piece at a time.
    int total = audio.length() / 2;
    for (int done = 0; done < total;) {
        int16_t piece[480];
        int n = total - done < 480 ? total - done : 480;
        memcpy(piece, audio.data() + 2 * done, size_t(n) * 2);
        done += n;
        put_samples(piece, n);
    }
}

void fax_modem::put_samples(const int16_t* samples, int n) {
    if (current == fax_modem_mode::receive_signal) {
        for (int i = 0; i < n; i++) {
            int bit = v21.receive_sample(samples[i]);
            if (bit >= 0) hdlc_bit(bit);
            // The session may have switched to data on a frame just handed over.
            if (current != fax_modem_mode::receive_signal) {
                // The samples after the switch go to the V.29 receiver in this same call: a switch
                // on sample 100 of 160 leaves it 60.
                samples += i + 1;
                n -= i + 1;
                break;
            }
        }
    }
    if (!v29) return;
    if (current == fax_modem_mode::receive_ecm) {
        v29->receive(samples, n);
        if (v29_count > 0) {
            v29_bit_count += v29_count;
            int count = v29_count;
            v29_count = 0;
            for (int k = 0; k < count; k++) hdlc_bit((v29_buffer[k / 8] >> (k % 8)) & 1);
        }
        carrier_check(false);
        return;
    }
    if (current == fax_modem_mode::receive_page) {
        v29->receive(samples, n);
        if (v29_count >= 8) {
            v29_bit_count += v29_count;
            int whole = v29_count / 8;
            str octets;
            for (int i = 0; i < whole; i++) octets.append_char(char(reverse_bits(v29_buffer[i])));
            v29_buffer[0] = v29_buffer[whole];
            v29_count %= 8;
            if (t30_session* session = fax_hooks.session ? fax_hooks.session(port) : nullptr)
                session->receive_t4(octets);
        }
        carrier_check(true);
    }
}
