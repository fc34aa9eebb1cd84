/*
 * Checks that wav_file streams stored WAV files as 16-bit linear WAV: a 44-byte header, then the
 * audio. One test takes sox's own conversion as the reference; others build small files by hand to
 * pin the exact size of each piece. stream_all drives the reader through open and repeated
 * read_next calls until it closes, and gathers what those tests compare. The files go by relative
 * names, so sox and the reader must share the same current directory.
 */
#include "core/file.h"
#include "media/wav_file.h"
#include "media/wav_format.h"
#include "tests/common/peer.h"
#include "tests/common/work_dir.h"
#include "util/str_builder.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace wav_file_test {

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Each byte passes through uint8_t first: where char is signed, a byte such as 0x80 would
// otherwise widen to a negative number and set all the upper bits.
uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// The audio of the "data" chunk of a WAV file sox wrote.
std::string data_chunk(const std::string& file) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size = le32(file, at + 4);
        if (file.compare(at, 4, "data") == 0) return file.substr(at + 8, size);
        // An odd chunk is followed by a pad byte that its size does not count: size 33 moves on by
        // 8 + 33 + 1 = 42.
        at += 8 + size + (size & 1);
    }
    return std::string();
}

struct streamed {
    std::string bytes;
    std::vector<size_t> pieces;
    int64_t announced = 0;
};

streamed stream_all(const std::string& path) {
    streamed out;
    wav_file w;
    w.open(str(path.c_str()));
    if (!w.is_open()) return out;
    out.announced = w.total_length();
    // The read that delivers the last piece also closes the reader, which ends the loop; guard
    // only stops a reader that would never close.
    for (int guard = 0; w.is_open() && guard < 100000; guard++) {
        std::string piece = text(w.read_next());
        out.pieces.push_back(piece.size());
        out.bytes += piece;
    }
    return out;
}

class wav_stream_test : public ::testing::Test {
protected:
    scoped_work_dir dir{"quilm_wav_file"};
    std::string sox;
    void SetUp() override { ASSERT_TRUE(test_peer::program("sox", "sox", sox)); }
    void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
};

// Every stored format streams as the linear file sox converts it to: same
// length, same audio bytes, channels kept.
TEST_F(wav_stream_test, stream_equals_sox_linear_conversion) {
    struct format_case {
        const char* name;
        const char* encoding;   // sox output options of the stored file
        int channels;
    } cases[] = {
        {"gsm.wav", "-e gsm-full-rate", 1},
        {"ulaw.wav", "-e u-law", 1},
        {"mono.wav", "-e signed -b 16", 1},
        {"stereo.wav", "-e signed -b 16", 2},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        run(sox + " -q -n -r 8000 -c " + std::to_string(c.channels) + " " + c.encoding + " " + c.name +
            " synth 1.3 sine 800 vol 0.5");
        run(sox + " -q " + c.name + " -e signed -b 16 lin_" + c.name);
        std::string expected = data_chunk(text(load_file(str(("lin_" + std::string(c.name)).c_str()))));
        ASSERT_FALSE(expected.empty());
        streamed s = stream_all(c.name);
        ASSERT_GE(s.bytes.size(), 44u);
        // The length was asked for before the first read, so it has to include the header and the
        // converted size, not the stored one.
        EXPECT_EQ(s.announced, int64_t(s.bytes.size()));
        EXPECT_EQ(s.bytes.size(), 44 + expected.size());
        EXPECT_TRUE(s.bytes.substr(44) == expected);
        EXPECT_EQ(s.bytes.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(le32(s.bytes, 4), uint32_t(s.bytes.size() - 8));
        EXPECT_EQ(le16(s.bytes, 20), 1);
        EXPECT_EQ(le16(s.bytes, 22), c.channels);
        EXPECT_EQ(le32(s.bytes, 24), 8000u);
        EXPECT_EQ(le32(s.bytes, 28), uint32_t(16000 * c.channels));
        EXPECT_EQ(le16(s.bytes, 32), 2 * c.channels);
        EXPECT_EQ(le32(s.bytes, 40), uint32_t(expected.size()));
        // The first piece carries the header as well, hence 44 bytes on top of 8192.
        for (size_t piece : s.pieces) EXPECT_LE(piece, 8192u + 44u);
    }
}

// The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data
// header make the 36. Byte rate, block size and bits stay 8000, 1 and 8 for every tag, so the
// differing results come from the tag, not from these fields.
std::string wav_with(int tag, int channels, const std::string& data, uint32_t riff_extra = 0) {
    std::string h = "RIFF";
    auto put32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; i++) h.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&h](uint16_t v) {
        h.push_back(char(v & 0xFF));
        h.push_back(char(v >> 8));
    };
    put32(uint32_t(36 + data.size()) + riff_extra);
    h += "WAVEfmt ";
    put32(16);
    put16(uint16_t(tag));
    put16(uint16_t(channels));
    put32(8000);
    put32(8000);
    put16(1);
    put16(8);
    h += "data";
    put32(uint32_t(data.size()));
    return h + data;
}

void write(const char* name, const std::string& bytes) {
    ASSERT_TRUE(write_file(str(bytes.data(), int(bytes.size())), str(name)));
}

// The piece sizes the download pump sees, and the tails of odd files.
TEST_F(wav_stream_test, piece_sizes_and_tails) {
    // In g.wav 6500 bytes are 100 GSM blocks of 65, each giving 640 bytes; a piece holds 12 blocks
    // (7680), the first adds the header (7724) and the last has the 4 left over (2560). odd.wav
    // loses its half sample, long_riff.wav yields only the 100 bytes really there, and alaw.wav
    // opens but ends with one empty read.
    struct piece_case {
        const char* name;
        int tag, channels;
        size_t data;
        uint32_t riff_extra;
        int64_t announced;
        std::vector<size_t> pieces;
    } cases[] = {
        {"g.wav", 49, 1, 6500, 0, 64000 + 44, {7724, 7680, 7680, 7680, 7680, 7680, 7680, 7680, 2560}},
        {"u.wav", 7, 1, 8000, 0, 16000 + 44, {44 + 8192, 7808}},
        {"odd.wav", 1, 1, 1001, 0, 1000 + 44, {1044}},
        {"long_riff.wav", 1, 1, 100, 5000, 100 + 44, {144}},
        {"alaw.wav", 6, 1, 100, 0, 44, {0}},
    };
    for (const piece_case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, wav_with(c.tag, c.channels, std::string(c.data, '\x55'), c.riff_extra));
        streamed s = stream_all(c.name);
        EXPECT_EQ(s.announced, c.announced);
        EXPECT_EQ(s.pieces, c.pieces);
    }
}

TEST_F(wav_stream_test, missing_and_foreign_files_stay_closed) {
    write("text.wav", "hello, this is no RIFF file at all");
    for (const char* name : {"none.wav", "text.wav"}) {
        wav_file w;
        w.open(str(name));
        EXPECT_FALSE(w.is_open()) << name;
    }
}

TEST_F(wav_stream_test, linear_file_around_samples) {
    str_builder b;
    wav_linear_file(str("abcd"), b);
    std::string out = text(b.to_str());
    ASSERT_EQ(out.size(), 48u);
    // 48 bytes less the 8 of "RIFF" and the size field itself.
    EXPECT_EQ(le32(out, 4), 40u);
    EXPECT_EQ(le16(out, 22), 1);
    EXPECT_EQ(le32(out, 40), 4u);
    EXPECT_EQ(out.substr(44), "abcd");
}

}  // namespace

}  // namespace wav_file_test
