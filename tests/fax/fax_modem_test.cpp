// The audio fax modem: its V.21 HDLC framing (flags, bit stuffing, the check
// sequence and its one-bit repair), its silence queue, and whole faxes from
// spandsp's audio fax terminal (V.21 and V.29 in mu-law, with and without
// error correction), whose pages must arrive line for line.
#include "fax/fax_modem.h"
#include "fax/t30_session.h"
#include "fax/v29_receiver.h"
#include "tests/common/peer.h"
#include "tests/fax/fax_peer.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>
#if QUILM_HAVE_SPANDSP
#include <spandsp.h>
#include <tiffio.h>
#endif

namespace fax_modem_test {

namespace {

using namespace fax_test;

// The port 0 of the tests: one modem and one session.
fax_modem* the_modem = nullptr;
t30_session* the_session = nullptr;
// Port 0 is the one port with objects behind it; another port number yields null.
fax_modem* modem_of(int port) { return port == 0 ? the_modem : nullptr; }
t30_session* session_of(int port) { return port == 0 ? the_session : nullptr; }

// Resets the shared store, then points the hooks at the two objects. They are kept as plain
// pointers, so modem and session must outlive the calls made through the hooks. The result refers
// to the global store, not to a copy.
caught& hooks_for(fax_modem& modem, t30_session& session) {
    caught& c = hooks_in_memory();
    the_modem = &modem;
    the_session = &session;
    fax_hooks.modem = modem_of;
    fax_hooks.session = session_of;
    return c;
}

// Appends octet by octet, so a zero octet inside a frame is kept.
str bytes(std::initializer_list<int> list) {
    str out;
    for (int b : list) out.append_char(char(b));
    return out;
}

// Mirrors the bit order of an octet: bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0xC8
// becomes 0x13.
uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i)) r = uint8_t(r | (128 >> i));
    return r;
}

// A frame as it comes off the line: flags, the octets and their check
// sequence with bits a and b inverted (counted from the first, least
// significant first, before stuffing), stuffed, flags.
void feed_frame(fax_modem& to, const str& frame, int flip_a, int flip_b) {
    std::vector<uint8_t> octets;
    // The frames of the tests are written in T.38 order, while the loop below sends the least
    // significant bit first, so the octets are mirrored here.
    for (int i = 0; i < frame.length(); i++) octets.push_back(reversed(uint8_t(frame.at(i))));
    // The check sequence is taken over the mirrored octets, complemented, and appended low byte
    // first. It must be computed before the flips below, or the errors would be covered by a
    // matching check.
    uint16_t check = uint16_t(~fax_modem::fcs(octets.data(), int(octets.size())));
    octets.push_back(uint8_t(check & 0xFF));
    octets.push_back(uint8_t(check >> 8));
    // A negative position means no error. Position 13, for example, is bit 5 of octet 1. In a
    // three-octet frame the check sequence takes positions 24 to 39.
    for (int f : {flip_a, flip_b})
        if (f >= 0) octets[size_t(f / 8)] = uint8_t(octets[size_t(f / 8)] ^ (1 << (f % 8)));
    // Flags bypass the stuffing below; their six ones in a row are what sets them apart from data.
    auto flag = [&to]() {
        for (char c : std::string("01111110")) to.hdlc_bit(c == '1');
    };
    for (int i = 0; i < 4; i++) flag();
    int run = 0;
    for (uint8_t o : octets)
        for (int b = 0; b < 8; b++) {
            int bit = (o >> b) & 1;
            to.hdlc_bit(bit);
            // The run of ones carries over from one octet to the next and includes the check
            // sequence. After five ones a 0 goes in and the count restarts, so 0xFF at the start
            // of a frame leaves as 111110111.
            run = bit ? run + 1 : 0;
            if (run == 5) {
                to.hdlc_bit(0);
                run = 0;
            }
        }
    for (int i = 0; i < 2; i++) flag();
}

TEST(fax_modem, a_one_octet_frame_is_44_flags_its_bits_the_check_sequence_3_flags_and_two_zeros) {
    fax_modem modem;
    t30_session session;
    hooks_for(modem, session);
    modem.start(1, 0);
    modem.v21.send_hdlc(bytes({0x01}));
    std::string text = s(modem.v21.symbols());
    // 402 is 44 flags of 8 bits (352), 8 data bits and 16 check bits (24), and 3 flags with two
    // zeros (26). The data has no run of five ones, so stuffing adds nothing.
    ASSERT_EQ(text.size(), 402u);
    std::string flags;
    for (int i = 0; i < 44; i++) flags += "01111110";
    EXPECT_EQ(text.substr(0, 352), flags);
    // 0x01 reversed is 0x80, sent least significant bit first; FCS 0x70 0x74.
    EXPECT_EQ(text.substr(352, 24), "000000010000111000101110");
    EXPECT_EQ(text.substr(376), "01111110011111100111111000");
}

TEST(fax_modem, frames_come_back_through_the_receiver_with_stuffing_and_one_bit_repaired) {
    struct frame_case {
        const char* what;
        str frame;
        int flip_a, flip_b;
        bool arrives;
    };
    // A single inverted bit is repaired whether it lies in the data or in the check sequence, its
    // very last bit included; two are not. A frame of one octet makes three with its check
    // sequence and is refused although the check matches, and so is one that does not begin with
    // 0xFF.
    const frame_case cases[] = {
        {"DIS", bytes({0xFF, 0xC8, 0x01, 0x00, 0x62, 0x1F, 0x20}), -1, -1, true},
        {"the last bit of the check sequence inverted", bytes({0xFF, 0xC8, 0x21}), 39, -1, true},
        {"octets of ones are stuffed", bytes({0xFF, 0xC8, 0xFF, 0xFF, 0x7E, 0xFF}), -1, -1, true},
        {"one bit inverted", bytes({0xFF, 0xC8, 0x21}), 13, -1, true},
        {"one check-sequence bit inverted", bytes({0xFF, 0xC8, 0x31}), 30, -1, true},
        {"two bits inverted", bytes({0xFF, 0xC8, 0x21}), 3, 17, false},
        {"three octets with their check sequence", bytes({0xFF}), -1, -1, false},
        {"no address octet", bytes({0xFE, 0xC8, 0x21}), -1, -1, false},
    };
    for (const frame_case& fc : cases) {
        SCOPED_TRACE(fc.what);
        fax_modem receiver;
        t30_session session;
        caught& c = hooks_for(receiver, session);
        // The session has to be started as well, because the frame is looked for in its log lines.
        session.start(0, 1, t("fax"), t("fax-1.pdf"));
        receiver.start(1, 0);
        feed_frame(receiver, fc.frame, fc.flip_a, fc.flip_b);
        // What the session saw, in T.38 order.
        EXPECT_EQ(has_line(c, "Received V.21 HDLC " + s(hex_encode(fc.frame, false))), fc.arrives);
        // The refused frames, including those with a correct check sequence, are all logged with
        // this same message, and a repaired frame must not log it.
        EXPECT_EQ(has_line(c, "V.21 HDLC CRC mismatch"), !fc.arrives);
    }
}

TEST(fax_modem, silence_is_queued_once_and_ends_the_sending) {
    fax_modem modem;
    t30_session session;
    caught& c = hooks_for(modem, session);
    modem.start(1, 0);
    modem.v21.queue_silence();
    modem.v21.queue_silence();
    // Two calls leave a single "." in the queue, so the pause is not doubled.
    EXPECT_EQ(s(modem.v21.symbols()), ".");
    int blocks = 0;
    // The bound of 100 blocks ends the loop if the modem never leaves the sending mode; the count
    // below then fails instead of the test hanging.
    while (modem.mode() == fax_modem_mode::send_signal && blocks < 100) {
        str audio = modem.get_audio(80);
        // 80 samples of 16 bits are 160 bytes, and a block comes back at full length even when the
        // queue runs out inside it.
        EXPECT_EQ(audio, str(uint8_t(0), 160));
        blocks++;
    }
    // 61 symbol periods of 26.7 samples end in the 21st block of 80.
    EXPECT_EQ(blocks, 21);
    EXPECT_EQ(modem.mode(), fax_modem_mode::receive_signal);
    EXPECT_TRUE(has_line(c, "Switch back to receiving"));
}

TEST(fax_modem, the_v21_tones_carry_a_frame_to_a_second_modem) {
    fax_modem sender, receiver;
    t30_session session;
    caught& c = hooks_for(receiver, session);
    session.start(0, 1, t("fax"), t("fax-1.pdf"));
    sender.start(1, 0);
    receiver.start(1, 0);
    // The mode is set by hand because this modem has sent nothing, and so has no end of sending
    // that would switch it over.
    receiver.set_mode(fax_modem_mode::receive_signal);
    str frame = bytes({0xFF, 0xC8, 0xDF});
    sender.v21.send_hdlc(frame);
    // A quiet line first, then the tones.
    receiver.put_audio(str(uint8_t(0), 1600), false);
    while (sender.mode() == fax_modem_mode::send_signal) receiver.put_audio(sender.get_audio(160), false);
    // 1600 bytes are 800 samples, or 100 ms at 8 kHz. They keep samples coming after the last
    // tone, so that the end of the frame does not have to be decoded from the tones alone.
    receiver.put_audio(str(uint8_t(0), 1600), false);
    EXPECT_TRUE(has_line(c, "Received V.21 HDLC ffc8df"));
    EXPECT_TRUE(has_line(c, "Received Disconnect (DCN)"));
}

#if QUILM_HAVE_SPANDSP

// 240 rows are 20 bands of 12 rows in text_page, which leaves a third of them blank.
constexpr int page_height = 240;

// The process number keeps test programs running side by side apart. Cases inside one process
// share the name, so a file has to be done with before the next is written.
std::string temp_name(const char* tag) {
    char name[64];
    snprintf(name, sizeof name, "/tmp/quilm_fax_modem_%s_%d.tif", tag, int(getpid()));
    return name;
}

// Writes one TIFF directory per page and takes the row count from the bitmap's size at 216 bytes
// per row. Returns false if the file cannot be opened or a scanline cannot be written.
bool write_tiff(const std::string& path, const std::vector<std::string>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    for (size_t p = 0; p < pages.size(); p++) {
        int rows = int(pages[p].size() / 216);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // 0 selects one-dimensional Group 3 coding, the same kind the terminal is limited to in
        // audio_line.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page is one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, int(p), int(pages.size()));
        for (int y = 0; y < rows; y++)
            if (TIFFWriteScanline(tif, const_cast<char*>(pages[p].data()) + y * 216, uint32_t(y), 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        // Closes the directory of this page. The next one starts empty, which is why the tags are
        // set inside the loop.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// spandsp's V.29 transmitter into our demodulator through mu-law: zeros
// (the training check), then pseudo-random data, which must come out of the
// descrambler unchanged after the training.
struct v29_line {
    int sent_bits = 0;
    uint32_t prbs = 1;
    std::vector<int> sent, got, statuses;
    // Called by the transmitter for each bit it needs. The first 2000 are zeros and the following
    // 10000 come from bit 16 of a linear congruential generator. The call after the 12000th
    // returns the end mark and records nothing, so sent holds exactly the data bits.
    static int get_bit(void* user) {
        auto* l = static_cast<v29_line*>(user);
        int bit = 0;
        if (l->sent_bits >= 2000) {
            l->prbs = l->prbs * 1103515245u + 12345u;
            bit = (l->prbs >> 16) & 1;
        }
        if (++l->sent_bits > 12000) return SIG_STATUS_END_OF_DATA;
        l->sent.push_back(bit);
        return bit;
    }
    static void put_bit(void* user, int bit) { static_cast<v29_line*>(user)->got.push_back(bit); }
    static void status(void* user, int s) { static_cast<v29_line*>(user)->statuses.push_back(s); }
};

TEST(fax_modem, the_v29_demodulator_trains_and_delivers_every_bit) {
    struct level_case {
        float dbm0;
        int delay;   // samples of silence before the carrier
    };
    // The delays shift the carrier by single samples against the receiver's start, so training has
    // to succeed at different sampling phases as well as at different levels.
    const level_case cases[] = {{-14, 0}, {-14, 1}, {-14, 3}, {-8, 2}, {-26, 0}, {-26, 2}};
    for (const level_case& lc : cases) {
        SCOPED_TRACE(std::to_string(lc.dbm0) + " dBm0, delay " + std::to_string(lc.delay));
        v29_line l;
        v29_tx_state_t* tx = v29_tx_init(nullptr, 9600, 0, v29_line::get_bit, &l);
        v29_tx_power(tx, lc.dbm0);
        v29_demodulator rx;
        rx.set_handlers(v29_line::put_bit, v29_line::status, &l);
        std::vector<int16_t> quiet(size_t(800 + lc.delay), 0);
        rx.receive(quiet.data(), int(quiet.size()));
        int16_t buffer[160];
        // 150 blocks of 160 samples are 3 s. The 12000 bits need 1.25 s at 9600 bit/s plus the
        // training, and the silence after them lets the receiver report the loss of the carrier.
        for (int step = 0; step < 150; step++) {
            int n = v29_tx(tx, buffer, 160);
            for (int i = n; i < 160; i++) buffer[i] = 0;
            // The round trip through mu-law adds the rounding error of a telephone line to the
            // clean signal.
            for (int16_t& v : buffer) v = ulaw_to_linear(linear_to_ulaw(v));
            rx.receive(buffer, 160);
        }
        v29_tx_free(tx);
        // Asserted rather than expected, because the next lines index into the list.
        ASSERT_GE(l.statuses.size(), 4u);
        EXPECT_EQ(l.statuses[0], int(v29_status::carrier_up));
        EXPECT_EQ(l.statuses[2], int(v29_status::training_succeeded));
        EXPECT_EQ(l.statuses.back(), int(v29_status::carrier_down));
        // After the training's scrambled ones (48 symbols) come the data.
        ASSERT_GT(l.got.size(), 192u + 11000u);
        int wrong = 0;
        for (size_t i = 0; i < 11000; i++) wrong += l.got[192 + i] != l.sent[i];
        EXPECT_EQ(wrong, 0);
    }
}

// The telephone line: 20 ms of mu-law each way per step.
struct audio_line {
    fax_modem modem;
    t30_session ours;
    // Owned: created in the constructor and freed in the destructor.
    fax_state_t* peer = nullptr;
    bool peer_done = false;
    int peer_result = -1;

    // spandsp calls this when its T.30 exchange is over, whether it went well or not; the result
    // code tells which.
    static void phase_e(t30_state_t*, void* user, int result) {
        auto* l = static_cast<audio_line*>(user);
        l->peer_done = true;
        l->peer_result = result;
    }
    static void mu_law(int16_t* v, int n) {
        for (int i = 0; i < n; i++) v[i] = ulaw_to_linear(linear_to_ulaw(v[i]));
    }

    // Sets the peer up as the calling side with V.27ter and V.29 as its modems and one-dimensional
    // coding. The object's own address is registered for phase_e, so an audio_line must stay where
    // it was built.
    explicit audio_line(bool ecm) {
        peer = fax_init(nullptr, 1);
        t30_state_t* t30 = fax_get_t30_state(peer);
        t30_set_tx_ident(t30, "+49 30 7654321");
        t30_set_ecm_capability(t30, ecm);
        t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29);
        t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
        t30_set_phase_e_handler(t30, phase_e, this);
        // Keeps the peer producing audio in the pauses, as a phone line does.
        fax_set_transmit_on_idle(peer, 1);
    }
    ~audio_line() { fax_free(peer); }

    // Runs both ends in lockstep: clock and session tick, our 20 ms to the peer, then the peer's
    // 20 ms to us. It returns once both sides have ended, or after 6000 steps, in which case the
    // caller's checks fail.
    void run(caught& c) {
        int16_t buffer[160];
        for (int step = 0; step < 6000; step++) {   // two minutes of line time
            c.now += 20000;
            ours.tick();
            // Two blocks of 80 samples make the 320 bytes that memcpy takes; a shorter result
            // would be read past its end.
            str audio = modem.get_audio(80);
            audio += modem.get_audio(80);
            memcpy(buffer, audio.data(), sizeof buffer);
            mu_law(buffer, 160);
            fax_rx(peer, buffer, 160);
            int n = fax_tx(peer, buffer, 160);
            for (int i = n; i < 160; i++) buffer[i] = 0;
            mu_law(buffer, 160);
            // The peer's audio is passed on only while in_mode_4_to_6() holds; in other steps it
            // is dropped.
            if (modem.in_mode_4_to_6()) modem.put_audio(str(reinterpret_cast<const char*>(buffer), 320), false);
            // Both ends have to be finished. Stopping as soon as one is done could cut off what
            // the other still has to send or take.
            if (peer_done && (ours.state() == t30_state::receive_dcn || ours.state() == t30_state::failed)) break;
        }
    }
};

TEST(fax_modem, spandsp_sends_over_audio_and_every_line_arrives) {
    for (bool ecm : {false, true})
    for (int count : {1, 2}) {
        SCOPED_TRACE(std::to_string(count) + (ecm ? " pages, ECM" : " pages"));
        audio_line l(ecm);
        // The hooks must be in place before the session and the modem start, and this also clears
        // what the previous case left in the store.
        caught& c = hooks_for(l.modem, l.ours);
        std::vector<std::string> pages;
        for (int p = 0; p < count; p++) pages.push_back(text_page(page_height, unsigned(p + 5)));
        std::string tx_file = temp_name("tx");
        ASSERT_TRUE(write_tiff(tx_file, pages));
        // The two -1 set no first or last page, so the whole file is sent.
        t30_set_tx_file(fax_get_t30_state(l.peer), tx_file.c_str(), -1, -1);
        l.ours.start(0, 9, t("Sales"), t("fax-1.pdf"));
        l.modem.start(9, 0);
        l.run(c);
        // Removed before the checks, so a failing ASSERT below does not leave the file behind.
        unlink(tx_file.c_str());
        EXPECT_TRUE(l.peer_done);
        EXPECT_EQ(l.peer_result, T30_ERR_OK) << t30_completion_code_to_str(l.peer_result);
        EXPECT_EQ(l.ours.state(), t30_state::receive_dcn);
        EXPECT_EQ(l.ours.remote_station(), t("+49 30 7654321"));
        EXPECT_EQ(c.pages, std::to_string(count));
        EXPECT_EQ(c.tenant, 9u);
        EXPECT_EQ(has_line(c, "FAX ECM"), ecm);
        EXPECT_TRUE(has_line(c, "Receive DCS"));
        ASSERT_EQ(c.file.substr(0, 9), "%PDF-1.3\n");
        // Every line of every page was decoded at full width and kept: a
        // wrong bit breaks a line's code.
        size_t at = 0;
        for (int p = 0; p < count; p++) {
            // The number stands 8 characters on, after "/Height ". Moving at forward by one
            // afterwards makes the next search find the following page instead of the same one.
            at = c.file.find("/Height ", at);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(atoi(c.file.c_str() + at + 8), page_height) << "page " << p + 1;
            at++;
        }
    }
}

#else

// Without the libraries the suite fails instead of passing with the end-to-end cases silently
// absent.
TEST(fax_modem, spandsp_is_there) {
    FAIL() << "spandsp or libtiff is missing: " << test_peer::install_hint("libspandsp-dev libtiff-dev");
}

#endif

}  // namespace

}  // namespace fax_modem_test
