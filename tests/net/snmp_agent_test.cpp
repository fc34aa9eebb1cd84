/*
 * Calls snmp_answer directly with hand-built SNMP packets and a sender address, and decodes the
 * returned bytes to check what the agent says. Requests are nested from the inside out,
 * identifiers within bindings within the PDU, and replies are peeled in the opposite direction by
 * removing one element at a time from the front. The fixture clears the settings and installs
 * fixed call totals and loads before each test, then withdraws them, so a test may change settings
 * freely. An empty answer means the request was refused, while a refused object shows up as an
 * error status inside a reply.
 */
#include "net/snmp_agent.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net_test_util.h"
#include "storage/table.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace snmp_agent_test {

using net_test::raw;
using net_test::text;

namespace {

// The length takes its shortest form: one byte below 128, 0x81 and one byte below 256, otherwise
// 0x82 and two bytes. Content of 300 bytes gets 0x82 0x01 0x2c. Two length bytes limit the content
// to 65535 bytes.
str ber(int tag, const str& content) {
    int n = content.length();
    str length = n < 128 ? str(char(n)) : n < 256 ? str(char(0x81), char(n)) : str(char(0x82), char(n >> 8), char(n));
    return str(char(tag)) + length + content;
}

// Needs at least two arcs, since the first two are merged, and no empty one, on which std::stoul
// throws.
str oid(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    size_t pos = 0;
    while (pos <= dotted.size()) {
        size_t dot = dotted.find('.', pos);
        if (dot == std::string::npos) dot = dotted.size();
        arcs.push_back(std::stoul(dotted.substr(pos, dot - pos)));
        pos = dot + 1;
    }
    str content;
    // Writes an arc in base 128, highest group first, with the top bit set on all bytes but the
    // last. The groups come out lowest first, so they are collected in b and emitted backwards:
    // 32473 becomes 0x81 0xfd 0x59. The do loop gives arc 0 its one byte, and ten groups are
    // enough for 64 bits.
    auto put = [&](unsigned long v) {
        char b[10];
        int n = 0;
        do {
            b[n++] = char(v & 0x7f);
            v >>= 7;
        } while (v);
        while (n > 1) content += char(b[--n] | 0x80);
        content += b[0];
    };
    // The first two arcs share one number: 1.3 is sent as 43.
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); i++) put(arcs[i]);
    return ber(6, content);
}

// Each identifier is paired with a NULL value (5, 0), as a question carries no values. Version 0
// on the wire is SNMPv1.
str request(int version, const std::string& community, int pdu, const std::vector<std::string>& oids) {
    str bindings;
    for (const auto& o : oids) bindings += ber(0x30, oid(o) + str(char(5), char(0)));
    // Request id 0x1234, then error-status and error-index, both zero in a request. The id is
    // fixed so that a test can look for it in the reply.
    str body = ber(2, str(char(0x12), char(0x34))) + ber(2, str(char(0))) + ber(2, str(char(0))) + ber(0x30, bindings);
    return ber(0x30, ber(2, str(char(version))) + ber(4, str(community.c_str())) + ber(pdu, body));
}

struct element {
    int tag = 0;
    str content;
};

// Cuts the first element off the front of s, so repeated calls step through the siblings. Fewer
// than two bytes left gives false, which is what ends the binding loop in parse.
bool take(str& s, element& e) {
    if (s.length() < 2) return false;
    e.tag = s.at(0);
    int n = s.at(1), p = 2;
    // In the long form the low seven bits count the length bytes that follow: 0x82 0x01 0x2c means
    // 300 bytes of content after a header of four.
    if (n & 0x80) {
        int k = n & 0x7f;
        n = 0;
        for (int i = 0; i < k; i++) n = n << 8 | s.at(2 + i);
        p += k;
    }
    // The content must be copied out before s is replaced by its remainder.
    e.content = s.substr(p, n);
    s = s.substr(p + n);
    return true;
}

// Reverses the encoding of oid, without the tag and length: bits gather in v until a byte with a
// clear top bit ends the arc.
std::string oid_text(const str& content) {
    std::string out;
    unsigned long v = 0;
    bool first = true;
    for (int i = 0; i < content.length(); i++) {
        v = v << 7 | (content.at(i) & 0x7f);
        if (content.at(i) & 0x80) continue;
        if (first) {
            // Undoes the merging of the first two arcs, 43 giving 1.3. The split holds while the
            // second arc is below 40.
            out = std::to_string(v / 40) + "." + std::to_string(v % 40);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

// The defaults of -1 keep a missing reply from passing for one with status 0 or index 0.
struct reply {
    bool present = false;
    str community;
    str request_id;
    int status = -1;
    int index = -1;
    std::vector<std::pair<std::string, element>> bindings;
};

// The elements must be taken in wire order, because each take only sees the front of what is left.
// An empty answer returns with present still false.
reply parse(const str& bytes) {
    reply r;
    if (bytes.empty()) return r;
    str s = bytes;
    element outer, version, community, pdu, id, status, index, list;
    take(s, outer);
    str inner = outer.content;
    take(inner, version);
    take(inner, community);
    take(inner, pdu);
    // 0xA2 is the GetResponse PDU, the expected answer to both Get and GetNext.
    EXPECT_EQ(pdu.tag, 0xA2);
    str p = pdu.content;
    take(p, id);
    take(p, status);
    take(p, index);
    take(p, list);
    r.present = true;
    r.community = community.content;
    r.request_id = id.content;
    // One byte is enough here and below: the statuses and positions the tests compare are all
    // under 128.
    r.status = status.content.at(0);
    r.index = index.content.at(0);
    str b = list.content;
    element binding;
    while (take(b, binding)) {
        element name, value;
        str c = binding.content;
        take(c, name);
        take(c, value);
        r.bindings.push_back({oid_text(name.content), value});
    }
    return r;
}

// Starts from -1 when the top bit of the first byte is set, so short negative values are
// sign-extended: ff 38 gives -200. The shift is done unsigned because v may be negative. The
// content must not be empty.
int integer_of(const element& e) {
    int v = (e.content.at(0) & 0x80) ? -1 : 0;
    for (int i = 0; i < e.content.length(); i++) v = int(unsigned(v) << 8 | e.content.at(i));
    return v;
}

// Read by the provider at each call, so a test can change it between two requests. SetUp does not
// reset it; a test that depends on the value sets it first.
int64_t totals_value = 0;

class snmp_agent_test : public ::testing::Test {
protected:
    void SetUp() override {
        settings_clear();
        settings_store_value(setting_ip_snmp_community, str("c0mmunity"));
        // The leading space and the line end check that white space around the entries does no
        // harm. The first entry admits the manager address below.
        settings_store_value(setting_snmp_trusted_ip, str(" 127.0.0.1 10.0.0.0/8\r\n"));
        settings_store_value(setting_sys_name, str("pbx.example"));
        snmp_call_totals.provide([](int64_t& a, int64_t& c, int64_t& s) {
            a = totals_value;
            c = 7;
            // Larger than 32 bits on purpose: values_and_integer_encoding checks what remains of
            // it in item 21.
            s = 5000000000;
        });
        // The two loads differ so that the tests can tell which one an item reports: 12 in item
        // 23, 34 in item 6.
        snmp_latest_load.provide([](bool control) { return control ? 12 : 34; });
    }
    void TearDown() override {
        snmp_call_totals.provide(nullptr);
        snmp_latest_load.provide(nullptr);
        settings_clear();
    }
    const ip_port manager{raw("127.0.0.1"), 40000};
    // Version, community and sender are all acceptable here, so the outcome depends on the PDU
    // type and the identifiers alone.
    reply ask(int pdu, const std::vector<std::string>& oids) {
        return parse(snmp_answer(request(0, "c0mmunity", pdu, oids), manager));
    }
};

// Prefix of the numbered items, and also the value the agent gives for 1.3.6.1.2.1.1.2.
const std::string ent = "1.3.6.1.4.1.32473.1";

}  // namespace

TEST_F(snmp_agent_test, get_answers_in_request_order) {
    // The identifiers are deliberately out of numeric order, and the last has no trailing .0, yet
    // is answered under the same position.
    reply r = ask(0xA0, {"1.3.6.1.2.1.1.5.0", ent + ".16", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2"});
    ASSERT_TRUE(r.present);
    EXPECT_EQ(text(r.community), "c0mmunity");
    EXPECT_EQ(text(r.request_id), "\x12\x34");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.index, 0);
    ASSERT_EQ(r.bindings.size(), 4u);
    EXPECT_EQ(r.bindings[0].first, "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(text(r.bindings[0].second.content), "pbx.example");
    EXPECT_EQ(r.bindings[1].first, ent + ".16");
    EXPECT_EQ(r.bindings[1].second.tag, 2);
    EXPECT_EQ(text(r.bindings[2].second.content), "Quilm PBX");
    EXPECT_EQ(r.bindings[3].second.tag, 6);
    EXPECT_EQ(oid_text(r.bindings[3].second.content), ent);
}

// error-index counts the bindings from 1, and the reply carries the request's
// bindings (RFC 1157), so that the manager names the failed object.
TEST_F(snmp_agent_test, unknown_identifier_is_named_by_its_position) {
    struct {
        std::vector<std::string> oids;
        int index;
    } cases[] = {
        {{"1.3.6.1.2.1.1.3.0"}, 1},
        {{"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"}, 2},
        {{"1.3.6.1.2.1.1.1.0", ent + ".24"}, 2},
        {{ent + ".14.99"}, 1},   // no such trunk
        {{ent}, 1},
    };
    for (const auto& c : cases) {
        reply r = ask(0xA0, c.oids);
        ASSERT_TRUE(r.present);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.index, c.index);
        ASSERT_EQ(r.bindings.size(), c.oids.size());
        EXPECT_EQ(r.bindings[c.index - 1].first, c.oids[c.index - 1]);
        // The failed binding comes back with the NULL it was sent with.
        EXPECT_EQ(r.bindings[c.index - 1].second.tag, 5);
    }
}

// GetNext answers the smallest answered identifier above the one asked, so a
// walker always moves on, and the walk visits the items in order.
TEST_F(snmp_agent_test, get_next_walks_the_enterprise_items) {
    // The cases cover a prefix, a whole item, and identifiers between two items: .5.0 lies above
    // .5 and below .6. From .13 the next is .16, since .14 and .15 need a trunk number, and .20
    // and .22 are stepped over too.
    struct {
        std::string asked;
        std::string next;
    } cases[] = {
        {ent, ent + ".1"},
        {"1.3.6.1.4.1.32473", ent + ".1"},
        {ent + ".5", ent + ".6"},
        {ent + ".5.0", ent + ".6"},
        {ent + ".13", ent + ".16"},
        {ent + ".14.3", ent + ".16"},
        {ent + ".19", ent + ".21"},
        {ent + ".21", ent + ".23"},
        {ent + ".0.7", ent + ".1"},
    };
    for (const auto& c : cases) {
        reply r = ask(0xA1, {c.asked});
        ASSERT_EQ(r.bindings.size(), 1u) << c.asked;
        EXPECT_EQ(r.bindings[0].first, c.next) << c.asked;
    }
    std::vector<std::string> visited;
    std::string at = ent;
    // The limit makes an agent that never advances fail the comparison below instead of looping
    // forever; the full walk takes 19 steps.
    for (int step = 0; step < 40; step++) {
        reply r = ask(0xA1, {at});
        if (r.status != 0) break;
        at = r.bindings[0].first;
        visited.push_back(at.substr(ent.size() + 1));
    }
    std::string walk;
    for (const auto& v : visited) walk += v + " ";
    EXPECT_EQ(walk, "1 2 3 4 5 6 7 8 9 10 11 12 13 16 17 18 19 21 23 ");
    // Nothing follows .23, and the system description has no successor either, although it sorts
    // before the enterprise items.
    for (const std::string& last : std::vector<std::string>{ent + ".23", ent + ".23.1", ent + ".24", "1.3.6.1.2.1.1.1.0"}) {
        reply r = ask(0xA1, {last});
        EXPECT_EQ(r.status, 2) << last;
        EXPECT_EQ(r.index, 1) << last;
    }
}

TEST_F(snmp_agent_test, values_and_integer_encoding) {
    struct {
        int64_t total;
        // The shortest two's complement form is expected: 128 needs a leading zero byte, as 0x80
        // alone would read as -128. Only the low 32 bits are kept, so 4294967296 + 5 is sent as 5.
        // Strings with a zero byte carry an explicit length.
        std::string bytes;
    } cases[] = {{127, "\x7f"}, {128, std::string("\x00\x80", 2)}, {200, std::string("\x00\xc8", 2)},
                 {-200, "\xff\x38"}, {-1, "\xff"}, {-129, "\xff\x7f"}, {0, std::string("\x00", 1)},
                 {4294967296 + 5, "\x05"}};
    for (const auto& c : cases) {
        totals_value = c.total;
        reply r = ask(0xA0, {ent + ".4"});
        ASSERT_EQ(r.bindings.size(), 1u);
        EXPECT_EQ(text(r.bindings[0].second.content), c.bytes) << c.total;
    }
    // The reply is shorter than the request here: without item 20, item 9 moves up to the fourth
    // binding.
    reply r = ask(0xA0, {ent + ".6", ent + ".23", ent + ".21", ent + ".20", ent + ".9"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.bindings.size(), 4u);   // item 20 has no value and no binding
    EXPECT_EQ(integer_of(r.bindings[0].second), 34);
    EXPECT_EQ(integer_of(r.bindings[1].second), 12);
    // 5000000000 less 4294967296 leaves 705032704, which still fits a positive 32-bit value.
    EXPECT_EQ(integer_of(r.bindings[2].second), int(int32_t(uint32_t(5000000000ull))));
    EXPECT_EQ(integer_of(r.bindings[3].second), 0);
}

TEST_F(snmp_agent_test, trunk_items) {
    // The catalogue is not loaded in these tests: the two columns read here.
    for (const char* column : {"type", "status"})
        if (trunks::rows.column_index(column_named(trunks::rows, str(column))) < 0) trunks::rows.declare_column(str(column));
    trunks::rows.delete_all_rows();
    // The row number is the last arc of the trunk identifiers asked below.
    int reg = trunks::rows.new_row(false);
    trunks::rows.set(reg, trunks::type, str("register"), false, false);
    trunks::rows.set(reg, trunks::status, str("200"), false, false);
    int gw = trunks::rows.new_row(false);
    trunks::rows.set(gw, trunks::type, str("gateway"), false, false);
    reply r = ask(0xA0, {ent + ".15." + std::to_string(reg), ent + ".14." + std::to_string(gw)});
    ASSERT_EQ(r.bindings.size(), 2u);
    EXPECT_EQ(integer_of(r.bindings[0].second), 200);
    EXPECT_EQ(integer_of(r.bindings[1].second), 0);
    // The item that gave 200 for the registering trunk is an unknown name for the gateway.
    r = ask(0xA0, {ent + ".15." + std::to_string(gw)});
    EXPECT_EQ(r.status, 2);
    trunks::rows.delete_all_rows();
}

// Requests that get no reply at all.
TEST_F(snmp_agent_test, refused_requests) {
    const ip_port outsider{raw("192.0.2.7"), 161};
    EXPECT_TRUE(snmp_answer(request(1, "c0mmunity", 0xA0, {"1.3.6.1.2.1.1.1.0"}), manager).empty());   // v2c
    // This one differs in case and the next is one character short: the community must match
    // exactly.
    EXPECT_TRUE(snmp_answer(request(0, "c0mmunitY", 0xA0, {"1.3.6.1.2.1.1.1.0"}), manager).empty());
    EXPECT_TRUE(snmp_answer(request(0, "c0mmunit", 0xA0, {"1.3.6.1.2.1.1.1.0"}), manager).empty());
    EXPECT_TRUE(snmp_answer(request(0, "c0mmunity", 0xA3, {"1.3.6.1.2.1.1.1.0"}), manager).empty());   // Set
    EXPECT_TRUE(snmp_answer(request(0, "c0mmunity", 0xA0, {"1.3.6.1.2.1.1.1.0"}), outsider).empty());
    // The outer tag is 0x31 where a message starts with 0x30.
    EXPECT_TRUE(snmp_answer(str("\x31\x00", 2), manager).empty());
    settings_store_value(setting_snmp_trusted_ip, str());
    EXPECT_TRUE(snmp_answer(request(0, "c0mmunity", 0xA0, {"1.3.6.1.2.1.1.1.0"}), manager).empty());
}

// With the community at its default only loopback managers are answered,
// whatever the trusted list says.
TEST_F(snmp_agent_test, default_community_answers_loopback_only) {
    settings_store_value(setting_ip_snmp_community, str("qorvex"));
    settings_store_value(setting_snmp_trusted_ip, str("0.0.0.0/0"));
    const ip_port lan{raw("10.1.1.1"), 161};
    // The list admits this address, so the default community is what stops it.
    EXPECT_TRUE(snmp_answer(request(0, "qorvex", 0xA0, {"1.3.6.1.2.1.1.1.0"}), lan).empty());
    EXPECT_FALSE(snmp_answer(request(0, "qorvex", 0xA0, {"1.3.6.1.2.1.1.1.0"}), manager).empty());
}

// Every prefix of a valid request, and lengths that claim too much, end
// without a reply and without reading past the packet.
TEST_F(snmp_agent_test, truncated_and_lying_packets) {
    str full = request(0, "c0mmunity", 0xA0, {"1.3.6.1.2.1.1.1.0", ent + ".3"});
    ASSERT_FALSE(snmp_answer(full, manager).empty());
    for (int n = 0; n < full.length(); n++) {
        str cut = full.left(n);
        EXPECT_TRUE(snmp_answer(cut, manager).empty()) << n;
    }
    // Each byte after the outer tag is replaced in turn. The packet is 60 bytes long, so 0x7f as a
    // length claims more than there is, and 0x83 announces three further length bytes. Replies are
    // not checked, as a changed request id, for one, still leaves a valid request.
    for (int i = 1; i < full.length(); i++) {
        str lying = full;
        lying.set_at(i, 0x7f);
        (void)snmp_answer(lying, manager);
        lying.set_at(i, 0x83);
        (void)snmp_answer(lying, manager);
    }
}

TEST_F(snmp_agent_test, bindings_are_bounded) {
    // One more than the 64 bindings that are answered. All 65 still come back with the error.
    std::vector<std::string> many(65, "1.3.6.1.2.1.1.1.0");
    reply r = ask(0xA0, many);
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.status, 1);   // tooBig
    EXPECT_EQ(r.bindings.size(), 65u);
    many.resize(64);
    r = ask(0xA0, many);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bindings.size(), 64u);
}

// The packet dump of a refused PDU type masks the community.
TEST_F(snmp_agent_test, dump_of_a_refused_request_masks_the_community) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_snmp, str("9"));
    // Leaves only the records of this request to search.
    log_buffer_global().records.clear();
    str set_request = request(0, "c0mmunity", 0xA3, {"1.3.6.1.2.1.1.1.0"});
    EXPECT_TRUE(snmp_answer(set_request, manager).empty());
    bool found = false;
    for (const auto& r : log_buffer_global().records) {
        if (text(r.text) != "SNMP: Expecting GET (packet ignored)") continue;
        found = true;
        std::string dump = text(r.attachment);
        EXPECT_EQ(dump.find("63306d6d756e697479"), std::string::npos);   // "c0mmunity" in hex
        EXPECT_NE(dump.find("****"), std::string::npos);
        // The dump still begins with the packet's own first byte, 0x30, so the masking does not
        // swallow the whole packet.
        EXPECT_EQ(dump.substr(0, 2), "30");
    }
    // Without this the test would pass when no such record was logged, since the checks sit inside
    // the loop.
    EXPECT_TRUE(found);
    log_set_level(log_snmp, str("0"));
    log_end();
}

}  // namespace snmp_agent_test
