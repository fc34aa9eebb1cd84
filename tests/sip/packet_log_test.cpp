// The packet log of sent messages: the system log by class setting, the
// tenant log by the tenant's filter and watch list, the packet capture and the
// release of a call port that waited for its ACK.
#include "config/columns/domains.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/packet_log.h"
#include "net/address_watchlist.h"
#include "sip/transport_receive.h"
#include "sip_test_util.h"
#include "storage/table.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace packet_log_test {

namespace {

using sip_test::s;

ip_port at(const char* address, int port = 5060) { return ip_port(ip_adr_from_text(str(address)), port); }

// The hooks below are free functions without state, so they record the call port indexes they are
// given in these two lists. SetUp empties both, or the calls of an earlier test would be counted.
std::vector<int> captured;
void capture(int index, bool, const str&, const ip_port&, const ip_port&) { captured.push_back(index); }
std::vector<int> released;
void release(int index) { released.push_back(index); }

class packet_log_test : public loaded_dir_test {
protected:
    int tenant = 0;
    stand_in_rows::scoped_media_row media{stand_in_rows::scoped_media_row::from_empty{}};

    void SetUp() override {
        loaded_dir_test::SetUp();
        // Filters are cached by tenant id, and ids come again from test to test, so an old filter
        // could be applied to the new tenant.
        packet_log_filters_clear();
        captured.clear();
        released.clear();
        // Takes the place of the real capture, so that a test sees which call port a packet was
        // captured for.
        pcap_add_sip.provide(capture);
        media.row.release = release;
        media.apply();
        packet_filter_forget.provide(packet_log_forget_domain);
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("t.example"), false, false);
        log_set_length_for_domain(tenant, -1);
        // Tenant logs outlive the tables; a tenant id comes again in the next test.
        log_buffer_for_domain(tenant).records.clear();
        // With the four classes off, a packet reaches the system log only through what the test
        // itself turns on.
        for (int i : {setting_log_sip_register, setting_log_sip_subnot, setting_log_sip_dialog, setting_log_sip_other})
            ctrl_write_setting(i, str("false"));
    }
    void TearDown() override {
        // Takes the hooks of this fixture out again before the base class tears down, so that
        // later tests do not call into it.
        pcap_add_sip.provide(nullptr);
        packet_filter_forget.provide(nullptr);
        call_ports_shutdown();
        packet_log_filters_clear();
        loaded_dir_test::TearDown();
    }
    // Without a text it sends a bare request line of the given method. The method is handed over
    // apart from the text, so a response can be logged under the method it answers.
    static void send(int domain, int index, const char* method, const ip_port& remote, const char* text = nullptr) {
        std::string t = text ? text : std::string(method) + " sip:x SIP/2.0\r\n\r\n";
        log_sip_packet(domain, index, str(t.c_str()), str(method), str("Tx"), at("10.0.0.1"), remote);
    }
    // Other parts of the program may write to the same log, so lines of other categories are left
    // out of the count.
    static int global_lines() {
        int n = 0;
        for (const log_record& r : log_buffer_global().records)
            if (r.category == log_packets) n++;
        return n;
    }
    int tenant_lines() {
        int n = 0;
        for (const log_record& r : log_buffer_for_domain(tenant).records)
            if (r.category == log_packets) n++;
        return n;
    }
};

TEST_F(packet_log_test, white_space_is_neither_logged_nor_captured) {
    test_call_port(2, str("c-2"));
    ctrl_write_setting(setting_log_sip_dialog, str("true"));
    // Blank packets of this kind serve as keep-alives. The class is on and the call port exists,
    // so the white space alone keeps this one out; the same call with a real request is both
    // logged and captured.
    send(tenant, 2, "INVITE", at("10.0.0.9"), " \r\n\t ");
    EXPECT_EQ(global_lines(), 0);
    EXPECT_TRUE(captured.empty());
    send(tenant, 2, "INVITE", at("10.0.0.9"));
    EXPECT_EQ(global_lines(), 1);
    EXPECT_EQ(captured, std::vector<int>{2});
}

TEST_F(packet_log_test, system_log_follows_the_class_settings) {
    // Domain 0 and index -1 stand for a packet without tenant and without call port, which leaves
    // the system log as the one place it can go.
    send(0, -1, "REGISTER", at("10.0.0.9"));
    send(0, -1, "OPTIONS", at("10.0.0.9"));
    EXPECT_EQ(global_lines(), 0);

    ctrl_write_setting(setting_log_sip_register, str("true"));
    // The text is a response and does not start with REGISTER. The class comes from the method
    // argument, so answers are logged together with their requests.
    send(0, -1, "REGISTER", at("10.0.0.9"), "SIP/2.0 200 OK\r\nCSeq: 2 REGISTER\r\n\r\n");
    ASSERT_EQ(global_lines(), 1);
    const log_record& r = log_buffer_global().records.back();
    EXPECT_EQ(s(r.text), "SIP Tx 10.0.0.9:5060:");
    EXPECT_EQ(s(r.attachment), "SIP/2.0 200 OK\r\nCSeq: 2 REGISTER\r\n\r\n");
    EXPECT_EQ(r.level, 5);

    // An INVITE before its call port exists is "other" in the system log.
    ctrl_write_setting(setting_log_sip_dialog, str("true"));
    send(0, -1, "INVITE", at("10.0.0.9"));
    EXPECT_EQ(global_lines(), 1);
    ctrl_write_setting(setting_log_sip_other, str("true"));
    send(0, -1, "INVITE", at("10.0.0.9"));
    EXPECT_EQ(global_lines(), 2);
}

// With every class off, the system watch list alone lets a packet of a watched
// address into the log; the list follows its setting, also back and forth.
TEST_F(packet_log_test, system_watch_list_follows_its_setting) {
    // "nohost" is no address. It is passed over and must not end the list, since the IPv6 address
    // behind it still counts.
    ctrl_write_setting(setting_log_sip_watchlist, str("192.0.2.4 nohost 2001:db8::7"));
    EXPECT_TRUE(sip_watchlist_contains(ip_adr_from_text(str("192.0.2.4"))));
    EXPECT_TRUE(sip_watchlist_contains(ip_adr_from_text(str("2001:db8::7"))));
    EXPECT_FALSE(sip_watchlist_contains(ip_adr_from_text(str("192.0.2.5"))));
    send(0, -1, "OPTIONS", at("192.0.2.4"));
    send(0, -1, "OPTIONS", at("192.0.2.5"));
    EXPECT_EQ(global_lines(), 1);

    // Nothing but the setting is written here. The lookup itself has to notice the new text, or
    // the address would stay watched.
    ctrl_write_setting(setting_log_sip_watchlist, str());
    EXPECT_FALSE(sip_watchlist_contains(ip_adr_from_text(str("192.0.2.4"))));
    send(0, -1, "OPTIONS", at("192.0.2.4"));
    EXPECT_EQ(global_lines(), 1);

    ctrl_write_setting(setting_log_sip_watchlist, str("192.0.2.5"));
    EXPECT_FALSE(sip_watchlist_contains(ip_adr_from_text(str("192.0.2.4"))));
    EXPECT_TRUE(sip_watchlist_contains(ip_adr_from_text(str("192.0.2.5"))));
    send(0, -1, "OPTIONS", at("192.0.2.5"));
    EXPECT_EQ(global_lines(), 2);
    // SetUp turns off the four classes but does not touch this list, so it is emptied here for the
    // tests that follow.
    ctrl_write_setting(setting_log_sip_watchlist, str());
}

TEST_F(packet_log_test, tenant_filter_with_watch_list) {
    domains::rows.set(tenant, domains::log_level, str("sip=5 regs=true watchlist=10.0.0.7+2001%3Adb8%3A%3A1+nohost"), false,
                false);
    // REGISTER passes by its class, the next two packets by their watched addresses, and the last
    // by neither, which makes three lines.
    send(tenant, -1, "REGISTER", at("10.0.0.9"));
    send(tenant, -1, "OPTIONS", at("10.0.0.7"));
    send(tenant, -1, "NOTIFY", at("2001:db8::1"));
    send(tenant, -1, "OPTIONS", at("10.0.0.8"));
    EXPECT_EQ(tenant_lines(), 3);
    EXPECT_EQ(global_lines(), 0);
    // The INVITE of a call is "dialog" for the tenant even before its port exists.
    send(tenant, -1, "INVITE", at("10.0.0.8"));
    EXPECT_EQ(tenant_lines(), 3);

    domains::rows.set(tenant, domains::log_level, str("dialog=true"), false, false);
    send(tenant, -1, "INVITE", at("10.0.0.8"));
    EXPECT_EQ(tenant_lines(), 3) << "the cached filter holds until the settings are applied";
    // Writing the column alone does not reach the cached filter; after this step the next packet
    // is judged by the new text.
    domain_apply_log_settings(tenant, str("dialog=true"), false);
    log_set_length_for_domain(tenant, -1);
    // Removes the three older lines, so the count of 1 is the new INVITE alone.
    log_clear_for_domain(tenant);
    send(tenant, -1, "INVITE", at("10.0.0.8"));
    EXPECT_EQ(tenant_lines(), 1);
}

TEST_F(packet_log_test, filter_classes) {
    // A class is turned on by "true" and not by "yes": OPTIONS falls under other and stays
    // unwanted in the cases below.
    packet_log_filter f = packet_log_filter::from_text(str("subnot=true other=yes watchlist=192.0.2.4 length=50"));
    // A NOTIFY that belongs to a call port counts as dialog. With index 9 it is refused, although
    // subnot is on and the same NOTIFY with -1 is wanted.
    test_call_port(9, str("c-9"));
    struct {
        const char* method;
        const char* remote;
        int index;
        bool wanted;
    } cases[] = {
        {"SUBSCRIBE", "10.0.0.1", -1, true}, {"NOTIFY", "10.0.0.1", -1, true},  {"OPTIONS", "10.0.0.1", -1, false},
        {"NOTIFY", "10.0.0.1", 9, false},    {"INVITE", "192.0.2.4", -1, true}, {"REGISTER", "10.0.0.1", -1, false},
        {"CANCEL", "10.0.0.1", -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.wants(str(c.method), at(c.remote), c.index), c.wanted) << c.method << " " << c.remote;
}

TEST_F(packet_log_test, a_sent_ack_releases_the_port_that_waited_for_it) {
    call_port& port = test_call_port(4, str("c-4"));
    port.ack_missing = true;
    // The log classes are off and no line is written, yet the port is released. The release must
    // not hang on whether the packet is logged, or ports would stay occupied whenever logging is
    // off.
    send(0, 4, "ACK", at("10.0.0.9"));
    EXPECT_EQ(released, std::vector<int>{4});
    EXPECT_FALSE(port.ack_missing);
    EXPECT_EQ(global_lines(), 0);
    // An ACK may be sent again. The flag is cleared by now, so the port must not be released a
    // second time, when it might already serve another call.
    send(0, 4, "ACK", at("10.0.0.9"));
    EXPECT_EQ(released.size(), 1u);
}

TEST_F(packet_log_test, incoming_invite_into_the_tenant_log) {
    domains::rows.set(tenant, domains::log_level, str("dialog=true"), false, false);
    // The column is written before the first lookup for this tenant, so no cached filter stands in
    // its way. The source port 5062 has to appear in the line.
    log_invite_for_domain(tenant, -1, at("192.0.2.9", 5062), str("INVITE sip:1@t SIP/2.0\r\n\r\n"));
    ASSERT_EQ(tenant_lines(), 1);
    EXPECT_EQ(s(log_buffer_for_domain(tenant).records.back().text), "SIP Rx 192.0.2.9:5062 invite:");
}

TEST_F(packet_log_test, receive_side_filters_are_set_and_removed) {
    set_domain_rx_log_filter(tenant, str("regs=true"));
    // Stops the test here if there is no filter, as the next line follows the pointer.
    ASSERT_NE(domain_rx_log_filter(tenant), nullptr);
    EXPECT_TRUE(domain_rx_log_filter(tenant)->regs);
    // Empty text removes the filter instead of storing one with nothing turned on. The lookup then
    // gives a null pointer, which callers have to expect.
    set_domain_rx_log_filter(tenant, str());
    EXPECT_EQ(domain_rx_log_filter(tenant), nullptr);
}

}  // namespace

}  // namespace packet_log_test
