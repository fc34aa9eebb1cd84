/*
 * Checks the WAV helpers mostly on texts built in memory: fmt_body and samples make chunk bodies,
 * chunk adds id and size, and wav puts the RIFF header in front. Many checks read fixed offsets:
 * the linear and u-law templates are 44 bytes with the data size at 40, while the GSM one is 60
 * bytes with the sample count at 48 and the data size at 56. Templates carry 0 in these fields,
 * and the later tests check how the sizes are filled in, for a file on disk, for a list of pieces
 * and for two files joined into one.
 */
#include "core/file.h"
#include "media/codecs.h"
#include "media/wav_format.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace wav_format_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Appending char by char keeps zero bytes, which would end a plain C string.
str bytes(std::initializer_list<int> list) {
    str out;
    for (int b : list) out += char(b);
    return out;
}

str le16(int v) { return bytes({v & 0xFF, (v >> 8) & 0xFF}); }

// No pad byte follows an odd body, so such a chunk has to be the last one in the text, as the
// 65-byte GSM data is.
str chunk(const char* id, const str& body) { return str(id) + le32_bytes(uint32_t(body.length())) + body; }

// The rate and size fields describe 16-bit samples whatever the tag: 8000 Hz mono gives 16000
// bytes a second and blocks of 2 even for tag 7 or 0x31. Helpers that tell these formats apart
// therefore have to go by the tag.
str fmt_body(int tag, int channels, int rate) {
    return le16(tag) + le16(channels) + le32_bytes(uint32_t(rate)) + le32_bytes(uint32_t(rate * 2 * channels)) +
           le16(2 * channels) + le16(16);
}

// A WAV text of the chunks, with the true RIFF size.
str wav(const str& chunks) { return str("RIFF") + le32_bytes(uint32_t(chunks.length() + 4)) + str("WAVE") + chunks; }

// Negative values are stored as two's complement: -10 becomes 0xFFF6, written as F6 FF.
str samples(std::initializer_list<int> list) {
    str out;
    for (int v : list) out += le16(v & 0xFFFF);
    return out;
}

// The cast to int16_t brings the sign back: F6 FF is read as 0xFFF6 and becomes -10.
int sample(const str& text, int offset) { return int16_t(uint16_t(text.at(offset) | (text.at(offset + 1) << 8))); }

TEST(wav_format, header_templates_byte_for_byte) {
    str mono = str("RIFF") + le32_bytes(0) + str("WAVEfmt ") + le32_bytes(16) + le16(1) + le16(1) + le32_bytes(8000) +
               le32_bytes(16000) + le16(2) + le16(16) + str("data") + le32_bytes(0);
    str stereo = str("RIFF") + le32_bytes(0) + str("WAVEfmt ") + le32_bytes(16) + le16(1) + le16(2) +
                 le32_bytes(8000) + le32_bytes(32000) + le16(4) + le16(16) + str("data") + le32_bytes(0);
    str ulaw = str("RIFF") + le32_bytes(0) + str("WAVEfmt ") + le32_bytes(16) + le16(7) + le16(1) + le32_bytes(8000) +
               le32_bytes(8000) + le16(1) + le16(8) + str("data") + le32_bytes(0);
    // A GSM block of 65 bytes holds 320 samples, so 8000 samples a second take 25 blocks, or 1625
    // bytes. The fmt chunk is 20 bytes long because a 2-byte extension, the 320, and its length
    // follow the usual 16.
    str gsm = str("RIFF") + le32_bytes(0) + str("WAVEfmt ") + le32_bytes(20) + le16(0x31) + le16(1) +
              le32_bytes(8000) + le32_bytes(1625) + le16(65) + le16(0) + le16(2) + le16(320) + str("fact") +
              le32_bytes(4) + le32_bytes(0) + str("data") + le32_bytes(0);
    struct row {
        int code;
        str expected;
    } rows[] = {{1, mono}, {2, stereo}, {7, ulaw}, {49, gsm}, {3, str()}};
    for (const row& r : rows) EXPECT_EQ(s(wav_header_template(r.code)), s(r.expected)) << r.code;
    EXPECT_EQ(wav_header_template(1).length(), 44);
    EXPECT_EQ(wav_header_template(49).length(), 60);
}

TEST(wav_format, little_endian_helpers) {
    EXPECT_EQ(s(le32_bytes(0x04030201)), s(bytes({1, 2, 3, 4})));
    EXPECT_EQ(le32_value(bytes({1, 2, 3, 4})), 0x04030201u);
    // A text shorter than 4 bytes gives 0 and is not read past its end.
    EXPECT_EQ(le32_value(bytes({1, 2, 3})), 0u);
}

TEST(wav_format, acceptance_and_duration) {
    str data8000 = chunk("data", str('\0', 16000));
    // All rows with data carry the same 16000 bytes, so the duration depends on the format: 16000
    // bytes a second make 1 s of linear mono, 8000 make 2 s of u-law, and 1625 make 9.8 s of GSM,
    // cut to 9. Without a fmt chunk there is nothing to contradict a format, so each format
    // question is answered with yes, but the duration is 0.
    struct row {
        const char* name;
        str text;
        bool acceptable, linear_mono, ulaw_mono, linear_stereo;
        int duration;
    } rows[] = {
        {"linear mono", wav(chunk("fmt ", fmt_body(1, 1, 8000)) + data8000), true, true, false, false, 1},
        {"ulaw", wav(chunk("fmt ", fmt_body(7, 1, 8000)) + data8000), true, false, true, false, 2},
        {"gsm", wav(chunk("fmt ", fmt_body(0x31, 1, 8000)) + data8000), true, false, false, false, 9},
        {"stereo", wav(chunk("fmt ", fmt_body(1, 2, 8000)) + data8000), false, false, false, true, 0},
        {"16 kHz", wav(chunk("fmt ", fmt_body(1, 1, 16000)) + data8000), false, false, false, false, 0},
        {"no fmt", wav(data8000), true, true, true, true, 0},
        {"not riff", str("RIFX") + le32_bytes(4) + str("WAVE"), false, false, false, false, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(wav_data_acceptable(r.text), r.acceptable) << r.name;
        EXPECT_EQ(wav_is_linear_mono(r.text), r.linear_mono) << r.name;
        EXPECT_EQ(wav_is_ulaw_mono(r.text), r.ulaw_mono) << r.name;
        EXPECT_EQ(wav_is_linear_stereo(r.text), r.linear_stereo) << r.name;
        EXPECT_EQ(wav_duration_seconds(r.text), r.duration) << r.name;
    }
}

// The chunk walk never leaves the text: sizes past the end are clipped, a
// negative size ends it and a bounded walk stops at the RIFF size.
TEST(wav_format, chunk_walk_stays_inside) {
    std::vector<wav_chunk> chunks;
    // The chunk keeps the size it declares, 1000000, while its bytes are only the 10 that exist;
    // code that needs the real length has to take it from the bytes.
    str huge = wav(chunk("fmt ", fmt_body(1, 1, 8000))) + str("data") + le32_bytes(1000000) + str('A', 10);
    ASSERT_TRUE(wav_chunk_walk(huge, false, chunks));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].size, 1000000);
    EXPECT_EQ(chunks[1].bytes.length(), 10);

    chunks.clear();
    // 0xFFFFFFF0 is -16 as a signed number. Stepping by it would lead backwards and could go round
    // for ever, so the walk ends there, still returns true and keeps the fmt chunk found before.
    str negative = wav(chunk("fmt ", fmt_body(1, 1, 8000))) + str("junk") + le32_bytes(0xFFFFFFF0u) + str('B', 40);
    ASSERT_TRUE(wav_chunk_walk(negative, false, chunks));
    EXPECT_EQ(chunks.size(), 1u);

    chunks.clear();
    // The RIFF size is fixed at 28 before the data chunk is added, so the bounded walk ends at
    // offset 8 + 28 = 36, just where that chunk starts.
    str text = wav(chunk("fmt ", fmt_body(1, 1, 8000)));
    str bounded = text + chunk("data", str('C', 8));
    ASSERT_TRUE(wav_chunk_walk(bounded, true, chunks));
    EXPECT_EQ(chunks.size(), 1u) << "the data chunk lies past the RIFF size";
    chunks.clear();
    ASSERT_TRUE(wav_chunk_walk(bounded, false, chunks));
    EXPECT_EQ(chunks.size(), 2u);

    // wav_parse finds the data although it lies past the RIFF size of this text, and returns the
    // clipped bytes.
    wav_info info = wav_parse(huge);
    EXPECT_EQ(info.tag, 1);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(s(info.data), std::string(10, 'A'));
    EXPECT_EQ(wav_parse(str("RIFF")).tag, 0);
}

TEST(wav_format, linear_to_ulaw) {
    str in = wav(chunk("fmt ", fmt_body(1, 1, 8000)) + chunk("data", samples({0, 1000, -1000})));
    str out = wav_linear_to_ulaw(in);
    ASSERT_EQ(out.length(), 44 + 4);
    // Three samples become 3 bytes and a pad byte. Both sizes count the pad: 4 for the data and 48
    // - 8 = 40 for the RIFF.
    EXPECT_EQ(le32_value(out.substr(4, 4)), 4u + 36u);
    EXPECT_EQ(le32_value(out.substr(40, 4)), 4u);
    EXPECT_EQ(out.at(44), 0xFF);
    EXPECT_EQ(out.at(47), 0) << "odd length padded";
    EXPECT_TRUE(wav_is_ulaw_mono(out));
    // Text that is u-law already comes back unchanged, not encoded a second time.
    str ulaw = wav(chunk("fmt ", fmt_body(7, 1, 8000)) + chunk("data", str('x', 4)));
    EXPECT_EQ(s(wav_linear_to_ulaw(ulaw)), s(ulaw));
}

TEST(wav_format, downsampling) {
    // At 16000 Hz each output sample is the mean of 2 inputs: (10 + 21) / 2 = 15 and (-10 - 21) /
    // 2 = -15. The 7 has no partner and is dropped.
    str in16 = wav(chunk("fmt ", fmt_body(1, 1, 16000)) + chunk("data", samples({10, 21, -10, -21, 7})));
    str out = wav_downsample_to_8k(in16);
    ASSERT_EQ(out.length(), 44 + 4);
    EXPECT_EQ(sample(out, 44), 15);
    EXPECT_EQ(sample(out, 46), -15) << "truncated toward 0";
    EXPECT_EQ(le32_value(out.substr(40, 4)), 4u);

    // 44100 / 8000 is cut to the whole factor 5, so the first five samples give 30 / 5 = 6 and the
    // last two, less than a full group, are dropped.
    str in44 = wav(chunk("fmt ", fmt_body(1, 1, 44100)) + chunk("data", samples({5, 5, 5, 5, 10, 1, 1})));
    out = wav_downsample_to_8k(in44);
    ASSERT_EQ(out.length(), 44 + 2) << "factor 5";
    EXPECT_EQ(sample(out, 44), 6);

    str no_fmt = wav(chunk("data", samples({3, 4})));
    EXPECT_EQ(wav_downsample_to_8k(no_fmt).length(), 44 + 4) << "factor 1";
    EXPECT_TRUE(wav_downsample_to_8k(wav(chunk("fmt ", fmt_body(1, 1, 4000)))).empty());
    EXPECT_TRUE(wav_downsample_to_8k(str("nothing")).empty());
}

TEST(wav_format, decode_to_linear) {
    bool truncated = false;
    str ulaw = wav(chunk("fmt ", fmt_body(7, 1, 8000)) + chunk("data", bytes({0xFF, 0x7F, 0x80, 0x00})));
    str out = wav_decode_to_linear(ulaw, 1000, truncated);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(out.length(), 8);
    EXPECT_EQ(sample(out, 0), 0);
    EXPECT_EQ(sample(out, 2), 0) << "0x7F is silence too";
    EXPECT_EQ(sample(out, 4), 32124);
    EXPECT_EQ(sample(out, 6), -32124);
    // The limit is in bytes of output, not samples: 4 bytes hold the first two samples.
    out = wav_decode_to_linear(ulaw, 4, truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(out.length(), 4);

    // Two blocks of 65 bytes decode to 640 bytes each. Under a limit of 700 only the first fits,
    // since a block is never decoded in part.
    str gsm = wav(chunk("fmt ", fmt_body(0x31, 1, 8000)) + chunk("data", str('\0', 130)));
    EXPECT_EQ(wav_decode_to_linear(gsm, 100000, truncated).length(), 1280);
    EXPECT_EQ(wav_decode_to_linear(gsm, 700, truncated).length(), 640);
    EXPECT_TRUE(truncated);
}

// The tests of wav_fix_sizes and wav_append_files work on real files under relative names; those
// of wav_chunks_fix_header share the class but stay in memory.
class wav_file_test : public loaded_dir_test {};

TEST_F(wav_file_test, fix_sizes_pads_odd_length) {
    write_file(wav_header_template(1) + str('\x01', 1), str("rec/odd.wav"));
    // The backslash path has to reach the same file that was written with a forward slash.
    wav_fix_sizes(str("rec\\odd.wav"));
    str out = load_file(str("rec/odd.wav"));
    ASSERT_EQ(out.length(), 46);
    EXPECT_EQ(le32_value(out.substr(4, 4)), 38u) << "the pad byte counts";
    EXPECT_EQ(le32_value(out.substr(40, 4)), 2u);
}

TEST_F(wav_file_test, fix_sizes_gsm_sample_count) {
    write_file(wav_header_template(49) + str('\0', 650), str("gsm.wav"));
    wav_fix_sizes(str("gsm.wav"));
    str out = load_file(str("gsm.wav"));
    // 650 bytes are 10 blocks of 320 samples. The RIFF size is the whole file of 60 + 650 bytes
    // less 8.
    EXPECT_EQ(le32_value(out.substr(48, 4)), 3200u);
    EXPECT_EQ(le32_value(out.substr(56, 4)), 650u);
    EXPECT_EQ(le32_value(out.substr(4, 4)), 702u);
    // Not a WAV file, or too short: left alone.
    write_file(str("short"), str("short.wav"));
    wav_fix_sizes(str("short.wav"));
    EXPECT_EQ(s(load_file(str("short.wav"))), "short");
}

TEST_F(wav_file_test, fix_sizes_in_pieces) {
    str header = wav_header_template(49);
    // The samples add up to 4 + 300 + 351 = 655 bytes, spread over all three pieces. The pad byte
    // goes to the end of the last piece, while the sizes are written into the first. The sample
    // count stays at 10 whole blocks, 3200, as the odd byte makes no block.
    std::vector<str> pieces = {header + str('\0', 4), str('\0', 300), str('\0', 351)};
    wav_chunks_fix_header(pieces);
    EXPECT_EQ(pieces[2].length(), 352);
    EXPECT_EQ(le32_value(pieces[0].substr(4, 4)), uint32_t(60 + 656 - 8));
    EXPECT_EQ(le32_value(pieces[0].substr(56, 4)), 656u);
    EXPECT_EQ(le32_value(pieces[0].substr(48, 4)), uint32_t(656 / 65 * 320));
    // The "data" header outside the first piece is not found: only the RIFF size.
    std::vector<str> split = {header.left(50), header.substr(50) + str('\0', 10)};
    // The cut at 50 falls inside the sample count, and "data" starts at 52 in the second piece.
    // The RIFF size still covers both pieces, 60 + 10 - 8 = 62, and the half of the sample count
    // in the first piece stays 0.
    wav_chunks_fix_header(split);
    EXPECT_EQ(le32_value(split[0].substr(4, 4)), 62u);
    EXPECT_EQ(le32_value(split[0].substr(48, 2) + str('\0', 2)), 0u);
}

// A recording's first piece is its header alone, the samples follow.
TEST_F(wav_file_test, fix_sizes_in_pieces_after_a_header_alone) {
    // The data header ends exactly where the first piece ends, for the 44-byte templates as well
    // as the 60-byte one, so the search must accept a header with no samples behind it.
    for (int code : {wav_ulaw_mono, wav_linear_mono, wav_linear_stereo, wav_gsm_mono}) {
        str header = wav_header_template(code);
        std::vector<str> pieces = {header, str('\0', 650), str('\0', 650)};
        wav_chunks_fix_header(pieces);
        wav_info info = wav_parse(pieces[0] + pieces[1] + pieces[2]);
        EXPECT_EQ(info.data.length(), 1300) << code;
        // In each template the data size is the last 4 bytes, at 40 or at 56, so the offset is
        // taken from the header's length.
        EXPECT_EQ(le32_value(pieces[0].substr(header.length() - 4, 4)), 1300u) << code;
        EXPECT_EQ(le32_value(pieces[0].substr(4, 4)), uint32_t(header.length() + 1300 - 8)) << code;
    }
}

TEST_F(wav_file_test, append_files_by_format) {
    str stereo_a = wav(chunk("fmt ", fmt_body(1, 2, 8000)) + chunk("data", samples({1, 2})));
    str stereo_b = wav(chunk("fmt ", fmt_body(1, 2, 8000)) + chunk("data", samples({3, 4})));
    write_file(stereo_a, str("a.wav"));
    write_file(stereo_b, str("b.wav"));
    ASSERT_TRUE(wav_append_files(str("ab.wav"), str("a.wav"), str("b.wav")));
    str out = load_file(str("ab.wav"));
    // The comparison starts after the RIFF size, which differs from the template's 0, and ends
    // before the data header.
    EXPECT_EQ(s(out.substr(8, 28)), s(wav_header_template(2).substr(8, 28))) << "two stereo files stay stereo";
    EXPECT_EQ(s(out.substr(44)), s(samples({1, 2, 3, 4})));
    EXPECT_EQ(le32_value(out.substr(40, 4)), 8u);

    write_file(wav(chunk("fmt ", fmt_body(7, 1, 8000)) + chunk("data", str('x', 4))), str("u.wav"));
    write_file(wav(chunk("fmt ", fmt_body(0x31, 1, 8000)) + chunk("data", str('\0', 65))), str("g.wav"));
    // Samples of two formats cannot share one data chunk, so the call refuses them and leaves no
    // output file behind.
    EXPECT_FALSE(wav_append_files(str("ug.wav"), str("u.wav"), str("g.wav")));
    EXPECT_FALSE(file_not_empty(str("ug.wav")));
    EXPECT_FALSE(wav_append_files(str("none.wav"), str("missing1.wav"), str("missing2.wav")));
    EXPECT_FALSE(file_not_empty(str("none.wav"))) << "two unreadable files write nothing";

    write_file(wav(chunk("fmt ", fmt_body(0x31, 1, 8000)) + chunk("data", str('\0', 65))), str("g2.wav"));
    ASSERT_TRUE(wav_append_files(str("gg.wav"), str("g.wav"), str("g2.wav")));
    out = load_file(str("gg.wav"));
    // The inputs have short 16-byte fmt chunks, but the result gets the 60-byte GSM header. The
    // two odd blocks are joined without a pad between them, which would shift the second one by a
    // byte: 65 + 65 = 130 bytes, or 640 samples.
    EXPECT_EQ(out.length(), 60 + 130);
    EXPECT_EQ(le32_value(out.substr(48, 4)), 640u);
    EXPECT_EQ(le32_value(out.substr(56, 4)), 130u);
}

}  // namespace

}  // namespace wav_format_test
