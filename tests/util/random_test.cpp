/*
 * Checks the ChaCha20 block functions, the random generator with its derived draws, and the
 * version 4 UUID formatter. The cipher is held against a published vector, against the openssl
 * tool and against its own block-by-block calls. Real draws are judged by loose statistics and by
 * being distinct across reseeding, threads and a fork, while the derived functions also run on
 * scripted draws so that exact results can be stated. The script and its position are globals, so
 * a scripted object must stay alive while its draws are wanted.
 */
#include "util/random.h"
#include "core/str.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace random_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Reads the words in little-endian byte order, as ChaCha20 defines its key and nonce: "00010203"
// becomes 0x03020100. The hex text must hold at least 4 * count bytes, because the loop does not
// check the decoded length.
void load_words(const char* hex, uint32_t* words, int count) {
    str bytes = hex_decode(str(hex));
    for (int i = 0; i < count; i++) {
        const unsigned char* p = bytes.udata() + 4 * i;
        words[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
}

// Returns what the command printed, without trailing line ends. A failed popen gives an empty
// string and the exit status is dropped, so the caller has to check the length of the output.
std::string run(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(chacha20, rfc8439_block_vector) {
    // RFC 8439, 2.3.2.
    uint32_t key[8], nonce[3];
    load_words("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", key, 8);
    load_words("000000090000004a00000000", nonce, 3);
    unsigned char out[64];
    chacha20_block(key, 1, nonce, out);
    EXPECT_EQ(s(hex_encode(str(out, 64), false)),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

// OpenSSL's ChaCha20 as a second implementation: key stream of a key drawn at
// random, several consecutive blocks.
TEST(chacha20, matches_openssl_key_stream) {
    str key_bytes = random_bytes_string(32);
    std::string key_hex = s(hex_encode(key_bytes, false));
    // Encrypting zero bytes yields the bare key stream. The first four bytes of the 16-byte -iv
    // are the block counter in little-endian order, here 5, and the other twelve are the nonce.
    // 256 bytes are four blocks, hence 512 hex digits and counters 5 to 8 below.
    std::string stream = run("head -c 256 /dev/zero | openssl enc -chacha20 -K " + key_hex +
                             " -iv 05000000000000000000000000000000 | od -An -v -tx1 | tr -d ' \\n'");
    ASSERT_EQ(stream.size(), 512u);
    uint32_t key[8];
    load_words(key_hex.c_str(), key, 8);
    const uint32_t nonce[3] = {0, 0, 0};
    std::string ours;
    for (uint32_t counter = 5; counter < 9; counter++) {
        unsigned char out[64];
        chacha20_block(key, counter, nonce, out);
        ours += s(hex_encode(str(out, 64), false));
    }
    EXPECT_EQ(ours, stream);
}

// The generator refills several blocks at a time: every count and a counter
// about to wrap give the bytes of block-by-block calls.
TEST(chacha20, blocks_at_once_match_block_by_block) {
    uint32_t key[8], nonce[3] = {0x01020304, 0xa0b0c0d0, 7};
    load_words("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", key, 8);
    // From 0xfffffffa six blocks fit before the counter wraps, so counts of 7 and more use counter
    // 0 for the seventh block.
    for (uint32_t first : {0u, 1u, 0xfffffffau}) {
        for (int count = 1; count <= 20; count++) {
            std::vector<unsigned char> together(size_t(64 * count)), alone(size_t(64 * count));
            chacha20_blocks(key, first, nonce, together.data(), count);
            for (int b = 0; b < count; b++) chacha20_block(key, first + uint32_t(b), nonce, alone.data() + 64 * b);
            EXPECT_EQ(together, alone) << "counter " << first << ", " << count << " blocks";
        }
    }
}

TEST(random, values_are_31_bit_and_vary) {
    seed_random_generator();
    std::set<int> seen;
    int high = 0, odd = 0;
    const int draws = 4000;
    for (int i = 0; i < draws; i++) {
        int v = random_int();
        ASSERT_GE(v, 0);
        seen.insert(v);
        if (v & 0x40000000) high++;
        if (v & 1) odd++;
    }
    // Collisions among 4000 values of 31 bits are all but impossible; the top
    // and bottom bits are each set about half the time.
    EXPECT_GE(seen.size(), size_t(draws - 2));
    // 2000 of the 4000 draws are expected to have the bit set, with a standard deviation near 32.
    // Limits of 1000 and 3000 therefore catch a stuck bit without failing by chance.
    EXPECT_GT(high, draws / 4);
    EXPECT_LT(high, 3 * draws / 4);
    EXPECT_GT(odd, draws / 4);
    EXPECT_LT(odd, 3 * draws / 4);
}

TEST(random, reseeding_changes_the_sequence) {
    seed_random_generator();
    str a = random_bytes_string(16);
    seed_random_generator();
    str b = random_bytes_string(16);
    EXPECT_NE(s(a), s(b));
}

TEST(random, both_threads_may_draw) {
    std::vector<int> first(20000), second(20000);
    std::thread t([&] {
        for (int& v : second) v = random_int();
    });
    // Both threads draw at the same time. Among 40000 fair 31-bit values fewer than one repeat is
    // expected, so the allowance of 10 is generous.
    for (int& v : first) v = random_int();
    t.join();
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    // Shared state handed out twice would show as many repeated values.
    EXPECT_GE(all.size(), size_t(40000 - 10));
}

TEST(random, forked_child_does_not_repeat_the_parent) {
    random_int();   // the generator is seeded and has buffered output
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        str v = random_bytes_string(16);
        ssize_t w = write(fds[1], v.data(), 16);
        // _exit leaves the child without running exit handlers or flushing stdio buffers copied
        // from the parent, and keeps it from going on with the remaining tests.
        _exit(w == 16 ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies before writing makes the read below
    // end at once instead of blocking.
    close(fds[1]);
    char child[16];
    ASSERT_EQ(read(fds[0], child, 16), 16);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    str mine = random_bytes_string(16);
    EXPECT_NE(std::string(child, 16), s(mine));
}

// Scripted draws for the derived functions.
std::vector<int> script;
size_t script_pos = 0;
// Starts over at the end of the script, which must not be empty. The position itself keeps
// growing, so script_pos tells how many draws a call used.
int scripted_draw() { return script[script_pos++ % script.size()]; }

// Installs the script as the generator's source for one scope and removes it at the end, so that
// later tests get real draws again.
struct scripted {
    explicit scripted(std::vector<int> values) {
        script = std::move(values);
        script_pos = 0;
        random_set_test_source(scripted_draw);
    }
    ~scripted() { random_set_test_source(nullptr); }
};

TEST(random, range_uses_one_draw_up_to_32767) {
    // The upper bound is exclusive: 5 to 6 has one possible value, and 0x7FFFFFFF % 1 = 0 gives 5.
    // For 10 to 20 the draw 12345 gives 10 + 5 = 15.
    scripted src({0x7FFFFFFF, 12345, 3});
    EXPECT_EQ(random_in_range(5, 6), 5);
    EXPECT_EQ(random_in_range(10, 20), 10 + 12345 % 10);
    EXPECT_EQ(random_in_range(0, 32767), 3 % 32767);
    EXPECT_EQ(script_pos, 3u);
    EXPECT_EQ(random_in_range(7, 7), 7);
    EXPECT_EQ(script_pos, 3u);   // an empty range draws nothing
}

TEST(random, wide_range_joins_three_draws) {
    // bits 30-31 from the low 2 bits of the first draw, 15-29 and 0-14 from the
    // low 15 bits of the next two.
    scripted src({0x7FFFFFFE, 0x12345, 0x7ABCD});
    // 0x7FFFFFFE & 3 is 2, 0x12345 & 0x7FFF is 0x2345, and 0x7ABCD & 0x7FFF is 0x2BCD.
    uint32_t r = (2u << 30) | (0x2345u << 15) | 0x2BCDu;
    EXPECT_EQ(random_in_range(0, 40000), int(r % 40000u));
    EXPECT_EQ(script_pos, 3u);
    script_pos = 0;
    // The upper bound does not fit a signed int, so the result is compared as unsigned.
    EXPECT_EQ(unsigned(random_in_range(100, 0xFFFFFFFFu)), 100u + r % (0xFFFFFFFFu - 100u));
}

TEST(random, strings_from_draws) {
    {
        scripted src({0, 35, 36, 0x10023, 0x7FFF0000 + 10});
        // low 16 bits modulo 36: 0, 35, 0, 0x23 = 35, 10
        EXPECT_EQ(s(random_base36_string(5)), "0z0za");
    }
    {
        // Each draw is taken modulo the alphabet's length: 5 % 3 = 2 picks "c" again.
        scripted src({0, 1, 2, 5});
        EXPECT_EQ(s(random_string_from_alphabet(4, str("abc"))), "abcc");
    }
    {
        // Each byte is the low 8 bits of one draw. The expected string needs its length because it
        // holds a zero byte.
        scripted src({0x1FF, 0x7FFFFF00, 0x41});
        EXPECT_EQ(s(random_bytes_string(3)), std::string("\xff\x00\x41", 3));
    }
    // A zero or negative length and an empty alphabet give an empty string; the alphabet's length
    // could not serve as a divisor there.
    EXPECT_EQ(random_base36_string(0).length(), 0);
    EXPECT_EQ(random_string_from_alphabet(5, str()).length(), 0);
    EXPECT_EQ(random_bytes_string(-1).length(), 0);
}

TEST(random, generated_strings_stay_in_their_alphabet) {
    std::string b36 = s(random_base36_string(2000));
    ASSERT_EQ(b36.size(), 2000u);
    EXPECT_EQ(b36.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    std::string picked = s(random_string_from_alphabet(500, str("xyz")));
    EXPECT_EQ(picked.find_first_not_of("xyz"), std::string::npos);
    for (int i = 0; i < 1000; i++) {
        int v = random_in_range(3, 10);
        ASSERT_GE(v, 3);
        ASSERT_LT(v, 10);
    }
}

TEST(uuid, version_4_text) {
    // Only the version digit and the top two bits of the ninth byte are overwritten: in the third
    // case cdef becomes 4def, and fedc becomes (0xfedc & 0x3fff) | 0x8000 = bedc.
    struct case_ {
        std::string bytes;
        const char* text;
    } cases[] = {
        {std::string(16, '\0'), "00000000-0000-4000-8000-000000000000"},
        {std::string(16, '\xff'), "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {"\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10",
         "01234567-89ab-4def-bedc-ba9876543210"},
        // short inputs: a lone byte reads as its value, a missing pair as 0
        {"\x12\x34\x56", "12340056-0000-4000-8000-000000000000"},
        {"", "00000000-0000-4000-8000-000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(format_uuid_v4(str(c.bytes.data(), int(c.bytes.size())))), c.text) << c.text;

    // 32 digits and four hyphens make 36 characters. Index 14 is the version digit; index 19
    // carries the two variant bits, which leaves 8, 9, a or b.
    std::string u = s(format_uuid_v4(random_bytes_string(16)));
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
}

// Each call takes up to two bytes off the front of its argument, applies the mask and then sets
// the given bits. The lone 0xef gives (0xef & 0x0F) | 0x4000 = 400f, and with nothing left only
// the set bits remain.
TEST(uuid, hex_group_consumes_two_bytes) {
    str bytes("\xab\xcd\xef", 3);
    EXPECT_EQ(s(uuid_hex_group(bytes, 0xFFFF, 0)), "abcd");
    EXPECT_EQ(bytes.length(), 1);
    EXPECT_EQ(s(uuid_hex_group(bytes, 0x0F, 0x4000)), "400f");
    EXPECT_EQ(bytes.length(), 0);
    EXPECT_EQ(s(uuid_hex_group(bytes, 0xFFFF, 0x8000)), "8000");
}

}  // namespace

}  // namespace random_test
