/*
 * Drives media_file_writer with made-up audio blocks and checks the resulting files on disk. The
 * writer does not touch the files itself: it posts write, append and finish events into the event
 * pipe, and the control thread's handlers carry them out. deliver() plays that second part, so a
 * file has its content only after w.close() and deliver() have run in that order. Further tests
 * send file events directly to check path limits and the behaviour with a root database.
 */
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "media/media_event_handlers.h"
#include "media/media_file_writer.h"
#include "media/media_files.h"
#include "media/wav_format.h"
#include "storage/storage_config.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>

namespace media_file_writer_test {

using namespace media_harness;
using media_test::s;
using test_log::logged;

namespace {

// Low byte first, as WAV stores 16-bit samples. Masking each byte makes this work for negative
// values too.
str le16(int v) {
    str out;
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    return out;
}

// The count is of single samples, so a stereo block of 80 frames needs 160 here.
str constant(int value, int samples) {
    str out;
    for (int i = 0; i < samples; i++) out += le16(value);
    return out;
}

// The caller's n runs on from block to block, so the sine continues without a jump at the block
// borders. With two channels the same value is written twice per frame, interleaved.
str tone_block(int hz, int& n, int samples, int channels = 1) {
    str out;
    for (int i = 0; i < samples; i++, n++) {
        int v = int(8000 * std::sin(2 * M_PI * hz * n / 8000.0));
        for (int c = 0; c < channels; c++) out += le16(v);
    }
    return out;
}

class media_file_writer_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    // The base fixture comes first on the way up and last on the way down, so the loop harness is
    // open only while the base set-up stands.
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
    }
    void TearDown() override {
        h.close();
        media_dir_test::TearDown();
    }
    // The events the writer posted, carried out by the control thread's handlers.
    std::vector<event_seen> deliver() {
        std::vector<event_seen> seen;
        // A portion larger than the pipe holds arrives over several reads.
        for (int i = 0; i < 1000; i++) {
            h.pump();
            std::vector<event_seen> more = h.events();
            seen.insert(seen.end(), more.begin(), more.end());
            // An empty read alone does not end the loop, because bytes may still wait in the pipe.
            if (more.empty() && !event_pipe_pending()) break;
        }
        // The events are wrapped again as items, since reading them from the harness has already
        // removed them from the pipe.
        for (const event_seen& e : seen) {
            str item = media_event_item(media_event(e.tag), e.value);
            dispatch_media_events(item);
        }
        return seen;
    }
    // Collects the appended portions in order; the header travels in a file_write event and is
    // therefore not included.
    static str audio_of(const std::vector<event_seen>& seen) {
        str audio;
        for (const event_seen& e : seen)
            if (e.tag == int(E::file_append)) audio += e.fields().text(F::file_data);
        return audio;
    }
};

// A block is 80 samples, which is 10 ms at 8000 Hz, or 160 bytes. Of 100 blocks, 2 are cut at the
// start and 12 held back at the end, so 86 are written. Block i holds the value i, which makes the
// first byte 2. The file adds a 44-byte header, whose field at offset 40 gives the data size.
TEST_F(media_file_writer_test, one_second_of_blocks_writes_86) {
    media_file_writer w;
    w.open(3, str("rec/one.wav"), 1, 0, false);
    for (int i = 0; i < 100; i++) w.feed(constant(i, 80));
    w.close();
    std::vector<event_seen> seen = deliver();
    str audio = audio_of(seen);
    ASSERT_EQ(audio.length(), 86 * 160);
    EXPECT_EQ(audio.at(0), 2) << "the first two blocks are cut";
    str file = load_file(str("rec/one.wav"));
    EXPECT_EQ(file.length(), 44 + 86 * 160);
    EXPECT_EQ(le32_value(file.substr(40, 4)), uint32_t(86 * 160)) << "sizes corrected at the finish";
    bool written = false;
    for (const event_seen& e : seen) written |= e.tag == int(E::file_written);
    EXPECT_TRUE(written);
}

// The writer gets 8 s of audio, 800 blocks of 10 ms, with a limit of 5 s. The elapsed count stops
// at 500, so its unit is 10 ms. Format 2 is stereo and needs twice the samples for the same time.
TEST_F(media_file_writer_test, limit_of_five_seconds_for_every_format) {
    for (int code : {1, 2, 7, 49}) {
        media_file_writer w;
        w.open(1, str("rec/limit.wav"), uint32_t(code), 5, false);
        int channels = code == 2 ? 2 : 1;
        for (int i = 0; i < 800; i++) w.write(constant(100, 80 * channels));
        EXPECT_EQ(w.elapsed_units(), 500) << code;
        w.close();
    }
    deliver();
}

// Four blocks make 640 bytes, which become 65 bytes of GSM. Nine blocks are 1440 bytes: two full
// portions are encoded and the last 160 bytes are dropped at the close.
TEST_F(media_file_writer_test, gsm_hands_over_65_per_640) {
    media_file_writer w;
    w.open(1, str("rec/g.wav"), 49, 0, false);
    for (int i = 0; i < 9; i++) w.write(constant(1000, 80));
    w.close();
    str audio = audio_of(deliver());
    EXPECT_EQ(audio.length(), 2 * 65) << "a rest below 640 bytes is lost";
}

TEST_F(media_file_writer_test, levels_and_second_name) {
    struct row {
        int value;
        int level;
    } rows[] = {{32767, 255}, {0, 0}};
    for (const row& r : rows) {
        media_file_writer w;
        w.open(1, str("rec/lv.wav"), 1, 0, false);
        // Ten blocks give two entries in the level curve. Full scale maps to 255 and silence to 0.
        for (int i = 0; i < 10; i++) w.write(constant(r.value, 80));
        ASSERT_EQ(w.level_curve().length(), 2);
        EXPECT_EQ(w.level_curve().at(1), r.level);
        w.close();
    }
    deliver();

    media_file_writer w;
    w.open(1, str("rec/same.wav"), 7, 0, false);
    // A second name equal to the first is no rename, so the finish event must not carry a new
    // name.
    w.set_second_name(str("rec/same.wav"));
    w.close();
    for (const event_seen& e : deliver())
        if (e.tag == int(E::file_finish)) { EXPECT_FALSE(e.fields().has(F::new_name)); }

    w.open(1, str("rec/first.wav"), 7, 0, false);
    for (int i = 0; i < 30; i++) w.feed(constant(100, 80));
    // The new name travels in the finish event, so it has to be set before the close.
    w.set_second_name(str("rec/renamed.wav"));
    w.close();
    deliver();
    EXPECT_FALSE(file_not_empty(str("rec/first.wav")));
    EXPECT_TRUE(file_not_empty(str("rec/renamed.wav")));
}

// The start is cut and the end held back again on the second opening, so each run of 30 blocks
// adds 16, or 2560 bytes. The file grows from 2604 to 5164 bytes. With no new header written, the
// finish must correct both sizes in the old one: length minus 8 at offset 4 and length minus 44 at
// offset 40.
TEST_F(media_file_writer_test, append_to_existing_file) {
    media_file_writer w;
    w.open(1, str("rec/app.wav"), 1, 0, false);
    for (int i = 0; i < 30; i++) w.feed(constant(5, 80));
    w.close();
    deliver();
    int64_t first = file_size(str("rec/app.wav"));
    w.open(1, str("rec/app.wav"), 1, 0, true);
    for (int i = 0; i < 30; i++) w.feed(constant(6, 80));
    w.close();
    std::vector<event_seen> seen = deliver();
    for (const event_seen& e : seen) EXPECT_NE(e.tag, int(E::file_write)) << "no header on append";
    str file = load_file(str("rec/app.wav"));
    EXPECT_EQ(file.length(), first + 16 * 160);
    EXPECT_EQ(le32_value(file.substr(40, 4)), uint32_t(file.length() - 44));
    EXPECT_EQ(le32_value(file.substr(4, 4)), uint32_t(file.length() - 8));
}

// sox reads every format the writer produces as 8000 Hz with its channels
// and duration.
TEST_F(media_file_writer_test, sox_reads_every_format) {
    std::string sox;
    ASSERT_TRUE(test_peer::program("sox", "sox", sox));
    struct row {
        int code;
        const char* name;
        int channels;
    } rows[] = {{1, "rec/f1.wav", 1}, {2, "rec/f2.wav", 2}, {7, "rec/f7.wav", 1}, {49, "rec/f49.wav", 1}};
    for (const row& r : rows) {
        media_file_writer w;
        w.open(1, str(r.name), uint32_t(r.code), 0, false);
        int n = 0;
        // 2 s and the cut and held-back blocks: 2 and 12 of 160 bytes, 1 and 6 of 320.
        int blocks = r.code == 2 ? 200 + 1 + 6 : 200 + 2 + 12;
        for (int i = 0; i < blocks; i++) w.feed(tone_block(500, n, 80, r.code == 2 ? 2 : 1));
        w.close();
        deliver();
        // Error output is merged in, so a failed check shows what sox said.
        std::string cmd = sox + " --i " + dir + "/" + r.name + " 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, f)) out += buf;
        EXPECT_EQ(pclose(f), 0) << out;
        EXPECT_NE(out.find("Sample Rate    : 8000"), std::string::npos) << r.code << out;
        EXPECT_NE(out.find("Channels       : " + std::to_string(r.channels)), std::string::npos) << r.code << out;
        const char* duration = r.code == 49 ? "Duration       : 00:00:02.00" : "Duration       : 00:00:02.00";
        EXPECT_NE(out.find(duration), std::string::npos) << r.code << out;
    }
}

// The file events of the RTP thread reach no file outside the root directory.
TEST_F(media_file_writer_test, file_events_confined_to_root) {
    write_file(str("keep"), str("inside.wav"));
    // The names cover a parent path, an absolute path, a climb out of a subfolder, a rename whose
    // target lies outside, and backslashes as separators. The verb is the one expected in the log
    // line for that event.
    struct row {
        E tag;
        const char* name;
        const char* extra;
        const char* verb;
    } rows[] = {
        {E::file_write, "../escape.wav", "", "write"},
        {E::file_append, "/tmp/escape.wav", "", "append to"},
        {E::file_finish, "a/../../escape.wav", "", "finish"},
        {E::file_finish, "inside.wav", "../escape.wav", "rename to"},
        {E::file_delete, "sub\\..\\..\\escape.wav", "", "delete"},
    };
    for (const row& r : rows) {
        log_clear();
        str fields = field(F::file_name, r.name) + field(F::file_data, "data");
        if (*r.extra) fields += field(F::new_name, r.extra);
        str item = media_event_item(r.tag, fields);
        dispatch_media_events(item);
        // For a rename the target is refused, so the log names it and not the harmless source.
        const char* refused = *r.extra ? r.extra : r.name;
        EXPECT_TRUE(logged(std::string("Media: Refusing to ") + r.verb + " " + refused + " outside the root directory"))
            << r.name;
    }
    EXPECT_EQ(s(load_file(str("inside.wav"))), "keep") << "not renamed";
    EXPECT_EQ(access((dir + "/../escape.wav").c_str(), F_OK), -1);
    EXPECT_EQ(access("/tmp/escape.wav", F_OK), -1);

    // A recording command with such a path opens nothing.
    h.send(C::create_port, port_field(2));
    h.send(C::recording, port_field(2) + field(F::recording_key, "k") + field(F::recording_file, "../x.wav"));
    EXPECT_TRUE(media_port_at(2)->recording_view().recorders.empty());
}

// With a root database the recording still reaches its local file (the root's
// copy is made from it when the recording is done), and a delete removes it.
TEST_F(media_file_writer_test, file_events_write_locally_with_a_root_database) {
    // The storage layer reads the setting as in the daemon, whichever test
    // registered that before.
    auto storage_before = storage_setting.current();
    storage_setting.provide(settings_value_for_storage);
    ctrl_write_setting(setting_rootdb_url, str("mongodb://127.0.0.1/root"));
    EXPECT_TRUE(storage_rootdb_configured());
    // An empty new name leaves the field out, so the finish event carries it only for a real
    // rename.
    auto event = [](E tag, const char* name, const char* data, const char* new_name) {
        str fields = field(F::file_name, name) + field(F::file_data, data);
        if (*new_name) fields += field(F::new_name, new_name);
        str item = media_event_item(tag, fields);
        dispatch_media_events(item);
    };
    // The recording is written as "ab", extended with "cd" and renamed at the finish, so the local
    // file under the new name must hold "abcd".
    event(E::file_write, "recordings/msg7.tmp", "ab", "");
    event(E::file_append, "recordings/msg7.tmp", "cd", "");
    event(E::file_finish, "recordings/msg7.tmp", "", "recordings/msg7.wav");
    EXPECT_EQ(s(load_file(str("recordings/msg7.wav"))), "abcd");
    event(E::file_delete, "recordings/msg7.wav", "", "");
    EXPECT_FALSE(file_not_empty(str("recordings/msg7.wav")));
    // The URL is cleared so that later tests do not find a root database configured.
    ctrl_write_setting(setting_rootdb_url, str());
    storage_setting.provide(storage_before);
}

}  // namespace

}  // namespace media_file_writer_test
