#include "core/str.h"
#include "core/tlv.h"
#include "media/codec_registry.h"
#include "sip/call_ports.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace codec_registry_test {

namespace {

class codec_registry_test : public ::testing::Test {
protected:
    void SetUp() override {
        codec_registry_reset();
        codec_registry_init();
    }
};

TEST_F(codec_registry_test, names_of_ids) {
    struct {
        int codec;
        const char* name;
    } cases[] = {{1, "telephone-event/8000"}, {5, "PCMU/8000"}, {11, "opus/48000"}, {18, "L16B/8000"},
                 {0, ""},                     {19, ""},         {-1, ""}};
    for (const auto& c : cases) EXPECT_EQ(codec_name(c.codec), str(c.name)) << c.codec;
}

TEST_F(codec_registry_test, ids_of_names_and_numbers) {
    struct {
        const char* text;
        int codec;
    } cases[] = {
        {"PCMU", 5},     {"pcmu", 5},   {"PcMu", 5}, {"ulaw", 5},   {"0", 5},         {" 0\t", 5},
        {"g729a", 10},   {"G729", 10},  {"G729A", 10}, {"opus", 11}, {"97", 11},      {"G726-32", 8},
        {"96", 8},       {"g726", 0},   {"L16", 16}, {"cn", 13},    {"telephone-event", 2},
        {"ilbc", 0},     {"2", -1},     {"-1", -1},  {"10", -1},    {"alaw", 6},      {"l16b", 18},
    };
    for (const auto& c : cases) EXPECT_EQ(codec_from_name(str(c.text)), c.codec) << c.text;
}

TEST_F(codec_registry_test, default_payload_types) {
    EXPECT_EQ(default_payload_type(5), 0);
    EXPECT_EQ(default_payload_type(12), 13);
    EXPECT_EQ(default_payload_type(15), 107);
    EXPECT_EQ(default_payload_type(16), -1);
    EXPECT_EQ(default_payload_codec(97), 11);
    EXPECT_EQ(default_payload_codec(100), -1);
}

TEST_F(codec_registry_test, registering_again_or_with_channels_keeps_the_id) {
    EXPECT_EQ(codec_register(str("OPUS/48000/2")), 11);
    EXPECT_EQ(codec_register(str("G729a/8000")), 10);
    EXPECT_EQ(codec_name(11), str("opus/48000"));
}

// A name is known whatever the case of its letters: every ASCII byte in a
// name, and names beyond ASCII, which fold as the general lower-casing does.
TEST_F(codec_registry_test, names_fold_their_case_for_any_bytes) {
    for (int b = 1; b < 128; b++) {
        // A small letter names the same codec as its capital, met before.
        if (b == '/' || b == '\r' || b == '\n' || (b >= 'a' && b <= 'z')) continue;
        char mixed[] = {'X', 'q', char(b), 'Z', '/', '8', '0', '0', '0'};
        str name(mixed, int(sizeof mixed));
        int id = codec_register(name);
        ASSERT_GT(id, 0) << b;
        EXPECT_EQ(codec_register(name.to_lower()), id) << b;
        EXPECT_EQ(codec_register(name.to_upper()), id) << b;
        EXPECT_EQ(codec_name(id), name) << b;
    }
    struct {
        const char* first;
        const char* again;
    } cases[] = {
        {"PCMU/8000", "pcmu/8000"},
        {"pcma/8000", "PcMa/8000"},
        {"\xC3\x89" "CHO/8000", "\xC3\xA9" "cho/8000"},
        {"\xC3\xA9" "cho/16000", "\xC3\x89" "CHO/16000"},
        {"Opus/48000/2", "OPUS/48000"},
    };
    for (const auto& c : cases) {
        int id = codec_register(str(c.first));
        ASSERT_GT(id, 0) << c.first;
        EXPECT_EQ(codec_register(str(c.again)), id) << c.first;
        EXPECT_EQ(codec_register(str(c.first).to_lower()), id) << c.first;
    }
}

TEST_F(codec_registry_test, preference_texts) {
    struct {
        const char* text;
        std::vector<int> codecs;
    } cases[] = {
        // The named codecs in their order, each once, then every other voice
        // codec the engine codes in the default preference's order (PCMU,
        // PCMA, Opus, G.722, G.729, then GSM and G.726-32), then the telephone
        // events; the linear formats are named only.
        {"ulaw g729 opus", {5, 10, 11, 6, 9, 7, 8, 1, 4}},
        {"opus", {11, 5, 6, 9, 10, 7, 8, 1, 4}},
        {"PCMA", {6, 5, 11, 9, 10, 7, 8, 1, 4}},
        {"9", {9, 5, 6, 11, 10, 7, 8, 1, 4}},
        {"0 8 opus 9 18", {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"", {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"ilbc", {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"  ulaw  alaw \r\n", {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"telephone-event", {2, 5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"ulaw ulaw", {5, 6, 11, 9, 10, 7, 8, 1, 4}},
        {"l16 g726-32", {16, 8, 5, 6, 11, 9, 10, 7, 1, 4}},
    };
    for (const auto& c : cases) {
        codec_preference_parse(str(c.text));
        EXPECT_EQ(default_codec_preference(), c.codecs) << c.text;
    }
    codec_preference_parse(str(""));
}

str item(int type, int value) { return tlv_encode_int(type, value); }

TEST_F(codec_registry_test, payload_type_map_items_byte_for_byte) {
    payload_type_map map;
    map.add(0, 5);
    map.add(101, 1);
    map.preference = {5, 1};
    map.send_codec = 5;
    str expected = item(0, 0) + item(1, 5) + item(0, 101) + item(1, 1) + item(1, 1) + item(0, 101) + item(1, 5) +
                   item(0, 0) + item(28, 5) + item(28, 1) + item(10, 5);
    EXPECT_EQ(map.to_tlv(), expected);
    // The first item spelled out: type 0, length 1, "0".
    EXPECT_EQ(map.to_tlv().left(5), str("\0\0\0\1" "0", 5));
    EXPECT_EQ(payload_type_map().to_tlv(), item(10, -1));
}

// Values of every width and sign, and maps longer than a few codecs, give the
// items the general encoder makes, in the same order.
TEST_F(codec_registry_test, payload_type_map_items_match_the_encoder_for_any_values) {
    struct map_case {
        std::vector<std::pair<int, int>> added;
        std::vector<int> preference;
        int send_codec;
    };
    std::vector<map_case> cases = {
        {{}, {}, 0},
        {{{0, 0}}, {}, 9},
        {{{127, 2147483647}}, {-2147483647 - 1}, -2147483647 - 1},
        {{{96, 1000000000}, {97, -1}}, {-12345, 99999}, 1000000000},
        {{{8, 6}, {0, 5}, {101, 1}}, {5, 6, 1}, 6},
    };
    map_case many;
    for (int pt = 60; pt < 120; pt++) many.added.push_back({pt, pt * 1000 + 7});
    for (int i = 0; i < 40; i++) many.preference.push_back(-i * 100003);
    many.send_codec = 63007;
    cases.push_back(many);
    for (const map_case& c : cases) {
        payload_type_map map;
        for (const auto& [pt, codec] : c.added) map.add(pt, codec);
        map.preference = c.preference;
        map.send_codec = c.send_codec;
        str expected;
        for (const auto& [pt, codec] : map.receive_map) expected += item(0, pt) + item(1, codec);
        for (const auto& [codec, pt] : map.send_map) expected += item(1, codec) + item(0, pt);
        for (int codec : map.preference) expected += item(28, codec);
        expected += item(10, map.send_codec);
        EXPECT_EQ(map.to_tlv(), expected) << c.added.size() << " codecs";
    }
}

TEST_F(codec_registry_test, payload_type_map_keeps_the_last_type_of_a_codec) {
    payload_type_map map;
    map.add(96, 8);
    map.add(97, 8);
    EXPECT_EQ(map.codec_of(96), 8);
    EXPECT_EQ(map.codec_of(97), 8);
    EXPECT_EQ(map.payload_type_of(8), 97);
    EXPECT_EQ(map.codec_of(98), -1);
    EXPECT_EQ(map.payload_type_of(9), -1);
}

// The map of a leg's few payload types answers as an ordered tree would, for
// keys added in any order, repeated or beyond the first few.
TEST_F(codec_registry_test, the_small_map_reads_as_an_ordered_map) {
    std::vector<std::vector<std::pair<int, int>>> cases = {
        {},
        {{101, 1}, {0, 5}, {8, 6}},
        {{8, 6}, {8, 7}, {-3, 1}, {8, 9}},
        {{5, 1}, {4, 2}, {3, 3}, {2, 4}, {1, 5}, {9, 6}, {0, 7}},
    };
    for (const auto& added : cases) {
        small_int_map m;
        std::map<int, int> reference;
        for (const auto& [key, value] : added) {
            m[key] = value;
            reference[key] = value;
        }
        std::vector<std::pair<int, int>> got(m.begin(), m.end());
        std::vector<std::pair<int, int>> ordered(reference.begin(), reference.end());
        EXPECT_EQ(got, ordered) << added.size();
        EXPECT_EQ(m.size(), reference.size());
        for (int key = -4; key < 110; key++) {
            auto it = m.find(key);
            bool known = reference.count(key) > 0;
            ASSERT_EQ(it != m.end(), known) << key;
            if (known) {
                EXPECT_EQ(it->second, reference[key]) << key;
            }
        }
        small_int_map copy = m;
        EXPECT_TRUE(copy == m);
        copy[1000] = 1;
        EXPECT_FALSE(copy == m);
    }
    EXPECT_TRUE((small_int_map{{2, 1}, {1, 2}}) == (small_int_map{{1, 2}, {2, 1}}));
}

// Offers full of made-up names must not grow the registry without end; the
// names known before the bound keep their ids.
TEST_F(codec_registry_test, names_a_peer_makes_up_are_kept_only_up_to_a_bound) {
    int first = codec_register(str("x-first/8000"));
    EXPECT_EQ(first, 19);
    int last = first;
    // Twice the bound at most, so that a registry without one fails here instead of running on.
    for (int i = 0; last > 0 && i < 2 * int(codec_registry_most); i++)
        last = codec_register(str(("x-made-up-" + std::to_string(i) + "/8000").c_str()));
    EXPECT_EQ(last, -1);
    EXPECT_EQ(codec_name(int(codec_registry_most)), str(("x-made-up-" + std::to_string(codec_registry_most - 20) +
                                                          "/8000").c_str()));
    EXPECT_EQ(codec_name(int(codec_registry_most) + 1), str());
    EXPECT_EQ(codec_register(str("another/8000")), -1);
    EXPECT_EQ(codec_register(str("X-FIRST/8000")), first);
    EXPECT_EQ(codec_register(str("PCMA/8000")), 6);
    EXPECT_EQ(codec_from_name(str("opus")), 11);
}

}  // namespace

}  // namespace codec_registry_test
