// The small operations of the media records that the engine relies on: the
// fill levels of an input slot and of a port's recording queue across the
// ring's end, the frame length an Opus packet's first byte gives, the fax
// modem's receiving modes, and the rings that keep their newest elements.
#include "fax/fax_modem.h"
#include "media/codecs.h"
#include "media/media_port.h"
#include "media/ring_buffer.h"
#include <gtest/gtest.h>
#include <cstdint>

namespace media_records_test {

namespace {

struct fill_case {
    int read;
    int write;
    int level;
};

TEST(media_records, fill_levels_count_across_the_end_of_the_ring) {
    const fill_case cases[] = {{45, 3, 8}, {3, 45, 42}, {0, 0, 0}, {49, 0, 1}, {0, 49, 49}};
    media_ports.clear();
    media_ports.create(1);
    rtp_port& port = *media_port_at(1);
    EXPECT_EQ(port.queue_fill_level(), 0);
    EXPECT_EQ(port.recording_store, nullptr) << "reading the level makes no recording state";
    for (const fill_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.read << " " << c.write);
        port.recording().read = c.read;
        port.recording().write = c.write;
        EXPECT_EQ(port.queue_fill_level(), c.level);
        media_input_slot& slot = port.inputs[0];
        slot.read_pos = c.read;
        slot.write_pos = c.write;
        EXPECT_EQ(slot.fill_level(), c.level);
    }
    media_ports.clear();
}

struct opus_case {
    const char* what;
    str packet;
    int samples;   // per frame at 8000 Hz
};

TEST(media_records, opus_frame_samples_come_from_the_first_byte) {
    // The configuration in the top five bits of the TOC byte: SILK
    // narrowband 0 to 3 for 10, 20, 40 and 60 ms, CELT 16 for 2.5 ms.
    const opus_case cases[] = {
        {"10 ms", str("\x00\x01", 2), 80},   {"20 ms", str("\x08\x01", 2), 160},
        {"40 ms", str("\x10\x01", 2), 320},  {"60 ms", str("\x18\x01", 2), 480},
        {"2.5 ms", str("\x80\x01", 2), 20},  {"two 20 ms frames", str("\x09\x01\x02", 3), 160},
        {"no packet", str(), 0},
    };
    for (const opus_case& c : cases) EXPECT_EQ(codec_state::opus_frame_samples(c.packet), c.samples) << c.what;
}

TEST(media_records, the_fax_modem_receives_in_modes_4_to_6) {
    const std::pair<fax_modem_mode, bool> cases[] = {
        {fax_modem_mode::idle, false},       {fax_modem_mode::send_signal, false},
        {fax_modem_mode::receive_signal, true}, {fax_modem_mode::receive_ecm, true},
        {fax_modem_mode::receive_page, true},
    };
    fax_modem modem;
    for (const auto& [mode, receiving] : cases) {
        modem.set_mode(mode);
        EXPECT_EQ(modem.in_mode_4_to_6(), receiving) << int(mode);
    }
}

TEST(media_records, rings_keep_their_newest_elements) {
    ring_buffer<int64_t> wide(4);
    ring_buffer<int> ints(4);
    ring_buffer<char> bytes(4);
    for (int v = 1; v <= 5; v++) {
        wide.push(v);
        ints.push_int(v);
        bytes.push_byte(char(v));
    }
    EXPECT_EQ(ints.count(), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(wide.at(i), i + 2);
        EXPECT_EQ(ints.at_int(i), i + 2);
        EXPECT_EQ(bytes.at_byte(i), i + 2);
    }
    ring_buffer<int> none;
    none.push_int(7);
    EXPECT_EQ(none.count(), 0) << "a ring without room keeps nothing";
}

}  // namespace

}  // namespace media_records_test
