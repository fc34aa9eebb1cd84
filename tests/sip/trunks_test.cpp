// Trunk numbers, identification, address networks, registration metrics and
// refresh delays, with the tables the identification reads.
#include "../config/account_fixture.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include "sip/sip_services.h"
#include "sip/trunk_numbers.h"
#include "sip/trunk_runtime.h"
#include "sip/trunks.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace trunks_test {

namespace {

// Takes the text by its length, so it needs no terminator, and gives gtest a type it can compare
// and print.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// One call of number_to_global_by_plan and its result; the cc and ac texts are passed on as the
// country code and the area code.
struct plan_case {
    const char* plan;
    const char* cc;
    const char* ac;
    const char* number;
    const char* expected;
};

// In the nanpa rows 011 is cut from 01149301234, a leading 9 is dropped before ten digits, and
// seven digits need a three-digit area code: 5551234 becomes +12125551234 with 212 but stays as it
// is with 21. In the row plan 030123456 loses its 0 and gets 49 in front, 0033123456 loses both
// zeros and keeps its own 33, and 30123456 changes only when an area code is set, for which "-" is
// enough.
TEST(trunk_numbers, every_plan_with_its_edges) {
    const plan_case cases[] = {
        // "+" and letters, "*", "#" pass every plan; up to 5 digits too, separators kept.
        {"nanpa", "1", "212", "+4930123456", "+4930123456"},
        {"row", "49", "", "0301234x56", "0301234x56"},
        {"noplus", "", "", "*72123456", "*72123456"},
        {"plus", "", "", "12#3456", "12#3456"},
        {"nanpa", "", "", "1-2 34", "1-2 34"},
        {"noplus", "", "", "(12)345", "(12)345"},
        // nanpa and nanpa2
        {"nanpa", "", "", "01149301234", "+49301234"},
        {"nanpa", "", "", "2125551234", "+12125551234"},
        {"nanpa2", "", "", "(212) 555-1234", "+12125551234"},
        {"nanpa", "", "", "92125551234", "+12125551234"},
        {"nanpa", "", "212", "5551234", "+12125551234"},
        {"nanpa", "", "21", "5551234", "5551234"},
        {"nanpa", "", "", "555123", "555123"},
        {"nanpa", "", "", "55512345", "55512345"},
        {"nanpa", "", "", "555123456", "555123456"},
        // row and row2
        {"row", "49", "", "030123456", "+4930123456"},
        {"row", "49", "", "0033123456", "+33123456"},
        {"row", "49", "", "30123456", "30123456"},
        {"row", "49", "-", "30123456", "+4930123456"},
        {"row2", "49", "30", "123456", "+4930123456"},
        {"row", "", "", "030123456", "030123456"},
        // five characters or fewer stay whatever they hold; separators count
        // for the length but not as digits
        {"noplus", "", "", "12345", "12345"},
        {"noplus", "", "", "1-2-3", "1-2-3"},
        {"noplus", "", "", "x12", "x12"},
        {"noplus", "", "", "12-345", "12-345"},
        {"noplus", "", "", "12-3456", "+123456"},
        {"noplus", "", "", "123456x", "123456x"},
        // noplus: always a "+" number past 5 digits
        {"noplus", "", "", "0011441234", "+441234"},
        {"noplus", "", "", "011441234", "+441234"},
        {"noplus", "", "", "00441234", "+441234"},
        {"noplus", "44", "", "0201234", "+44201234"},
        {"noplus", "", "", "0201234", "+0201234"},
        {"noplus", "", "", "4930123", "+4930123"},
        // aus: prefixes tested on the number as written
        {"aus", "", "02", "92345678", "+61292345678"},
        {"aus", "", "02", "0292345678", "+61292345678"},
        {"aus", "", "02", "(02) 92345678", "+6120292345678"},
        {"aus", "", "", "0011441234", "+441234"},
        {"aus", "", "", "00441234", "00441234"},
        {"aus", "", "", "1300123456", "+611300123456"},
        {"aus", "", "2", "92345678", "+61292345678"},
        {"aus", "", "", "92345678", "92345678"},
        // plus, no0 and the default: a national number takes its country's
        // rules, and without a country code (nor tenant) it stays
        {"plus", "", "", "4930123", "+4930123"},
        {"plus", "49", "", "030123", "+4930123"},
        {"no0", "49", "", "0049301234", "+49301234"},
        {"no0", "49", "", "301234", "+49301234"},
        {"no0", "", "", "301234", "+301234"},
        {"", "", "", "030123456", "030123456"},
        {"NANPA", "", "", "2125551234", "2125551234"},
    };
    // The tenant argument is 0 for all rows, so the results depend on the codes in the row alone.
    for (const plan_case& c : cases)
        EXPECT_EQ(s(number_to_global_by_plan(0, str(c.number), str(c.plan), str(c.cc), str(c.ac))), c.expected)
            << c.plan << " " << c.number;
}

// A leading 0 means that the area code is already in the number: 0301234 becomes +49 and 301234.
// Without the 0 the area code is added, so 301234 becomes +49, 30 and 301234. The plus plan gives
// a national number the same result as an empty plan.
TEST(trunk_numbers, national_rules_are_the_countrys) {
    EXPECT_EQ(s(number_to_global_by_plan(0, str("0301234"), str(""), str("49"), str("30"))), "+49301234");
    EXPECT_EQ(s(number_to_global_by_plan(0, str("301234"), str(""), str("49"), str("30"))), "+4930301234");
    EXPECT_EQ(s(number_to_global_by_plan(0, str("0301234"), str("plus"), str("49"), str(""))), "+49301234");
}

// A trunk's number plan with its own country and area codes, or the tenant's
// when the trunk sets neither; a missing trunk leaves the number alone and a
// missing tenant reads as no codes.
class trunk_row_numbers : public account_test::account_dir_test {};

TEST_F(trunk_row_numbers, plan_and_codes_from_the_trunk_or_its_tenant) {
    // The trunks differ in which codes they set: 1 sets both, 2 none, 3 only an area code, 5 only
    // a country code, and 4 names a domain 7 that is not installed.
    install({{"domains/1.xml", "<name>a.test</name><country_code>44</country_code><area_code>20</area_code>"},
             {"trunks/1.xml", "<domain>1</domain><glob>row</glob><country_code>49</country_code><area_code>30</area_code>"},
             {"trunks/2.xml", "<domain>1</domain><glob>row</glob>"},
             {"trunks/3.xml", "<domain>1</domain><glob>row</glob><area_code>-</area_code>"},
             {"trunks/4.xml", "<domain>7</domain><glob>row</glob>"},
             {"trunks/5.xml", "<domain>1</domain><glob>noplus</glob><country_code>49</country_code>"}});
    // For 1234567 trunk 1 gives +49, 30 and the number from its own codes, while trunk 2 gives
    // +44, 20 and the number from the tenant. Trunk 3 sets an area code, which is enough to shut
    // out the tenant's codes, and so it has no country code and the number stays.
    struct {
        int trunk;
        const char* number;
        const char* expected;
    } cases[] = {
        {1, "0301234567", "+49301234567"},   // the trunk's own codes
        {1, "1234567", "+49301234567"},
        {2, "0301234567", "+44301234567"},   // none set: the tenant's
        {2, "1234567", "+44201234567"},
        {3, "1234567", "1234567"},           // an area code alone, without a country code
        {4, "0301234567", "0301234567"},     // the tenant row is missing
        {5, "0301234567", "+49301234567"},
        {9, "0301234567", "0301234567"},     // no such trunk
        {0, "0301234567", "0301234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(trunk_number_to_global(c.trunk, str(c.number))), c.expected) << c.trunk << " " << c.number;
        // The plan read once gives the same.
        EXPECT_EQ(s(trunk_number_to_global(trunk_number_plan_of(c.trunk), str(c.number))), c.expected) << c.trunk;
    }
    // The overload that takes the trunk's key as text must agree with the one that takes its
    // number.
    EXPECT_EQ(s(trunk_number_to_global(str("2"), str("1234567"))), "+44201234567");
}

struct network_case {
    const char* network;
    const char* address;
    bool inside;
};

TEST(trunk_addresses, networks) {
    const network_case cases[] = {
        {"10.0.0.0/8", "10.200.1.1", true},        {"192.168.1.0/33", "192.168.1.1", false},
        {"2001:db8::/32", "2001:db8:1::5", true},  {"2001:db8::/32", "2001:db9::1", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.0/4", "16.0.0.1", false},         {"10.0.0.0/4", "3.0.0.255", true},
        {"10.0.0.0/8", "::ffff:a00:1", false},     {"192.0.2.0/24", "192.0.2.77", true},
        {"192.0.2.0", "192.0.2.0", false},         {"host.example/24", "192.0.2.1", false},
        {" 192.0.2.0 / 24 ", "192.0.2.5", true},   {"192.0.2.0/x", "192.0.2.1", false},
    };
    // Each network is passed as a list of one, so no other entry can produce the match.
    for (const network_case& c : cases)
        EXPECT_EQ(address_in_networks({str(c.network)}, ip_adr_from_text(str(c.address))), c.inside)
            << c.network << " " << c.address;
}

// The times are in microseconds: an answer 35000 after its request is reported as RRD=35, in
// milliseconds. A request_sent_at call is good for one answer, so each further answer needs a new
// request first.
TEST(trunk_metrics, full_and_interval_reports) {
    registration_metrics m;
    m.request_sent_at(str("sip.carrier.example"), 1000000);
    EXPECT_EQ(s(m.response_received_at(200, 3600, 1035000)),
              "x-RegData: RPN=sip.carrier.example\r\nx-RegMetrics: RRD=35 RRS=200\r\n");
    // A second answer to the same request is not counted.
    EXPECT_EQ(s(m.response_received_at(200, 3600, 1036000)), "");

    // The first answer starts the period and counts in it; the first answer
    // at least 300 s later reports.
    registration_metrics r;
    uint64_t now = 5000000;
    int times[] = {40, 41, 42, 43};
    // The requests are 100 seconds apart and answered after 40 to 43 ms. The third answer comes
    // about 200 seconds after the first, and the fourth 300.003 seconds after it, so the fourth
    // reports all four. The average and the median of the delays are both 41.5, which appears as
    // 42.
    for (int i = 0; i < 4; i++) {
        r.request_sent_at(str("reg.example"), now);
        str report = r.response_received_at(200, 60, now + uint64_t(times[i]) * 1000);
        if (i < 3) { EXPECT_EQ(s(report), ""); }
        else { EXPECT_EQ(s(report), "x-RegData: RPN=reg.example\r\nx-RegIntMetrics: RMD=42 RSC=4 RDU=0\r\n"); }
        now += 100000000;
    }
    // The first 408 comes about 282 seconds after the last report and stays silent; the second
    // comes about 432 seconds after it and reports both failures. RSC=0 shows that the report
    // before it reset the counts. The two failures are only 150 seconds apart, so the period runs
    // on from that report and does not begin with the first failure.
    for (int i = 0; i < 2; i++) {
        now += 150000000;
        r.request_sent_at(str("reg.example"), now);
        str report = r.response_received_at(408, 0, now + 32000000);
        if (i == 0) { EXPECT_EQ(s(report), ""); }
        else { EXPECT_EQ(s(report), "x-RegData: RPN=reg.example\r\nx-RegIntMetrics: RMD=0 RSC=0 RFC=2 RFT=2 RDU=0\r\n"); }
    }
}

// The fraction and the minimum are texts as a trunk holds them, where empty means not set; granted
// is the interval in seconds that the registrar gave.
struct delay_case {
    const char* type;
    const char* fraction;
    const char* minimum;
    int reg_keep;
    int granted;
    int expected;
};

// The fraction counts in 256ths, rounded down: 200 of 3600 is 2812, and 200 of 150 is 117, which
// the minimum raises to 120. Without a fraction the delay is half. A result that is not below the
// granted interval falls back to half as well: 300 of 100 would be 117, so 50 is used, and a
// keepalive of 90 with 60 granted gives 30.
TEST(trunk_registration, refresh_delays) {
    const delay_case cases[] = {
        {"register", "", "", 0, 3600, 1800},  {"register", "200", "120", 0, 150, 120},
        // 93 raised to 120 would be the whole granted interval: half of it.
        {"register", "200", "120", 0, 120, 60},
        {"register", "", "", 25, 3600, 25},   {"options", "", "", 0, 60, 30},
        {"register", "", "", 90, 60, 30},     {"register", "300", "", 0, 100, 50},
        {"register", "200", "120", 0, 3600, 2812},
    };
    for (const delay_case& c : cases) {
        // A trunk and a binding that are in no table are enough, because the delay is computed
        // from their fields and the granted interval.
        trunk t;
        t.type = str(c.type);
        t.fraction = str(c.fraction);
        t.minimum = str(c.minimum);
        trunk_registration b;
        b.keepalive_interval = c.reg_keep;
        EXPECT_EQ(trunk_refresh_delay(t, b, c.granted), c.expected) << c.fraction << " " << c.reg_keep << " " << c.granted;
    }
}

// Trunks 3 and 4 share a number plan that turns 030123456 into +4930123456, but the user alias
// assigns that number to trunk 4 alone. Trunk 11's expression takes the digits that follow
// 4930555. The tests load the trunks themselves through add(); these rows supply the settings the
// identification looks up by key.
const account_test::row_file identify_rows[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"trunks/3.xml", "<domain>1</domain><name>Registrar</name><glob>row</glob><country_code>49</country_code>"},
    {"trunks/4.xml", "<domain>1</domain><name>Did</name><glob>row</glob><country_code>49</country_code>"},
    {"trunks/9.xml", "<domain>1</domain><name>Nine</name>"},
    {"trunks/10.xml", "<domain>1</domain><name>Ten</name>"},
    {"trunks/11.xml", "<domain>1</domain><name>Expr</name><dial_extension>!4930555([0-9]+)$!\\1!t!</dial_extension>"},
    {"trunks/12.xml", "<domain>1</domain><name>Domain</name>"},
    {"user_alias/1.xml", "<domain>1</domain><name>+4930123456</name><type>did</type><trunk>4</trunk>"},
};

class trunk_identify_test : public account_test::account_dir_test {
protected:
    // The base class must be set up before install() is called. The log is cleared after that, so
    // a test sees no lines from the installation.
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(identify_rows);
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("9"));
        log_clear();
        trunks_clear();
        line_lookup.clear();
        call_id_lookup.clear();
    }
    void TearDown() override {
        trunks_clear();
        line_lookup.clear();
        call_id_lookup.clear();
        account_test::account_dir_test::TearDown();
    }
    // The trunk's name is its key, which is why the expected log lines read "9 (9)". Addresses go
    // straight into the sets, without a discovery step. An empty flow or aadr_addresses argument
    // adds nothing, so a trunk with neither can be found only by its line, connection or domain.
    trunk& add(const char* key, const char* flow, const char* aadr_addresses = "") {
        trunk& t = trunk_load_row(str(key), {{str("name"), str(key)}, {str("domain"), str("1")}});
        if (*flow) t.flow_addresses.insert(str(flow));
        if (*aadr_addresses) {
            // A non-empty aadr has to accompany the addresses, since a trunk without aadr and
            // outbound proxy is open to the match by domain alone.
            t.aadr = str("x");
            t.aadr_addresses.insert(str(aadr_addresses));
        }
        return t;
    }
    // The caller's host belongs to no trunk or tenant here, so a match has to come from the
    // request URI, the To address, the source or the trunk key. No trunk key is set; a test that
    // needs one calls set_trunk_key.
    static sip_message request(const char* uri, const char* source, int port, sip_transport transport = sip_transport_udp,
                               const char* to = "<sip:100@alpha.net>") {
        sip_message m;
        m.is_request = true;
        m.method = sip_method_invite;
        m.request_uri = sip_uri::from_text(str(uri));
        m.from = name_addr::from_text(str("<sip:caller@elsewhere.example>"));
        m.to = name_addr::from_text(str(to));
        m.transport = transport;
        m.remote_address = ip_port(ip_adr_from_text(str(source)), port);
        return m;
    }
};

// Keys are compared as text, where "10" sorts before "9". Both trunks match equally well and the
// last one wins, so the answer is 9; a numeric order would give 10.
TEST_F(trunk_identify_test, key_text_order_and_slots) {
    add("9", "udp:192.0.2.1:5060");
    add("10", "udp:192.0.2.1:5060");
    EXPECT_EQ(s(trunk_identify(request("sip:555@other.example", "192.0.2.1", 5060), false)), "9");
    EXPECT_TRUE(test_log::logged("Identify trunk (IP address/port match) 9 (9)"));

    // Registrar host plus address (A) beats address plus DID (B).
    trunk& reg = add("3", "udp:198.51.100.7:5060");
    reg.registrar = str("carrier.example");
    add("4", "udp:198.51.100.7:5060");
    // Trunks 3 and 4 share the source address, and the dialled number belongs to trunk 4 in both
    // requests. The host decides: carrier.example is the registrar of trunk 3 and wins, while
    // other.example leaves the number as the better mark for trunk 4.
    EXPECT_EQ(s(trunk_identify(request("sip:030123456@carrier.example", "198.51.100.7", 5060), false)), "3");
    EXPECT_EQ(s(trunk_identify(request("sip:030123456@other.example", "198.51.100.7", 5060), false)), "4");
    EXPECT_TRUE(test_log::logged("Identify trunk (IP address and DID +4930123456 match) 4 (4)"));
}

TEST_F(trunk_identify_test, address_forms) {
    // Port 0 in an entry stands for any source port, so the request from port 40000 matches and is
    // still logged as an address and port match.
    add("9", "udp:192.0.2.1:0");
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example", "192.0.2.1", 40000), false)), "9");
    EXPECT_TRUE(test_log::logged("Identify trunk (IP address/port match) 9 (9)"));
    // The entry is udp: a request over TCP from the same address is no match.
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example", "192.0.2.1", 5060, sip_transport_tcp), false)), "");
    EXPECT_TRUE(test_log::logged("Could not find a trunk (1 trunks)"));
    // An IPv6 address is written in brackets to separate it from the port.
    add("10", "tcp:[2001:db8::1]:5060");
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example", "2001:db8::1", 5060, sip_transport_tcp), false)), "10");
    // A network entry names no transport or port, so port 1234 matches; trunk 9 does not compete,
    // because its address is 192.0.2.1.
    add("3", "", "192.0.2.0/24");
    log_clear();
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example", "192.0.2.77", 1234), false)), "3");
    EXPECT_TRUE(test_log::logged("Identify trunk (IP address match) 3 (3)"));
}

TEST_F(trunk_identify_test, connection_line_and_domain) {
    trunk& t = add("9", "udp:192.0.2.1:5060");
    // The source address belongs to no trunk, so the answer can come only from the key set on the
    // message, and it holds even when the flag restricts the match to addresses.
    sip_message on_connection = request("sip:1@x.example", "203.0.113.1", 5060);
    on_connection.set_trunk_key(str("9"));
    EXPECT_EQ(s(trunk_identify(on_connection, true)), "9");

    t.bindings.resize(1);
    t.bindings[0].line = str("0badcafe");
    // The request's line is looked up in line_lookup, so setting it on the binding is not enough.
    // The entry names binding 0, which must exist by then.
    trunk_lookup_insert(t, line_lookup, str("0badcafe"), 0);
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example;line=0badcafe", "203.0.113.1", 5060), true)), "9");
    EXPECT_TRUE(test_log::logged("Identify trunk (line match) 9"));
    // An unknown line gets no trunk, even from the trunk's own address.
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example;line=12345678", "192.0.2.1", 5060), false)), "");
    EXPECT_TRUE(test_log::logged("Trunk with line 12345678 was not found on this system."));
    // A disabled trunk is not found even though its line and its address both match. It is enabled
    // again for the checks that follow.
    t.disabled = true;
    EXPECT_EQ(s(trunk_identify(request("sip:1@x.example;line=0badcafe", "192.0.2.1", 5060), false)), "");
    t.disabled = false;

    // A trunk with neither aadr nor outbound proxy matches by domain only
    // without the flag address only.
    t.outbound_proxy = str("sip:proxy.example;lr");
    add("12", "");
    EXPECT_EQ(s(trunk_identify(request("sip:100@alpha.net", "203.0.113.9", 5060), false)), "12");
    EXPECT_TRUE(test_log::logged("Identify trunk (domain name match) 12 (12)"));
    EXPECT_EQ(s(trunk_identify(request("sip:100@alpha.net", "203.0.113.9", 5060), true)), "");
    // Address plus domain wins over address alone.
    EXPECT_EQ(s(trunk_identify(request("sip:100@alpha.net", "192.0.2.1", 5060), true)), "9");
    EXPECT_TRUE(test_log::logged("Identify trunk (IP address/port and domain match) 9 (9)"));
}

// The scoring visits only the trunks the source-address index names: the
// index must follow every add, removal and change of addresses.
TEST_F(trunk_identify_test, address_index_follows_adds_removals_and_changes) {
    // The access list is not emptied by the fixture, so the tests that fill it through discoveries
    // reset it before and after.
    access_list_reset();
    struct expect {
        const char* source;
        int port;
        const char* trunk;
    };
    // Asks both ways to find a trunk by source address, for a request and for a connection, and
    // expects the same trunk; the stage in the message tells which change the index failed to
    // follow.
    auto check = [&](const char* stage, std::initializer_list<expect> cases) {
        for (const expect& c : cases) {
            EXPECT_EQ(s(trunk_identify(request("sip:1@x.example", c.source, c.port), false)), c.trunk)
                << stage << ": " << c.source << ":" << c.port;
            EXPECT_EQ(s(trunk_for_connection(ip_port(ip_adr_from_text(str(c.source)), c.port), sip_transport_udp)),
                      c.trunk)
                << stage << ": connection " << c.source << ":" << c.port;
        }
    };
    // The four forms an address can take: a flow with transport and port, a bare address that
    // matches any port, a bracketed IPv6 address with its port, and a network.
    add("20", "udp:192.0.2.20:5060");
    add("21", "", "198.51.100.21");
    add("22", "", "[2001:db8::22]:5070");
    add("23", "", "203.0.113.0/24");
    check("added", {{"192.0.2.20", 5060, "20"},
                    {"198.51.100.21", 9, "21"},
                    {"2001:db8::22", 5070, "22"},
                    {"2001:db8::22", 5071, ""},
                    {"203.0.113.7", 5060, "23"},
                    {"192.0.2.99", 5060, ""}});

    trunk_record_remove(str("21"));
    check("removed", {{"198.51.100.21", 9, ""}, {"192.0.2.20", 5060, "20"}});

    // A later discovery moves trunk 20 to another address.
    trunk& moved = *trunk::find(str("20"));
    // A discovery first collects its result in the pending set, and trunk_apply_discovery then
    // puts it in force. It replaces the old addresses instead of adding to them, so the former
    // source finds nothing afterwards.
    moved.pending_flow_addresses = {str("udp:192.0.2.120:5060")};
    trunk_apply_discovery(str("20"));
    check("moved", {{"192.0.2.20", 5060, ""}, {"192.0.2.120", 5060, "20"}});

    // Among equals the last in key order wins, whenever it was added.
    add("30", "udp:192.0.2.120:5060");
    check("added later", {{"192.0.2.120", 5060, "30"}});
    // Loading the row again keeps the discovered addresses; an outbound-only
    // trunk is never identified.
    trunk_load_row(str("30"), {{str("name"), str("30")}, {str("domain"), str("1")}});
    check("reloaded", {{"192.0.2.120", 5060, "30"}});
    // The direction "o" makes trunk 30 outbound only. It still holds the address, but the answer
    // goes back to trunk 20, which moved to the same address earlier.
    trunk_load_row(str("30"), {{str("name"), str("30")}, {str("domain"), str("1")}, {str("dir"), str("o")}});
    check("outbound only", {{"192.0.2.120", 5060, "20"}});

    trunks_clear();
    check("cleared", {{"192.0.2.120", 5060, ""}, {"203.0.113.7", 5060, ""}});
    access_list_reset();
}

// The user in the request URI is not a number, so the To address supplies it. In 0049305551234 the
// expression finds 4930555 and keeps 1234, which gives trunk 11 the better mark. In 0049301234 it
// finds nothing, so both trunks match by address alone and "9" wins as the last key.
TEST_F(trunk_identify_test, dial_extension_expression_gives_did) {
    add("11", "udp:192.0.2.5:5060");
    add("9", "udp:192.0.2.5:5060");
    // "9" sorts last, but only "11" has the DID mark from its expression.
    EXPECT_EQ(s(trunk_identify(request("sip:x@y.example", "192.0.2.5", 5060, sip_transport_udp,
                                       "<sip:0049305551234@y.example>"),
                               false)),
              "11");
    EXPECT_EQ(s(trunk_identify(request("sip:x@y.example", "192.0.2.5", 5060, sip_transport_udp,
                                       "<sip:0049301234@y.example>"),
                               false)),
              "9");
}

// The pair of answers from one scoring equals the two scorings, quiet or with
// the trunk log at a level where both write their lines.
TEST_F(trunk_identify_test, both_answers_match_the_two_scorings) {
    trunk& t = add("9", "udp:192.0.2.1:5060");
    // With a proxy set, trunk 9 cannot match by domain alone, so trunk 12 is the answer to the
    // first case.
    t.outbound_proxy = str("sip:proxy.example;lr");
    t.bindings.resize(1);
    t.bindings[0].line = str("0badcafe");
    trunk_lookup_insert(t, line_lookup, str("0badcafe"), 0);
    add("12", "");
    add("3", "", "198.51.100.0/24");
    // The field answer is the result without the restriction to addresses and by_address the one
    // with it. They differ in the first case alone, where trunk 12 matches by nothing but its
    // domain.
    struct one_case {
        const char* uri;
        const char* source;
        const char* connection_trunk;
        const char* answer;
        const char* by_address;
    };
    const one_case cases[] = {
        {"sip:100@alpha.net", "203.0.113.9", "", "12", ""},        // domain alone
        {"sip:100@alpha.net", "192.0.2.1", "", "9", "9"},          // address and domain
        {"sip:1@x.example", "192.0.2.1", "", "9", "9"},            // address and port
        {"sip:1@x.example", "198.51.100.4", "", "3", "3"},         // network
        {"sip:1@x.example", "203.0.113.9", "", "", ""},            // nothing
        {"sip:1@x.example;line=0badcafe", "203.0.113.1", "", "9", "9"},
        {"sip:1@x.example;line=12345678", "192.0.2.1", "", "", ""},
        {"sip:100@alpha.net", "203.0.113.1", "9", "9", "9"},       // by connection
    };
    for (const char* level : {"0", "9"}) {
        log_set_level(log_trunk, str(level));
        for (const one_case& c : cases) {
            sip_message m = request(c.uri, c.source, 5060);
            m.set_trunk_key(str(c.connection_trunk));
            // The text starts with a value that no case expects, so a call that leaves it
            // untouched when there is no trunk by address would fail.
            str by_address("stale");
            EXPECT_EQ(s(trunk_identify_both(m, by_address)), c.answer) << c.uri << " " << c.source << " " << level;
            EXPECT_EQ(s(by_address), c.by_address) << c.uri << " " << c.source << " " << level;
            EXPECT_EQ(s(trunk_identify(m, false)), c.answer) << c.uri << " " << c.source;
            EXPECT_EQ(s(trunk_identify(m, true)), c.by_address) << c.uri << " " << c.source;
        }
    }
    // At level 8 and above both scorings write their lines.
    log_clear();
    // The loop above ended with the trunk log at level 9, which this part relies on.
    str by_address;
    trunk_identify_both(request("sip:100@alpha.net", "203.0.113.9", 5060), by_address);
    int lines = 0;
    for (const std::string& line : test_log::texts())
        lines += line.find("Find trunk: Message Request-URI user \"100\", host \"alpha.net\"") != std::string::npos;
    // Each of the two scorings writes the line once, so a single one would mean that one scoring
    // was skipped.
    EXPECT_EQ(lines, 2);
}

// A lone candidate that matches by address wins without the ranking marks
// while the log is quiet; from level 8 on the ranking names its line. Both
// give the same two answers.
TEST_F(trunk_identify_test, a_lone_candidate_gets_the_answers_of_the_ranking) {
    // The line is null where no trunk matches, and then no log line is checked.
    struct lone_case {
        const char* what;
        const char* key;
        const char* flow;
        const char* aadr;
        const char* registrar;
        const char* uri;
        const char* source;
        const char* answer;
        const char* by_address;
        const char* line;   // the ranking's line at level 8
    };
    const lone_case cases[] = {
        {"address and port", "9", "udp:192.0.2.1:5060", "", "", "sip:1@x.example", "192.0.2.1", "9", "9",
         "Identify trunk (IP address/port match) 9 (9)"},
        {"address and DID", "4", "udp:198.51.100.7:5060", "", "", "sip:030123456@other.example", "198.51.100.7", "4",
         "4", "Identify trunk (IP address and DID +4930123456 match) 4 (4)"},
        {"address and registrar", "3", "udp:198.51.100.7:5060", "", "carrier.example",
         "sip:030123456@carrier.example", "198.51.100.7", "3", "3", "Identify trunk (IP address, trunk domain) 3 (3)"},
        {"network", "3", "", "198.51.100.0/24", "", "sip:1@x.example", "198.51.100.4", "3", "3",
         "Identify trunk (IP address match) 3 (3)"},
        {"another address", "9", "udp:192.0.2.1:5060", "", "", "sip:1@x.example", "203.0.113.9", "", "", nullptr},
        {"domain alone", "12", "", "", "", "sip:100@alpha.net", "203.0.113.9", "12", "",
         "Identify trunk (domain name match) 12 (12)"},
    };
    // Level 8 is the first at which the ranking runs for a lone candidate, so the levels cover the
    // quiet path, the boundary and the level above it.
    for (const char* level : {"0", "8", "9"}) {
        for (const lone_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + level);
            // Each round removes the previous trunk, as a second one would end the lone
            // candidate's case.
            trunks_clear();
            trunk& t = add(c.key, c.flow, c.aadr);
            // add() has no argument for the registrar, so it is set afterwards; in most cases it
            // stays empty.
            t.registrar = str(c.registrar);
            log_set_level(log_trunk, str(level));
            log_clear();
            sip_message m = request(c.uri, c.source, 5060);
            str by_address("stale");
            EXPECT_EQ(s(trunk_identify_both(m, by_address)), c.answer);
            EXPECT_EQ(s(by_address), c.by_address);
            EXPECT_EQ(s(trunk_identify(m, false)), c.answer);
            EXPECT_EQ(s(trunk_identify(m, true)), c.by_address);
            // The ranking's line is expected from level 8 on. At level 0 just the answers are
            // compared.
            if (c.line && std::string(level) != "0") { EXPECT_TRUE(test_log::logged(c.line)); }
        }
    }
}

// Port 5060 matches trunk 9 exactly. Port 6000 matches neither trunk 9 nor trunk 10 exactly, so
// the address alone decides and the last key in text order, "9", wins. Trunk 11 is outbound only
// and takes no connection, and an unknown address gets an empty key.
TEST_F(trunk_identify_test, connection_association_prefers_exact_then_last) {
    add("9", "udp:192.0.2.1:5060");
    add("10", "udp:192.0.2.1:5070");
    trunk& out = add("11", "udp:192.0.2.1:5060");
    out.dir = str("o");
    EXPECT_EQ(s(trunk_for_connection(ip_port(ip_adr_from_text(str("192.0.2.1")), 5060), sip_transport_udp)), "9");
    EXPECT_EQ(s(trunk_for_connection(ip_port(ip_adr_from_text(str("192.0.2.1")), 6000), sip_transport_udp)), "9");
    EXPECT_EQ(s(trunk_for_connection(ip_port(ip_adr_from_text(str("192.0.2.2")), 5060), sip_transport_udp)), "");
}

TEST_F(trunk_identify_test, discovered_white_list_entries_belong_to_the_trunk) {
    access_list_reset();
    trunk& t = add("9", "");
    t.aadr = str("carrier.example");
    // The state 1 is the one that counts as white; any other makes the helper return false.
    auto white = [](const char* address, int port, access_list_id list) {
        return access_list_state(ip_port(ip_adr_from_text(str(address)), port), list) == 1;
    };
    t.pending_aadr_addresses = {str("192.0.2.0/24"), str("host.example/24"), str("198.51.100.9/40"),
                                str("203.0.113.5"), str("192.0.2.77/32")};
    t.pending_flow_addresses = {str("tcp:198.51.100.1:5061")};
    trunk_apply_discovery(str("9"));
    EXPECT_TRUE(white("192.0.2.77", 5060, access_list_id::sip_udp));
    EXPECT_TRUE(white("192.0.2.77", 5060, access_list_id::sip_tcp));
    // An address from aadr is entered for both transports and for any port, here port 1, while the
    // flow address below is white for TCP on its own port 5061 and not on 5062.
    EXPECT_TRUE(white("203.0.113.5", 1, access_list_id::sip_udp));
    EXPECT_FALSE(white("198.51.100.9", 5060, access_list_id::sip_udp));   // bits beyond the address: skipped
    EXPECT_TRUE(white("198.51.100.1", 5061, access_list_id::sip_tcp));
    EXPECT_FALSE(white("198.51.100.1", 5062, access_list_id::sip_tcp));
    EXPECT_TRUE(test_log::logged_prefix("Trunk 9 (9) is associated with the following addresses: "));

    // A later discovery replaces the trunk's entries; removal takes the rest.
    trunk& again = *trunk::find(str("9"));
    again.pending_aadr_addresses = {str("203.0.113.5")};
    // The second discovery has no flow address, so the TCP entry of the first one must disappear
    // along with the network.
    again.pending_flow_addresses.clear();
    trunk_apply_discovery(str("9"));
    EXPECT_FALSE(white("192.0.2.77", 5060, access_list_id::sip_udp));
    EXPECT_FALSE(white("198.51.100.1", 5061, access_list_id::sip_tcp));
    EXPECT_TRUE(white("203.0.113.5", 1, access_list_id::sip_udp));
    trunk_record_remove(str("9"));
    EXPECT_FALSE(white("203.0.113.5", 1, access_list_id::sip_udp));
    EXPECT_TRUE(test_log::logged("Removing trunk 9"));
    access_list_reset();
}

TEST_F(trunk_identify_test, registration_identifiers_and_request) {
    trunk& t = trunk_load_row(str("3"), {{str("name"), str("Registrar")}, {str("type"), str("register")},
                                         {str("reg_account"), str("acc")}, {str("reg_registrar"), str("sip.example:5070")},
                                         {str("reg_pass"), str("pw")}, {str("uuid"), str("u-1")}, {str("domain"), str("1")},
                                         {str("other_headers"), str("Expires: 120\nX-Account: {account}")}});
    t.other_headers = str("Expires: 120\nX-Account: {account}");
    // init_registration works on binding 0, which has to exist first.
    t.bindings.resize(1);
    trunk::init_registration(t, 0);
    const trunk_registration& b = t.bindings[0];
    // Eight characters and "@pbx" make up the twelve.
    EXPECT_EQ(b.call_id.length(), 12);
    EXPECT_TRUE(b.call_id.ends_with("@pbx"));
    EXPECT_GE(b.cseq, 1024u);
    EXPECT_LE(b.cseq, 32767u);
    EXPECT_EQ(b.line.length(), 8);
    int index = -1;
    // Both lookups lead back to the same trunk object, which is how a line or a Call-ID in a
    // message finds its trunk.
    EXPECT_EQ(trunk_lookup_find(line_lookup, b.line, index), &t);
    EXPECT_EQ(trunk_lookup_find(call_id_lookup, b.call_id, index), &t);
    // The address of record takes its user from the account and splits sip.example:5070 into host
    // and port.
    name_addr from = trunk::registration_address(t);
    EXPECT_EQ(s(from.uri.get_user()), "acc");
    EXPECT_EQ(s(from.uri.get_host_lower()), "sip.example");
    EXPECT_EQ(s(from.uri.get_port()), "5070");
    // Loading again keeps the identifiers.
    str call_id = b.call_id;
    trunk& reloaded = trunk_load_row(str("3"), {{str("name"), str("Registrar")}, {str("type"), str("register")}});
    EXPECT_EQ(s(reloaded.bindings[0].call_id), s(call_id));
}

}  // namespace

TEST(trunk_registration_line, index_range_and_both_lookups) {
    struct op {
        const char* key;
        int index;
        const char* line;
    };
    // The steps run in order through set_registration_line; then each listed text is looked up and
    // compared with the trunk's key and the binding's index, such as "7/0". Trunks 7, 8 and 9 have
    // one binding each, so index 0 is valid, while -1 and 1 are out of range and must enter
    // neither the line nor the Call-ID.
    struct step_case {
        const char* what;
        std::vector<op> ops;
        // Lookups after the steps: text -> "key/index", "" for no entry.
        std::vector<std::pair<const char*, const char*>> lines, call_ids;
    } cases[] = {
        {"index -1 changes nothing", {{"7", -1, "aaaa"}}, {{"aaaa", ""}}, {{"cid-7", ""}}},
        {"index past the bindings changes nothing", {{"7", 1, "aaaa"}}, {{"aaaa", ""}}, {{"cid-7", ""}}},
        {"index 0 enters line and Call-ID", {{"7", 0, "aaaa"}}, {{"aaaa", "7/0"}}, {{"cid-7", "7/0"}}},
        {"an earlier line stays", {{"7", 0, "aaaa"}, {"7", 0, "bbbb"}}, {{"aaaa", "7/0"}, {"bbbb", "7/0"}}, {}},
        {"a text of another trunk is taken over", {{"8", 0, "cccc"}, {"7", 0, "cccc"}}, {{"cccc", "7/0"}}, {}},
        {"an empty Call-ID is entered too", {{"9", 0, ""}}, {{"", "9/0"}}, {{"", "9/0"}}},
        {"the same line twice is one entry", {{"7", 0, "dddd"}, {"7", 0, "dddd"}}, {{"dddd", "7/0"}}, {}},
    };
    for (const step_case& c : cases) {
        // This test has no fixture, so each case empties the trunks and both lookups itself;
        // entries from the case before would otherwise satisfy the lookups.
        trunks_clear();
        line_lookup.clear();
        call_id_lookup.clear();
        EXPECT_EQ(trunk_object_count(), 0) << c.what;
        for (const char* key : {"7", "8", "9"}) {
            trunk record;
            record.key = str(key);
            record.name = str(key);
            trunk_registration b;
            // Trunk 9 keeps its Call-ID unset, while the others get "cid-7" and "cid-8".
            if (std::string(key) != "9") b.call_id = str((std::string("cid-") + key).c_str());
            record.bindings.push_back(b);
            trunk_add(record);
        }
        trunk none;
        none.key = str("10");
        none.name = str("10");
        trunk_add(none);   // counted, though it has no binding
        EXPECT_EQ(trunk_object_count(), 4) << c.what;
        // Taken after the trunks are added, so that the later comparison measures the growth from
        // the steps alone.
        size_t before = line_lookup.size();
        for (const op& o : c.ops) trunk::find(str(o.key))->set_registration_line(str(o.line), o.index);
        auto entry = [](const trunk_lookup& map, const char* text) {
            auto it = map.find(str(text));
            return it == map.end() ? std::string() : s(it->second.first) + "/" + std::to_string(it->second.second);
        };
        for (const auto& [text, want] : c.lines) EXPECT_EQ(entry(line_lookup, text), want) << c.what << " " << text;
        for (const auto& [text, want] : c.call_ids) EXPECT_EQ(entry(call_id_lookup, text), want) << c.what << " " << text;
        // The size is tested first because the second step exists only in some cases. The key is
        // compared too: when trunks 8 and 7 both set "cccc", the entry changes hands, which is a
        // different case from one trunk repeating its line.
        bool same_twice = c.ops.size() == 2 && std::string(c.ops[0].line) == c.ops[1].line &&
                          std::string(c.ops[0].key) == c.ops[1].key;
        if (same_twice) {
            EXPECT_EQ(line_lookup.size(), before + 1) << c.what;
        }
        // A single step with a valid index must also store the line on the binding, not just in
        // the lookup.
        if (c.ops[0].index == 0 && c.ops.size() == 1) {
            EXPECT_EQ(s(trunk::find(str(c.ops[0].key))->bindings[0].line), c.ops[0].line) << c.what;
        }
    }
    // The trunks and lookups are shared by the whole test program, so they are emptied for
    // whichever test runs next.
    trunks_clear();
    line_lookup.clear();
    call_id_lookup.clear();
}

}  // namespace trunks_test
