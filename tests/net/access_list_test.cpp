// Access lists: manual prefix entries and timed white and black entries, their
// verdicts, expiry, white-port counts, listings and the reload of manual rows.
#include "access_list_test_util.h"
#include "config/columns/accesslist.h"

namespace access_list_test {

// The lists by their names alone: most lines here name one.
using enum access_list_id;

using access_test::ep;
using dns_test::advance;
using dns_test::text;

namespace {

// Fills the access lists through their add, set, remove and load calls and reads them back as
// verdicts (1 allows, -1 blocks, 0 when nothing applies) or as JSON text. The lists, the tables
// and the clock are shared process state, so the fixture empties lists and tables around each test
// and a test sees just what it put in itself. Manual rows take effect when access_list_load_manual
// runs, and timed entries lapse as the tests move the clock forward.
class access_list_test : public access_test::fixture {};

// Each case builds its lists from nothing and asks for one sender. In the first case the manual /8
// block beats a timed white entry for the exact address, so a manual match decides before any
// timed entry is considered, however specific that one is.
TEST_F(access_list_test, verdicts_by_precedence) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, int>> manual;   // "address/bits", 1 allow or -1 block
        std::vector<std::tuple<const char*, int, bool>> timed;   // address:port, bits, white (list 1)
        const char* ask;
        // 1 when an allowing entry decides, -1 for a blocking one, 0 when no entry applies.
        int expect;
    } cases[] = {
        {"manual entries come first", {{"10.0.0.0/8", -1}}, {{"10.1.2.3:0", 32, true}}, "10.1.2.3:5060", -1},
        {"a longer prefix wins", {{"10.0.0.0/8", 1}, {"10.1.0.0/16", -1}}, {}, "10.1.5.5:1", -1},
        {"the shorter prefix elsewhere", {{"10.0.0.0/8", 1}, {"10.1.0.0/16", -1}}, {}, "10.2.5.5:1", 1},
        {"0.0.0.0/0 covers IPv4", {{"0.0.0.0/0", -1}}, {}, "203.0.113.9:5060", -1},
        {"::/0 covers IPv6", {{"[::]/0", 1}}, {}, "[2001:db8::1]:5060", 1},
        {"::/0 leaves IPv4 alone", {{"[::]/0", 1}}, {}, "203.0.113.9:5060", 0},
        {"an IPv6 prefix", {{"[2001:db8::]/32", -1}}, {}, "[2001:db8:5::1]:5060", -1},
        {"address and port beat the address", {}, {{"192.0.2.1:5060", 48, false}, {"192.0.2.1:0", 32, true}},
         "192.0.2.1:5060", -1},
        {"another port falls to the address", {}, {{"192.0.2.1:5060", 48, false}, {"192.0.2.1:0", 32, true}},
         "192.0.2.1:5061", 1},
        {"port 0 asks the address", {}, {{"192.0.2.1:5060", 48, false}, {"192.0.2.1:0", 32, true}}, "192.0.2.1:0", 1},
        {"an odd bit length never matches", {}, {{"192.0.2.0:0", 24, false}}, "192.0.2.1:0", 0},
        {"nothing applies", {}, {}, "192.0.2.1:5060", 0},
    };
    for (const auto& c : cases) {
        // The fixture clears the lists around the whole test only, so without this the entries of
        // one case would decide the next.
        access_list_reset();
        for (const auto& [prefix, verdict] : c.manual) {
            std::string p = prefix;
            size_t slash = p.find('/');
            // The port is appended because ep() splits at the last colon: "[::]/0" is cut into
            // "[::]" and "0" and asked for as "[::]:0" with 0 bits. Prefixes of one case share the
            // last argument 1, and they still have to stand side by side.
            access_list_manual_set(ep(p.substr(0, slash) + ":0"), std::stoi(p.substr(slash + 1)), verdict > 0, 1);
        }
        // Timed entries are keyed by bit length: 32 is an IPv4 address alone, 48 adds the 16 bits
        // of the port. The clock stands still here, so the 60 seconds don't run out before the
        // verdict is asked.
        for (const auto& [who, bits, white] : c.timed) access_list_add_entry(ep(who), bits, white, sip_udp, 60, str());
        EXPECT_EQ(access_list_state(ep(c.ask), sip_udp), c.expect) << c.what;
        // Only a block refuses a sender: a verdict of 0 is let through just like 1.
        EXPECT_EQ(access_list_allowed(ep(c.ask), sip_udp), c.expect != -1) << c.what;
        // Timed entries belong to their list; manual ones to all.
        int other = c.manual.empty() ? 0 : c.expect;
        EXPECT_EQ(access_list_state(ep(c.ask), services), other) << c.what;
    }
}

// A list's number as the REST interface's entries give it names one of the
// three lists; any other number names none.
TEST_F(access_list_test, numbers_name_the_three_lists) {
    const struct {
        int number;
        bool names;
        access_list_id list;
    } rows[] = {{1, true, sip_udp},  {2, true, sip_tcp},  {3, true, services}, {0, false, sip_udp},
                {4, false, sip_udp}, {7, false, sip_udp}, {-1, false, sip_udp}};
    for (const auto& r : rows) {
        access_list_id got = sip_udp;
        EXPECT_EQ(access_list_of_number(r.number, got), r.names) << r.number;
        // In the rows that name no list, the list column is a filler and is not compared.
        if (r.names) {
            EXPECT_EQ(got, r.list) << r.number;
        }
    }
    // A removal of a type that names no list changes nothing.
    access_list_add_entry(ep("192.0.2.1:0"), 32, false, services, 60, str());
    // The entry sits on services, which is list 3, so type 7 must leave it blocking and the same
    // call with 3 takes it away.
    access_list_remove(ep("192.0.2.1:0"), 32, 7);
    EXPECT_EQ(access_list_state(ep("192.0.2.1:1"), services), -1);
    access_list_remove(ep("192.0.2.1:0"), 32, 3);
    EXPECT_EQ(access_list_state(ep("192.0.2.1:1"), services), 0);
}

TEST_F(access_list_test, a_removed_manual_prefix_stops_applying) {
    access_list_manual_set(ep("10.0.0.0:0"), 8, true, 1);
    access_list_manual_set(ep("10.1.0.0:0"), 16, false, 2);
    access_list_manual_set(ep("[2001:db8::]:0"), 32, false, 3);
    EXPECT_EQ(access_list_state(ep("10.1.5.5:1"), sip_udp), -1);
    // Type 0 addresses the manual entries, though as a list number it names no list.
    access_list_remove(ep("10.1.0.0:0"), 16, 0);
    EXPECT_EQ(access_list_state(ep("10.1.5.5:1"), sip_udp), 1);
    access_list_remove(ep("10.0.0.0:0"), 8, 0);
    EXPECT_EQ(access_list_state(ep("10.1.5.5:1"), sip_udp), 0);
    // The IPv6 prefix has to survive the removal of both IPv4 ones.
    EXPECT_EQ(access_list_state(ep("[2001:db8::5]:1"), sip_udp), -1);
    access_list_manual_clear();
    EXPECT_EQ(access_list_state(ep("[2001:db8::5]:1"), sip_udp), 0);
    // Setting a prefix again after the clear shows that the emptied store still takes and finds
    // entries.
    access_list_manual_set(ep("10.0.0.0:0"), 8, false, 4);
    EXPECT_EQ(access_list_state(ep("10.1.5.5:1"), sip_udp), -1);
}

TEST_F(access_list_test, timed_entries_extend_never_shorten_and_expire) {
    ip_port who = ep("198.51.100.7:0");
    access_list_add_entry(who, 32, false, sip_tcp, 100, str("first"));
    access_list_add_entry(who, 32, false, sip_tcp, 10, str());   // shorter: keeps 100
    // The shorter add changed neither the duration nor the comment: its empty text did not replace
    // "first". The longer add below replaces both.
    EXPECT_NE(entries().find("\"duration\":100,\"enabled\":false,\"comment\":\"first\""), std::string::npos) << entries();
    access_list_add_entry(who, 32, false, sip_tcp, 200, str("second"));
    EXPECT_NE(entries().find("\"duration\":200,\"enabled\":false,\"comment\":\"second\""), std::string::npos) << entries();
    // The clock moves in microseconds, so this is 201 seconds, one more than the 200 of the last
    // add.
    advance(201000000);
    EXPECT_EQ(access_list_state(who, sip_tcp), 0);
    // An expired entry leaves the listing too, not just the verdict.
    EXPECT_EQ(entries(), "[]");

    // Duration 0 means no expiry and ranks above any number of seconds: a later 30 does not
    // shorten it, and a 0 added after a 30 lifts the limit.
    access_list_add_entry(who, 32, true, sip_tcp, 0, str("permanent"));
    access_list_add_entry(who, 32, true, sip_tcp, 30, str());   // stays permanent
    EXPECT_NE(entries().find("\"duration\":0,\"enabled\":true,\"comment\":\"permanent\""), std::string::npos);
    // 40 seconds would have ended the entry had the 30 been taken over.
    advance(40000000);
    EXPECT_EQ(access_list_state(who, sip_tcp), 1);
    access_list_add_entry(ep("198.51.100.8:0"), 32, true, services, 30, str());
    access_list_add_entry(ep("198.51.100.8:0"), 32, true, services, 0, str());   // now permanent
    advance(40000000);
    EXPECT_EQ(access_list_state(ep("198.51.100.8:0"), services), 1);
    // List 2 is sip_tcp; a permanent entry goes only by an explicit removal such as this.
    access_list_remove(who, 32, 2);
    EXPECT_EQ(access_list_state(who, sip_tcp), 0);
}

// Follows the count of white ports per address and list through adding, repeating, turning black,
// removing and expiring. The count has to move once per change of state, or it would drift away
// from the entries it stands for.
TEST_F(access_list_test, white_port_counts) {
    ip_port phone = ep("192.0.2.44:5062");
    access_list_add_entry(phone, 48, true, sip_udp, 60, str());
    // Adding the same address and port again renews the entry and must not count it twice.
    access_list_add_entry(phone, 48, true, sip_udp, 60, str());
    EXPECT_EQ(counts(), "[{\"type\":\"white\",\"transport\":\"udp\",\"adr\":\"192.0.2.44\",\"count\":1}]");
    access_list_add_entry(ep("192.0.2.44:5064"), 48, true, sip_udp, 60, str());
    EXPECT_EQ(access_list_white_port_count(ip_adr_from_text(str("192.0.2.44")), sip_udp), 2);
    // An entry that turns black no longer counts, and its removal takes nothing more.
    access_list_add_entry(phone, 48, false, sip_udp, 60, str());
    EXPECT_EQ(access_list_white_port_count(ip_adr_from_text(str("192.0.2.44")), sip_udp), 1);
    // The entry is black by now and was already taken off the count, so removing it leaves the 1
    // that belongs to port 5064.
    access_list_remove(phone, 48, 1);
    EXPECT_EQ(access_list_white_port_count(ip_adr_from_text(str("192.0.2.44")), sip_udp), 1);
    // 61 seconds outlast the 60 of port 5064; its expiry brings the count to zero and the address
    // drops out of the listing.
    advance(61000000);
    EXPECT_EQ(counts(), "[]");
}

TEST_F(access_list_test, manual_entries_outside_the_range_store_nothing_but_clear_accepts) {
    str adr = ip_adr_from_text(str("192.0.2.9"));
    access_list_accept_add(adr, sip_tcp, 1, 10);
    access_list_accept_add(adr, services, 1, 10);
    EXPECT_EQ(counts(), "[{\"type\":\"accept\",\"transport\":\"tcp\",\"adr\":\"192.0.2.9\",\"count\":1},"
                        "{\"type\":\"accept\",\"transport\":\"http\",\"adr\":\"192.0.2.9\",\"count\":1}]");
    // 48 bits exceed the 32 of an IPv4 address, so no entry is stored and the verdict stays 0, yet
    // the call still empties the address's accept counts on both lists.
    access_list_manual_set(ep("192.0.2.9:0"), 48, true, 5);
    EXPECT_EQ(counts(), "[]");
    EXPECT_EQ(access_list_state(ep("192.0.2.9:0"), sip_tcp), 0);
    // 33 is the first length out of range for IPv4, tried here with a block, which must not take
    // hold either.
    access_list_manual_set(ep("192.0.2.9:0"), 33, false, 6);
    EXPECT_EQ(access_list_state(ep("192.0.2.9:0"), sip_tcp), 0);
}

TEST_F(access_list_test, listings) {
    // Groups without entries are left out of the statistics, so empty lists give an empty object.
    EXPECT_EQ(text(access_list_statistics_json()), "{}");
    EXPECT_EQ(counts(), "[]");
    EXPECT_EQ(entries(), "[]");
    int row = accesslist::rows.new_row(false);
    accesslist::rows.set(row, accesslist::adr, str("[2001:db8::]"), false, false);
    accesslist::rows.set(row, accesslist::mask, str("32"), false, false);
    // The type column holds the verdict as text: "true" allows and "false" blocks, listed below as
    // enabled false.
    accesslist::rows.set(row, accesslist::type, str("false"), false, false);
    // The quotes in the comment check that the listing escapes them.
    accesslist::rows.set(row, accesslist::comment, str("lab \"net\""), false, false);
    access_list_load_manual();
    // 144 bits are the 128 of an IPv6 address plus 16 of the port.
    access_list_add_entry(ep("[2001:db8::1]:5060"), 144, true, sip_tcp, 90, str("phone"));
    access_list_add_entry(ep("192.0.2.1:0"), 32, false, sip_udp, 0, str());
    // The order is that of the listing, not of adding: the IPv4 entry was added last and comes
    // first, and the manual one closes the list. A manual entry has no port or duration but
    // carries its row number as id.
    EXPECT_EQ(entries(),
              "[{\"adr\":\"192.0.2.1\",\"port\":0,\"mask\":32,\"type\":\"udp\",\"duration\":0,\"enabled\":false,"
              "\"comment\":\"\"},"
              "{\"adr\":\"[2001:db8::1]\",\"port\":5060,\"mask\":144,\"type\":\"tcp\",\"duration\":90,\"enabled\":true,"
              "\"comment\":\"phone\"},"
              "{\"adr\":\"[2001:db8::]\",\"mask\":32,\"type\":\"manual\",\"comment\":\"lab \\\"net\\\"\",\"enabled\":false,"
              "\"id\":" +
                  std::to_string(row) + "}]");
    EXPECT_EQ(text(access_list_statistics_json()),
              "{\"auto_sip_udp\":1,\"auto_sip_tcp\":1,\"white_ports_sip_tcp\":1,\"ipv6_manual[32]\":1}");
    EXPECT_EQ(dns_test::python_json_length(access_list_entries_json()), 3);
    EXPECT_EQ(dns_test::python_json_length(access_list_counts_json()), 1);
    // Four members, one for each group of the statistics that is not empty.
    EXPECT_EQ(dns_test::python_json_length(access_list_statistics_json()), 4);
}

TEST_F(access_list_test, reload_drops_manual_entries_of_deleted_rows) {
    int keep = accesslist::rows.new_row(false);
    accesslist::rows.set(keep, accesslist::adr, str("10.0.0.0"), false, false);
    accesslist::rows.set(keep, accesslist::mask, str("8"), false, false);
    accesslist::rows.set(keep, accesslist::type, str("true"), false, false);
    int gone = accesslist::rows.new_row(false);
    accesslist::rows.set(gone, accesslist::adr, str("203.0.113.0"), false, false);
    accesslist::rows.set(gone, accesslist::mask, str("24"), false, false);
    accesslist::rows.set(gone, accesslist::type, str("false"), false, false);
    access_list_load_manual();
    EXPECT_EQ(access_list_state(ep("203.0.113.5:5060"), sip_udp), -1);
    EXPECT_EQ(access_list_state(ep("10.9.9.9:5060"), sip_udp), 1);
    // Changes to the table reach the lists with the next load, which has to drop the entry of the
    // deleted row and turn the kept one from allow to block.
    accesslist::rows.delete_row(gone);
    accesslist::rows.set(keep, accesslist::type, str("false"), false, false);
    access_list_load_manual();
    EXPECT_EQ(access_list_state(ep("203.0.113.5:5060"), sip_udp), 0);
    EXPECT_EQ(access_list_state(ep("10.9.9.9:5060"), sip_udp), -1);
    // The reload replaced the /8 entry instead of adding a second one beside it.
    EXPECT_EQ(text(access_list_statistics_json()), "{\"ipv4_manual[8]\":1}");
}

TEST_F(access_list_test, keys_round_trip_and_bad_timer_arguments_are_refused) {
    access_list_key k = access_list_key::from_ip_port(ep("[2001:db8::7]:5061"));
    EXPECT_EQ(k.bit_length(), 144);
    access_list_key back;
    // The byte form has to give back an equal key, port included.
    ASSERT_TRUE(access_list_key::from_bytes(k.to_bytes(), back));
    EXPECT_TRUE(back == k);
    // The address starts with the bytes 32, 1, 13, 184. 20 bits keep 32 and 1 and the upper half
    // of 13, which is 0.
    EXPECT_EQ(text(k.masked(20).prefix_text()), "32.1.0.0");   // below 64 bits counts as IPv4
    EXPECT_EQ(text(k.masked(68).prefix_text()), "[2001:db8::]");
    // 25 bits keep just the top bit of the last byte, so 200 becomes 128.
    EXPECT_EQ(text(access_list_key::from_ip_port(ep("192.0.2.200:1")).masked(25).prefix_text()), "192.0.2.128");
    access_list_add_entry(ep("192.0.2.1:0"), 32, false, sip_udp, 60, str());
    // The argument is a key in byte form; one of the wrong length is logged and ignored, so the
    // block set above must still stand.
    bw_sip_udp_expires(str("short"));
    EXPECT_TRUE(logged_contains("Bitstring length does not match"));
    EXPECT_EQ(access_list_state(ep("192.0.2.1:0"), sip_udp), -1);
}

}  // namespace

}  // namespace access_list_test
