/*
 * Checks the compressor and the inflater of util/deflate.h against zlib in both directions, and
 * against short streams written out byte by byte. Samples from one shared generator go through our
 * compressor into zlib's inflate, and through zlib's deflate into our inflater. Where the exact
 * choice of literals and matches matters, a small bit reader decodes our flush form back into
 * tokens. An inflater carries state between calls, so the later tests also check what survives a
 * reset, a cut message, a failure or an output limit. Random data comes from fixed seeds, so runs
 * repeat.
 */
#include "util/deflate.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <zlib.h>
#include <random>
#include <string>
#include <vector>

namespace deflate_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// Passes the length along with the pointer, so zero bytes inside binary samples survive.
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Reads back the symbols of our single fixed-Huffman block, so tests can check
// which literals and matches the compressor chose.
struct token { int literal; int length; int distance; };
// Understands a single fixed-code block after a two-byte zlib header, and stops at the
// end-of-block symbol, so whatever the flush appends after it is not read. A literal token has
// length and distance 0; a match has literal -1. Input in another block type fails the expectation
// on the three header bits.
std::vector<token> fixed_block_tokens(const str& z) {
    std::vector<token> out;
    const unsigned char* p = z.udata();
    int n = z.length();
    int64_t bitpos = 16;   // after the zlib header
    auto bit = [&]() { int b = (p[bitpos >> 3] >> (bitpos & 7)) & 1; bitpos++; return b; };
    // Deflate packs plain numbers lowest bit first but Huffman codes highest bit first, hence two
    // readers over the same bit position. Using the wrong one still yields numbers, just the wrong
    // symbols.
    auto bits = [&](int k) { int v = 0; for (int i = 0; i < k; i++) v |= bit() << i; return v; };
    auto huff = [&](int k) { int v = 0; for (int i = 0; i < k; i++) v = (v << 1) | bit(); return v; };
    // The three bits are the final flag 0, then block type 1 sent low bit first: 0, 1, 0 reads as
    // 2.
    EXPECT_EQ(bits(3), 2);   // not final, fixed codes
    static const int lbase[29] = {3,4,5,6,7,8,9,10,11,13,15,17,19,23,27,31,35,43,51,59,67,83,99,115,131,163,195,227,258};
    static const int lext[29] = {0,0,0,0,0,0,0,0,1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4,5,5,5,5,0};
    static const int dbase[30] = {1,2,3,4,5,7,9,13,17,25,33,49,65,97,129,193,257,385,513,769,1025,1537,2049,3073,4097,6145,8193,12289,16385,24577};
    static const int dext[30] = {0,0,0,0,1,1,2,2,3,3,4,4,5,5,6,6,7,7,8,8,9,9,10,10,11,11,12,12,13,13};
    while (bitpos < int64_t(n) * 8) {
        int sym;
        int c7 = huff(7);
        // Fixed codes are 7, 8 or 9 bits long and the first 7 bits tell which. Values 0 to 23 are
        // complete codes for symbols 256 to 279; others need more bits. For 'a' (0x61) the first 7
        // bits give 0x48, the eighth makes 0x91, and 0x91 - 0x30 is 0x61 again.
        if (c7 <= 23) sym = 256 + c7;
        else {
            int c8 = (c7 << 1) | bit();
            if (c8 >= 0x30 && c8 <= 0xBF) sym = c8 - 0x30;
            else if (c8 >= 0xC0 && c8 <= 0xC7) sym = 280 + c8 - 0xC0;
            else sym = 144 + (((c8 << 1) | bit()) - 0x190);
        }
        if (sym == 256) break;
        if (sym < 256) { out.push_back({sym, 0, 0}); continue; }
        // Order matters here: length symbol, its extra bits, distance code, its extra bits. A
        // length of 153 is symbol 281, index 24, base 131 plus 22 from 5 extra bits. Distance 3 is
        // code 2 with no extra bits.
        int li = sym - 257;
        int len = lbase[li] + bits(lext[li]);
        int dc = huff(5);
        int dist = dbase[dc] + bits(dext[dc]);
        out.push_back({-1, len, dist});
    }
    return out;
}

// Inflates through a buffer that is reused each round, so its bytes are appended to the result
// before the next call overwrites them. The status is the last return of inflate: Z_STREAM_END for
// a stream that was closed, Z_OK for one cut at a flush.
std::string zlib_inflate_all(const std::string& z, int* status = nullptr) {
    z_stream zs{};
    inflateInit(&zs);
    std::string out(z.size() * 4 + 1024, '\0');
    zs.next_in = (Bytef*)z.data();
    zs.avail_in = uInt(z.size());
    std::string result;
    int ret;
    do {
        zs.next_out = (Bytef*)out.data();
        zs.avail_out = uInt(out.size());
        ret = inflate(&zs, Z_SYNC_FLUSH);
        result.append(out.data(), out.size() - zs.avail_out);
    } while (ret == Z_OK && zs.avail_in > 0);
    if (status) *status = ret;
    inflateEnd(&zs);
    return result;
}

// Compresses in one deflate call, which works because deflateBound is asked after deflateInit2 and
// so knows the level and window in use. A window_bits of 15 writes a zlib header and trailer; -15
// writes raw deflate data without them.
std::string zlib_deflate_with(const std::string& in, int level, int strategy, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, strategy);
    std::string out(deflateBound(&zs, uLong(in.size())) + 64, '\0');
    zs.next_in = (Bytef*)in.data();
    zs.avail_in = uInt(in.size());
    zs.next_out = (Bytef*)out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

// The samples range from inputs too short for a match to repetitive text, binary data, random
// bytes and one long run. Several are larger than the 32 KB window, and the 70000 random bytes
// also exceed the 65535 that one stored block can hold.
std::vector<std::string> sample_inputs() {
    std::vector<std::string> v;
    v.push_back("a");
    v.push_back("ab");
    v.push_back("abcabcabcabc");
    v.push_back(
        "INVITE sip:200@pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.20:5060;branch=z9hG4bK776asdhds\r\n"
        "Max-Forwards: 70\r\nTo: <sip:200@pbx.example.com>\r\nFrom: \"Alice\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@pc33.example.com\r\nCSeq: 314159 INVITE\r\nContact: <sip:100@10.0.0.20>\r\n"
        "Content-Type: application/sdp\r\nContent-Length: 142\r\n\r\nv=0\r\no=alice 2890844526 2890844526 IN IP4 10.0.0.20\r\n");
    std::string json = "[";
    for (int i = 0; i < 2000; i++)
        json += "{\"id\":" + std::to_string(i) + ",\"name\":\"ext" + std::to_string(100 + i) +
                "\",\"type\":\"extensions\",\"domain\":\"pbx.example.com\",\"enabled\":true},";
    // The last object above ends in a comma, so an empty object closes the list.
    json += "{}]";
    v.push_back(json);
    // The explicit 40 keeps the zero bytes, which would otherwise end the string. "data" is a
    // separate literal because its 'd' and 'a' are hex digits and would be read as part of the
    // \x00 escape.
    std::string wav("RIFF\x24\x08\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00" "data", 40);
    for (int i = 0; i < 4000; i++) wav += char((i * 37) & 0xFF);
    v.push_back(wav);
    std::mt19937 rng(7);
    std::string rnd(70000, '\0');
    for (auto& c : rnd) c = char(rng());
    v.push_back(rnd);
    std::string lowent(100000, '\0');
    // Four letters carry two bits each, so the data shrinks by coding alone while chance repeats
    // offer many short matches.
    for (auto& c : lowent) c = "abcd"[rng() % 4];
    v.push_back(lowent);
    v.push_back(std::string(100000, 'x'));
    return v;
}

}  // namespace

TEST(deflate, empty_inputs_give_empty_outputs) {
    EXPECT_TRUE(zlib_compress(str()).empty());
    EXPECT_TRUE(zlib_compress_flush(str()).empty());
    EXPECT_TRUE(zlib_compress_png({}).empty());
}

// Pins exact tokens. In the first case the match of 9 at distance 3 is longer than its distance,
// so it copies bytes it has just produced. In the second the 'X' shows that literals resume after
// a match, and "ab" stays below the shortest match of 3.
TEST(deflate, chosen_literals_and_matches) {
    struct { std::string in; std::vector<token> want; } cases[] = {
        {"abcabcabcabc", {{'a', 0, 0}, {'b', 0, 0}, {'c', 0, 0}, {-1, 9, 3}}},
        {"abcdefabcdefX", {{'a', 0, 0}, {'b', 0, 0}, {'c', 0, 0}, {'d', 0, 0}, {'e', 0, 0}, {'f', 0, 0}, {-1, 6, 6}, {'X', 0, 0}}},
        {"ab", {{'a', 0, 0}, {'b', 0, 0}}},
    };
    for (auto& c : cases) {
        auto got = fixed_block_tokens(zlib_compress_flush(t(c.in)));
        ASSERT_EQ(got.size(), c.want.size()) << c.in;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].literal, c.want[i].literal) << c.in << " #" << i;
            EXPECT_EQ(got[i].length, c.want[i].length) << c.in << " #" << i;
            EXPECT_EQ(got[i].distance, c.want[i].distance) << c.in << " #" << i;
        }
    }
}

TEST(deflate, long_run_is_split_into_pieces) {
    auto got = fixed_block_tokens(zlib_compress_flush(t(std::string(100000, 'z'))));
    // One literal leaves 99999 bytes; 387 matches of 258 cover 99846 and the last one takes the
    // remaining 153.
    ASSERT_EQ(got.size(), 1u + 387u + 1u);
    EXPECT_EQ(got[0].literal, 'z');
    for (size_t i = 1; i < 388; i++) EXPECT_EQ(got[i].length, 258);
    EXPECT_EQ(got[388].length, 153);
    EXPECT_EQ(got[388].distance, 1);
    // 259 and 260 keep every piece at 3 or more
    for (int len : {259, 260}) {
        // The first 'q' is a literal, so len bytes are left to match. Taking 258 at once would
        // leave 1 or 2, which no match can express, so 259 becomes 256 + 3 and 260 becomes 257 +
        // 3.
        auto g = fixed_block_tokens(zlib_compress_flush(t(std::string(size_t(len + 1), 'q'))));
        ASSERT_EQ(g.size(), 3u);
        EXPECT_EQ(g[1].length, len - 3);
        EXPECT_EQ(g[2].length, 3);
    }
}

TEST(deflate, lazy_match_needs_two_more_bytes_to_displace) {
    // At position 1 a match of 6 does not displace the deferred 5 (6 <= 5 + 1).
    std::string prefix = "xabcdeYbcdefgZ";   // "abcde" and "bcdefg" seen before
    // Inside the prefix the longest repeat is "bcde", a match of 4, so a 5 or 6 among the tokens
    // can come only from the tail. There "abcde" offers 5 at the 'a', and "bcdefg" offers 6 one
    // byte later.
    auto tokens = fixed_block_tokens(zlib_compress_flush(t(prefix + "abcdefgQ")));
    bool has5 = false, has6 = false;
    for (auto& k : tokens) { has5 |= k.length == 5; has6 |= k.length == 6; }
    EXPECT_TRUE(has5);
    EXPECT_FALSE(has6);
    // a 7-byte match at the next position does displace it
    std::string prefix2 = "xabcdeYbcdefghZ";
    auto tokens2 = fixed_block_tokens(zlib_compress_flush(t(prefix2 + "abcdefghQ")));
    bool has7 = false, has5b = false;
    for (auto& k : tokens2) { has7 |= k.length == 7; has5b |= k.length == 5; }
    EXPECT_TRUE(has7);
    EXPECT_FALSE(has5b);
}

TEST(deflate, zlib_reads_what_we_write) {
    for (auto& in : sample_inputs()) {
        std::string full = s(zlib_compress(t(in)));
        // On entry len is the room in the output, on return the number of bytes written.
        // uncompress gives Z_OK only for a complete stream with a matching checksum, so this
        // covers our trailer too.
        uLongf len = uLongf(in.size() + 16);
        std::string out(len, '\0');
        ASSERT_EQ(uncompress((Bytef*)out.data(), &len, (const Bytef*)full.data(), uLong(full.size())), Z_OK);
        out.resize(len);
        EXPECT_EQ(out, in);
        int st = 0;
        EXPECT_EQ(zlib_inflate_all(s(zlib_compress_flush(t(in))), &st), in);
        EXPECT_EQ(st, Z_OK);   // the flush form leaves the stream open
    }
}

TEST(deflate, png_form_reaches_back_into_earlier_pieces) {
    std::vector<str> rows;
    std::string all;
    for (int r = 0; r < 20; r++) {
        std::string row(200, '\0');
        // 7 and 251 share no factor and i stays below 200, so no byte value occurs twice within a
        // row. A match can therefore only reach into an earlier row, 200 bytes or a multiple of
        // that back.
        for (int i = 0; i < 200; i++) row[size_t(i)] = char((i * 7) % 251);
        rows.push_back(t(row));
        all += row;
    }
    str z = zlib_compress_png(rows);
    // The PNG form ends without the Adler-32 of the uncompressed data. The test adds it, highest
    // byte first as zlib expects, so that uncompress accepts the stream.
    uint32_t a = adler32(1, reinterpret_cast<const unsigned char*>(all.data()), int64_t(all.size()));
    z += str(char(a >> 24), char(a >> 16), char(a >> 8), char(a));
    std::string zs = s(z);
    uLongf len = uLongf(all.size());
    std::string out(len, '\0');
    ASSERT_EQ(uncompress((Bytef*)out.data(), &len, (const Bytef*)zs.data(), uLong(zs.size())), Z_OK);
    EXPECT_EQ(out.substr(0, len), all);
    EXPECT_LT(zs.size(), 600u);   // later rows became matches
}

// Adler-32 sums whole 16-byte blocks in runs of up to 5552 bytes before reducing:
// all-0xFF data (the largest sums), run and block edges and odd starts agree
// with zlib, also when continuing from an earlier value.
TEST(deflate, adler32_matches_zlib_at_run_and_block_edges) {
    std::string rnd(40000, '\0');
    std::mt19937 rng(11);
    for (auto& c : rnd) c = char(rng());
    const std::string ones(40000, '\xff');
    for (const std::string* data : std::vector<const std::string*>{&rnd, &ones}) {
        for (size_t offset : {0, 1, 5}) {
            // 5552 is 347 blocks of 16, so the lengths sit on and beside one block, one run, one
            // run plus a block (5568) and two runs (11104).
            for (size_t len : {0, 1, 15, 16, 17, 31, 32, 5551, 5552, 5553, 5568, 11104, 11105, 39990}) {
                const unsigned char* p = reinterpret_cast<const unsigned char*>(data->data()) + offset;
                EXPECT_EQ(adler32(1u, p, int64_t(len)), uint32_t(::adler32(1ul, p, uInt(len)))) << offset << "+" << len;
                // The second check starts 100 bytes further on, so the length 39990, which fits
                // the 40000 bytes at all three offsets, would run past the end here.
                if (offset + 100 + len > data->size()) continue;
                const uint32_t mid = uint32_t(::adler32(1ul, p, 100));
                EXPECT_EQ(adler32(mid, p + 100, int64_t(len)), uint32_t(::adler32(uLong(mid), p + 100, uInt(len))));
            }
        }
    }
}

// The in-place form for rows in one buffer writes the same stream as the list
// form, rows of one and two bytes (all pending) included.
TEST(deflate, png_rows_in_one_buffer_match_the_list_form) {
    std::mt19937 rng(5);
    for (int row_length : {1, 2, 3, 7, 200, 2049}) {
        for (int rows : {1, 2, 5, 40}) {
            std::string all;
            std::vector<str> pieces;
            for (int r = 0; r < rows; r++) {
                std::string row(size_t(row_length), '\0');
                // About a third of the bytes are random and the rest follow a pattern with period
                // 7, so the rows give both matches and literals.
                for (int i = 0; i < row_length; i++) row[size_t(i)] = char(rng() % 3 == 0 ? rng() : (i * 5) % 7);
                pieces.push_back(t(row));
                all += row;
            }
            const str in_place = zlib_compress_png_rows(reinterpret_cast<const unsigned char*>(all.data()), row_length, rows);
            EXPECT_EQ(s(in_place), s(zlib_compress_png(pieces))) << row_length << "x" << rows;
        }
    }
    // With zero rows there is nothing to read, so a null pointer is accepted.
    EXPECT_TRUE(zlib_compress_png_rows(nullptr, 10, 0).empty());
}

TEST(inflate, reads_zlib_streams_of_every_level_and_byte_by_byte) {
    for (auto& in : sample_inputs()) {
        for (int level = 0; level <= 9; level += 3) {
            // Level 0 gives stored blocks whatever the strategy. At the other levels Z_FIXED
            // forces the fixed codes and Z_HUFFMAN_ONLY leaves out matches, so the different block
            // forms are read.
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
                std::string z = zlib_deflate_with(in, level, strategy, 15);
                inflater inf;
                EXPECT_EQ(s(inf.inflate(t(z))), in) << "level " << level;
                EXPECT_TRUE(inf.finished());
            }
        }
        if (in.size() > 5000) continue;
        std::string z = zlib_deflate_with(in, 6, Z_DEFAULT_STRATEGY, 15);
        inflater one;
        std::string got;
        // One byte per call means that codes, extra bits and block headers get split between
        // calls, so the inflater must keep its place down to the bit. Samples over 5000 bytes are
        // skipped above to limit the number of calls.
        for (char c : z) got += s(one.inflate(str(&c, 1)));
        EXPECT_EQ(got, in);
    }
}

TEST(inflate, raw_messages_share_the_window) {
    std::string m1 = "hello hello hello world", m2 = "hello world again hello";
    // one raw stream, cut at a sync flush, as permessage-deflate sends it
    z_stream zs{};
    // The same z_stream compresses both messages, so the second can refer back to "hello world" in
    // the first.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string parts[2];
    std::string msgs[2] = {m1, m2};
    for (int i = 0; i < 2; i++) {
        std::string buf(1024, '\0');
        zs.next_in = (Bytef*)msgs[i].data();
        zs.avail_in = uInt(msgs[i].size());
        zs.next_out = (Bytef*)buf.data();
        zs.avail_out = uInt(buf.size());
        deflate(&zs, Z_SYNC_FLUSH);
        buf.resize(buf.size() - zs.avail_out);
        parts[i] = buf.substr(0, buf.size() - 4);   // the sender drops 00 00 FF FF
    }
    deflateEnd(&zs);
    inflater inf;
    for (int i = 0; i < 2; i++) {
        // Called before each message, reset_raw readies the inflater for raw blocks but has to
        // keep the bytes already produced, as matches in the second message may point at them. The
        // four dropped bytes are put back before inflating.
        inf.reset_raw();
        EXPECT_EQ(s(inf.inflate(t(parts[i] + std::string("\x00\x00\xff\xff", 4)))), msgs[i]);
    }
}

TEST(inflate, headers) {
    // A header is valid when a * 256 + b divides by 31, which 0x789D does not. The other bad ones
    // pass that sum and fail on one field: 0x77 names method 7 instead of 8, 0x88 asks for a
    // window above 32 KB, and 0xBB sets the preset dictionary bit.
    struct { unsigned char a, b; bool ok; } cases[] = {
        {0x78, 0x9C, true}, {0x78, 0x01, true}, {0x78, 0xDA, true},
        {0x78, 0x9D, false}, {0x77, 0x09, false}, {0x88, 0x1C, false}, {0x78, 0xBB, false},
    };
    for (auto& c : cases) {
        inflater inf;
        // header, then a final stored block holding "hi"
        std::string z{char(c.a), char(c.b), '\x01', '\x02', '\x00', '\xfd', '\xff', 'h', 'i'};
        // The stream has no checksum after "hi", so the output must be handed over without waiting
        // for the trailer.
        str out = inf.inflate(t(z));
        EXPECT_EQ(s(out) == "hi", c.ok) << int(c.a) << "," << int(c.b);
        EXPECT_EQ(inf.failed(), !c.ok);
    }
}

// A stored block carries its length and the complement of it, low byte first: 05 00 goes with FA
// FF. The bad stream has 00 00 there and must give no output at all.
TEST(inflate, stored_block_lengths_and_failure_stays) {
    inflater good;
    EXPECT_EQ(s(good.inflate(t(std::string("\x78\x9c\x01\x05\x00\xfa\xff" "abcde", 12)))), "abcde");
    inflater bad;
    EXPECT_TRUE(bad.inflate(t(std::string("\x78\x9c\x01\x05\x00\x00\x00" "abcde", 12))).empty());
    EXPECT_TRUE(bad.failed());
    // after an error nothing more comes out until a reset
    EXPECT_TRUE(bad.inflate(t(std::string("\x01\x02\x00\xfd\xff" "hi", 7))).empty());
    // reset expects a zlib header again, so this input starts with 78 9C, unlike the bare block
    // refused before it.
    bad.reset();
    EXPECT_EQ(s(bad.inflate(t(std::string("\x78\x9c\x01\x02\x00\xfd\xff" "hi", 9)))), "hi");
}

TEST(inflate, output_limit_stops_a_bomb) {
    std::string bomb = zlib_deflate_with(std::string(10000000, '\0'), 9, Z_DEFAULT_STRATEGY, 15);
    inflater inf;
    inf.set_output_limit(1000000);
    // Going over the limit yields an empty result and the failed state, not the first million
    // bytes.
    EXPECT_TRUE(inf.inflate(t(bomb)).empty());
    EXPECT_TRUE(inf.failed());
    std::vector<str> parts;
    // zlib_deflate decompresses: it takes a zlib stream and appends the output to parts. Its limit
    // holds for the sum of the parts.
    zlib_deflate(t(bomb), parts, 1000000);
    size_t total = 0;
    for (auto& p : parts) total += size_t(p.length());
    EXPECT_LE(total, 1000000u);
}

TEST(inflate, zlib_deflate_cuts_input_in_300_byte_pieces) {
    std::vector<str> parts;
    zlib_deflate(str(), parts);
    EXPECT_TRUE(parts.empty());
    std::mt19937 rng(3);
    std::string data(400, '\0');
    for (auto& c : data) c = char(rng());
    std::string z = zlib_deflate_with(data, 0, Z_DEFAULT_STRATEGY, 15);
    ASSERT_GT(z.size(), 300u);
    // Random data at level 0 is stored as is after 2 header and 5 block bytes. Of the 301 bytes
    // kept, the first piece of 300 yields 293 data bytes and the second yields 1, hence two parts.
    z.resize(301);
    zlib_deflate(t(z), parts);
    ASSERT_EQ(parts.size(), 2u);
    std::string joined = s(parts[0]) + s(parts[1]);
    EXPECT_EQ(joined, data.substr(0, joined.size()));
}

// The flush form never sets the final flag, so after all its data the inflater is neither finished
// nor failed.
TEST(inflate, our_flush_form_leaves_it_waiting_for_a_block) {
    inflater inf;
    std::string in = "some text some text some text";
    EXPECT_EQ(s(inf.inflate(zlib_compress_flush(t(in)))), in);
    EXPECT_FALSE(inf.finished());
    EXPECT_FALSE(inf.failed());
}

namespace {

// A raw message that stops inside a block of its own Huffman codes (a client
// that never closed its block, or data that failed there) leaves the next
// message a clean start: it decodes, and the dropped block's tables are freed
// (the sanitizer build's leak check sees them otherwise).
TEST(inflate, a_message_cut_inside_a_dynamic_block_leaves_a_clean_start) {
    std::string text;
    for (int i = 0; i < 400; i++) text += "extension " + std::to_string(i * 7919 % 1000) + " registered; ";
    std::string dynamic = zlib_deflate_with(text, 9, Z_DEFAULT_STRATEGY, -15);
    // Bits 1 and 2 of the first byte hold the block type, and 2 means dynamic codes. The cuts
    // below only test the intended case if zlib chose that type, so the test stops here otherwise.
    ASSERT_EQ((uint8_t(dynamic[0]) >> 1) & 3, 2) << "zlib chose no dynamic block";
    str fixed = zlib_compress_flush(t("hello again"));
    std::string fixed_raw = s(fixed).substr(2);   // the zlib header off: raw blocks, 00 00 FF FF at the end
    struct row {
        const char* name;
        std::string first;
    } rows[] = {{"cut inside the block", dynamic.substr(0, dynamic.size() / 2)},
                {"broken inside the block", dynamic.substr(0, dynamic.size() / 2) + std::string(64, '\xff')}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        inflater inf;
        inf.reset_raw();
        (void)inf.inflate(t(r.first));
        EXPECT_FALSE(inf.finished());
        // This reset has to drop the half-read block and, in the second row, whatever state the
        // 0xFF bytes left behind. The next message uses fixed codes, so it needs nothing from the
        // dropped tables.
        inf.reset_raw();
        EXPECT_EQ(s(inf.inflate(t(fixed_raw))), "hello again");
        EXPECT_FALSE(inf.failed());
    }
}

}  // namespace

}  // namespace deflate_test
