// The audio fax modem of a media port: sends the T.30 session's control
// frames as V.21 channel 2 FSK (HDLC framed), receives V.21 frames and the
// 9600 bit/s V.29 page data (HDLC frames with error correction, else plain
// T.4 bits) from the call's decoded audio and hands them to the session.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <memory>

class v29_demodulator;

enum class fax_modem_mode : int {
    idle = 0,              // no fax on the audio
    send_signal = 1,       // V.21 transmitter until its queue runs out, then 4
    receive_signal = 4,    // V.21 receiver, HDLC
    receive_ecm = 5,       // V.29 receiver, HDLC
    receive_page = 6,      // V.29 receiver, T.4 octets
};

// V.21 channel 2 (1650 Hz = 1, 1850 Hz = 0, 300 bit/s): the transmitter's
// symbol queue of '0', '1' and '.' (203 ms of silence) and the receiver.
class v21_modem {
public:
    void reset(int port);
    // Frames in T.38 order (first line bit the most significant), without FCS.
    void send_hdlc(const str& frame);
    void send_hdlc(const str& first, const str& second);
    void queue_silence();
    bool idle() const { return queue_pos >= queue.length() && hold == 0; }
    int16_t next_sample();
    // One received sample; a demodulated bit, or -1.
    int receive_sample(int16_t sample);
    const str& symbols() const { return queue; }
    int symbols_left() const { return queue.length() - queue_pos; }

private:
    void queue_frames(const str* frames, int count);
    str queue;
    int queue_pos = 0;
    int hold = 0;
    int symbol_phase = 0;
    uint32_t tone_increment = 0;
    uint32_t tone_phase = 0;
    int port = -1;
    // Receiver: one bit period of samples, the correlators' carrier phase,
    // the bit clock and the last decision.
    int16_t window[27] = {};
    int64_t received = 0;
    float power = 0;
    bool carrier = false;
    int bit_phase = 0;
    int last_level = 0;
};

class fax_modem {
public:
    fax_modem();
    ~fax_modem();
    fax_modem(const fax_modem&) = delete;
    fax_modem& operator=(const fax_modem&) = delete;

    void reset();
    // Command 21: the port's session is bound; the modem starts sending.
    void start(uint32_t tenant, int port);
    fax_modem_mode mode() const { return current; }
    bool active() const { return current != fax_modem_mode::idle; }
    bool in_mode_4_to_6() const {
        return current == fax_modem_mode::receive_signal || current == fax_modem_mode::receive_ecm ||
               current == fax_modem_mode::receive_page;
    }
    void set_mode(fax_modem_mode mode) { current = mode; }
    // n samples of 16-bit audio (host order) to send.
    str get_audio(int n);
    // The decoded audio of one received packet (modes 4 to 6); a dropped
    // packet is not told apart.
    void put_audio(const str& samples, bool dropped);
    // Counters (tests).
    int64_t samples_sent() const { return sent; }
    int64_t v29_bits() const { return v29_bit_count; }

    v21_modem v21;
    // The HDLC receiver, one bit at a time (V.21 and V.29 with error correction).
    void hdlc_bit(int bit);
    // 16-bit FCS of ISO/IEC 13239 over the bytes (reflected 0x8408, from 0xFFFF).
    static uint16_t fcs(const uint8_t* bytes, int n, uint16_t start = 0xFFFF);

    static constexpr int max_frame = 262;
    static constexpr int max_v29_bits = 512;

private:
    bool log_enabled(int level) const;
    void log(int level, const str& text) const;
    void frame_end();
    void put_samples(const int16_t* samples, int n);
    void v29_status(int status);
    void carrier_check(bool end_of_page);
    static void on_v29_bit(void* user, int bit);
    static void on_v29_status(void* user, int status);

    fax_modem_mode current = fax_modem_mode::idle;
    uint32_t tenant_id = 0;
    int port = -1;
    int64_t sent = 0;
    int64_t v29_bit_count = 0;
    bool v29_trained = false;
    int v29_last_status = 0;
    // HDLC receiver.
    int ones = 0;
    uint32_t bit_register = 0;
    int pending = 0;
    str frame;
    bool frame_overflow = false;
    // V.29: made at the start, too large for every port.
    std::unique_ptr<v29_demodulator> v29;
    uint8_t v29_buffer[max_v29_bits / 8] = {};
    int v29_count = 0;
};
