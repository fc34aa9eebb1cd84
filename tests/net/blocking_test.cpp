// Automatic blocking: failed attempts per sender, connection bursts per address,
// the ladder of durations, notices, and the history tables.
#include "access_list_test_util.h"
#include "config/columns/blocklist.h"
#include "config/columns/connections.h"
#include "core/file_flusher.h"
#include "tests/common/work_dir.h"
#include <atomic>
#include <cstdio>

namespace blocking_test {

// The lists by their names alone: most lines here name one.
using enum access_list_id;

using access_test::ep;
using dns_test::advance;
using dns_test::text;

namespace {

struct notice {
    int type_setting;
    std::string subject, body, detail;
    bool sms, email;
};

std::vector<notice>& notices() {
    static std::vector<notice> list;
    return list;
}

void record_notice(int, int type_setting, const str& subject, const str& body, const str& detail, bool sms, bool email) {
    notices().push_back({type_setting, text(subject), text(body), text(detail), sms, email});
}

str describe(const str& packet) { return packet.starts_with("REGISTER") ? str("REGISTER 100@example.com") : str(); }

usec_time pinned_wall = usec_time::from_seconds(1700000000);   // 2023-11-14 22:13:20 UTC
usec_time pinned_clock() { return pinned_wall; }

class blocking_test : public access_test::fixture {
protected:
    const ip_port local = ep("192.0.2.254:5060");
    int64_t t0 = 1000000000;

    void SetUp() override {
        fixture::SetUp();
        notices().clear();
        admin_notification_send.provide(record_notice);
        describe_sip_packet.provide(describe);
        pinned_wall = usec_time::from_seconds(1700000000);
        blocking_set_wall_clock(pinned_clock);
    }
    // n attempts of weight 16, ms apart, from one sender.
    void attempts(const ip_port& who, int n, int ms_apart, access_list_id list = sip_udp, bool domain = false) {
        for (int i = 0; i < n; i++)
            access_list_count_attempt(t0 + int64_t(i) * ms_apart * 1000, who, local, 16, list, str("SIP"), domain,
                                      str("REGISTER sip:example.com SIP/2.0\r\n"));
    }
    static std::string cell(table& t, int id, const char* column) { return text(t.get(id, column_named(t, str(column)))); }
};

TEST_F(blocking_test, five_failures_within_the_period_block_for_ten_seconds) {
    ip_port who = ep("203.0.113.5:5070");
    attempts(who, 4, 200);
    EXPECT_EQ(access_list_state(who, sip_udp), 0);
    attempts(who, 1, 0);   // the fifth, still within one second of the first
    EXPECT_EQ(access_list_state(who, sip_udp), -1);
    EXPECT_EQ(access_list_state(ep("203.0.113.5:9999"), sip_udp), -1);   // the address is blocked
    EXPECT_EQ(access_list_state(who, sip_tcp), 0);
    EXPECT_NE(entries().find("\"adr\":\"203.0.113.5\",\"port\":0,\"mask\":32,\"type\":\"udp\",\"duration\":10,"
                             "\"enabled\":false,\"comment\":\"REGISTER 100@example.com\""),
              std::string::npos)
        << entries();
    ASSERT_EQ(blocklist::rows.row_count(), 1);
    int row = blocklist::rows.first();
    EXPECT_EQ(cell(blocklist::rows, row, "type"), "auth");
    EXPECT_EQ(cell(blocklist::rows, row, "remote"), "203.0.113.5:5070");
    EXPECT_EQ(cell(blocklist::rows, row, "local"), "192.0.2.254:5060");
    EXPECT_EQ(cell(blocklist::rows, row, "duration"), "10");
    EXPECT_EQ(cell(blocklist::rows, row, "attempts"), "5");
    EXPECT_EQ(cell(blocklist::rows, row, "stamp"), "1700000000.000000");
    EXPECT_TRUE(notices().empty());   // 10 seconds is below both thresholds
    // Later attempts are not counted while the counter stands at its mark.
    attempts(who, 3, 10);
    EXPECT_EQ(blocklist::rows.row_count(), 1);
    advance(11000000);
    EXPECT_EQ(access_list_state(who, sip_udp), 0);
}

// How guesses may arrive: however the sender varies its source port (UDP,
// TCP, TLS: lists 1 and 2) or its address within one IPv6 /64, the guesses
// add up and the sender is blocked at the threshold; a manual white entry
// exempts it, and a good registration of one port between the guesses
// resets nothing.
TEST_F(blocking_test, guess_forms) {
    enum class form { one_port, new_port, new_address_in_64 };
    const struct {
        const char* what;
        const char* sender;   // the first guess's source; later ones vary as the form says
        form how;
        access_list_id list;
        bool credentials;     // counted as failed digest credentials, else as an attempt
        bool white;           // a manual allowing entry covers the sender
        bool good_between;    // a registration of another port earns a white entry after the second guess
        const char* other;    // a sender that must keep its verdict 0
    } cases[] = {
        {"UDP, one port", "203.0.113.40:5060", form::one_port, sip_udp, true, false, false, "203.0.113.41:5060"},
        {"UDP, a new port per guess", "203.0.113.42:40000", form::new_port, sip_udp, true, false, false,
         "203.0.113.43:1"},
        {"TCP, a new connection per guess", "203.0.113.44:40000", form::new_port, sip_tcp, true, false, false,
         "203.0.113.45:1"},
        {"TLS, a new connection per guess", "203.0.113.46:40000", form::new_port, sip_tcp, true, false, false,
         "203.0.113.47:1"},
        {"UDP attempts, a new port each", "203.0.113.48:40000", form::new_port, sip_udp, false, false, false,
         "203.0.113.49:1"},
        {"IPv6, a new port per guess", "[2001:db8:1:2::7]:40000", form::new_port, sip_udp, true, false, false,
         "[2001:db8:1:3::7]:40000"},
        {"IPv6, a new address of one /64 per guess", "[2001:db8:1:2::1]:5060", form::new_address_in_64, sip_tcp, true,
         false, false, "[2001:db8:1:3::1]:5060"},
        {"white-listed address, a new port per guess", "198.51.100.40:40000", form::new_port, sip_udp, true, true,
         false, "198.51.100.41:1"},
        {"a good registration between the guesses", "203.0.113.50:40000", form::new_port, sip_udp, true, false, true,
         "203.0.113.51:1"},
    };
    for (const auto& c : cases) {
        clear_all();
        describe_sip_packet.provide(describe);
        ip_port first = ep(c.sender);
        if (c.white) access_list_manual_set(ip_port(first.adr, 0), 32, true, 1);
        auto guess = [&](int i) {
            ip_port who = first;
            if (c.how == form::new_port) who.port = first.port + i;
            if (c.how == form::new_address_in_64) {
                who.adr = str(first.adr);
                who.adr.writable_data()[15] = char(i + 1);
            }
            int64_t at = t0 + int64_t(i) * 10000;
            if (c.credentials)
                access_list_count_failed_credentials(at, who, local, c.list, str("SIP"), false,
                                                     str("REGISTER sip:x SIP/2.0\r\n"));
            else
                access_list_count_attempt(at, who, local, 16, c.list, str("SIP"), false, str("REGISTER sip:x SIP/2.0\r\n"));
            if (c.good_between && i == 1) {
                ip_port good = first;
                good.port = 5060;
                access_list_add_entry(good, 48, true, c.list, 600, str("REG"));
            }
            return who;
        };
        // blacklist_attempts_other is 5: four guesses leave the sender alone.
        ip_port last;
        for (int i = 0; i < 4; i++) last = guess(i);
        EXPECT_EQ(access_list_state(last, c.list), c.white ? 1 : 0) << c.what;
        last = guess(4);
        if (c.white) {
            EXPECT_EQ(access_list_state(last, c.list), 1) << c.what;
            EXPECT_EQ(blocklist::rows.row_count(), 0) << c.what;
            continue;
        }
        EXPECT_EQ(access_list_state(last, c.list), -1) << c.what;
        // The next guess, from yet another port (or address of the /64), meets the block.
        ip_port next = last;
        if (c.how == form::new_port) next.port++;
        if (c.how == form::new_address_in_64) next.adr.writable_data()[15] = char(99);
        EXPECT_EQ(access_list_state(next, c.list), -1) << c.what;
        EXPECT_EQ(access_list_state(next, c.list == sip_udp ? sip_tcp : sip_udp), 0) << c.what << ": the other list";
        EXPECT_EQ(access_list_state(ep(c.other), c.list), 0) << c.what;
        EXPECT_EQ(blocklist::rows.row_count(), 1) << c.what;
        // An IPv6 block covers the /64: listed with mask 64.
        if (c.how == form::new_address_in_64) {
            EXPECT_NE(entries().find("\"adr\":\"[2001:db8:1:2::]\",\"port\":0,\"mask\":64"), std::string::npos)
                << entries();
        }
        if (c.good_between) {
            // The port that registered keeps its white entry.
            ip_port good = first;
            good.port = 5060;
            EXPECT_EQ(access_list_state(good, c.list), 1) << c.what;
        }
    }
}

TEST_F(blocking_test, attempts_further_apart_than_the_period_never_add_up) {
    ip_port who = ep("203.0.113.6:5060");
    attempts(who, 20, 1100);
    EXPECT_EQ(access_list_state(who, sip_udp), 0);
    EXPECT_EQ(access_list_failure_count(), 1u);
    EXPECT_EQ(access_list_failure_list_count(), 1u);
    // A known domain needs 20 attempts.
    ip_port other = ep("203.0.113.7:5060");
    attempts(other, 19, 10, sip_udp, true);
    EXPECT_EQ(access_list_state(other, sip_udp), 0);
    attempts(other, 1, 0, sip_udp, true);
    EXPECT_EQ(access_list_state(other, sip_udp), -1);
}

TEST_F(blocking_test, allowed_senders_are_never_blocked) {
    const struct {
        const char* what;
        void (*prepare)(const ip_port& who);
    } cases[] = {
        {"manual allowing entry", [](const ip_port& who) { access_list_manual_set(ip_port(who.adr, 0), 24, true, 1); }},
        {"white address and port",
         [](const ip_port& who) { access_list_add_entry(who, 48, true, sip_udp, 600, str()); }},
        {"white address", [](const ip_port& who) { access_list_add_entry(who, 32, true, sip_udp, 600, str()); }},
    };
    for (const auto& c : cases) {
        clear_all();
        ip_port who = ep("198.51.100.20:5060");
        c.prepare(who);
        attempts(who, 10, 10);
        EXPECT_EQ(access_list_state(who, sip_udp), 1) << c.what;
        EXPECT_EQ(blocklist::rows.row_count(), 0) << c.what;
    }
    // The unspecified address is never blocked either.
    attempts(ep("0.0.0.0:5060"), 10, 10);
    EXPECT_EQ(blocklist::rows.row_count(), 0);
}

TEST_F(blocking_test, ladder_steps) {
    const struct {
        int duration, min, max, expect;
    } cases[] = {
        {0, 10, 3600, 10},    {10, 10, 3600, 20},     {25, 10, 3600, 30},       {600, 10, 3600, 1800},
        {1800, 10, 3600, 3600}, {3600, 10, 3600, 3600}, {0, 120, 3600, 120},     {3600, 10, 100000, 7200},
        {2419200, 0, 99999999, 2419200}, {5000000, 0, 99999999, 5000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_escalation_next(c.duration, c.min, c.max), c.expect) << c.duration << " " << c.min << " " << c.max;
}

TEST_F(blocking_test, repeated_blocks_climb_and_the_record_is_forgotten) {
    ip_port who = ep("203.0.113.9:5060");
    const int expect[] = {10, 20, 30, 60, 120, 300, 600, 1800, 3600, 3600};
    for (int d : expect) {
        EXPECT_EQ(access_list_block_address(who, sip_tcp, str("test")), d);
        EXPECT_EQ(block_escalation_duration(str("tcp 203.0.113.9")), d);
    }
    advance(7201000000LL);   // twice the last duration without a block
    EXPECT_EQ(block_escalation_duration(str("tcp 203.0.113.9")), 0);
    EXPECT_EQ(access_list_block_address(who, sip_tcp, str("test")), 10);
    // With a white entry for the address, the block takes the address and port.
    access_list_add_entry(ep("203.0.113.10:0"), 32, true, services, 600, str());
    EXPECT_EQ(access_list_block_address(ep("203.0.113.10:7000"), services, str("x")), 10);
    EXPECT_EQ(block_escalation_duration(str("http 203.0.113.10:7000")), 10);
    EXPECT_EQ(access_list_state(ep("203.0.113.10:7000"), services), -1);
    EXPECT_EQ(access_list_state(ep("203.0.113.10:7001"), services), 1);
}

TEST_F(blocking_test, notices_by_duration) {
    const struct {
        const char* min_duration;
        bool sms, email;
    } cases[] = {{"10", false, false}, {"600", false, true}, {"1800", true, true}};
    int n = 0;
    for (const auto& c : cases) {
        notices().clear();
        set(setting_blacklist_min_duration, c.min_duration);
        ip_port who = ep("203.0.113." + std::to_string(20 + n++) + ":5060");
        attempts(who, 5, 10);
        if (!c.sms && !c.email) {
            EXPECT_TRUE(notices().empty()) << c.min_duration;
            continue;
        }
        ASSERT_EQ(notices().size(), 1u) << c.min_duration;
        const notice& got = notices()[0];
        EXPECT_EQ(got.sms, c.sms);
        EXPECT_EQ(got.email, c.email);
        EXPECT_EQ(got.type_setting, int(setting_email_blacklist_ip));
        EXPECT_EQ(got.subject, "Address " + text(who.to_text()) + " has been blocked");
        int minutes = (std::stoi(c.min_duration) + 30) / 60;
        EXPECT_EQ(got.body, "The IP address " + text(who.to_text()) + " has been blocked for " + std::to_string(minutes) +
                                " minutes because there were 5 unsuccessful authentication attempts to 192.0.2.254:5060.");
        EXPECT_EQ(got.detail, "REGISTER sip:example.com SIP/2.0\r\n");
        EXPECT_TRUE(logged_contains(got.body));
    }
}

TEST_F(blocking_test, connection_bursts_block_the_address) {
    set(setting_blacklist_conthres, "3");
    const struct {
        const char* min_duration;
        const char* span;
    } cases[] = {{"119", "119 seconds"}, {"120", "2 minutes"}};
    int n = 0;
    for (const auto& c : cases) {
        notices().clear();
        set(setting_blacklist_min_duration, c.min_duration);
        std::string adr = "198.51.100." + std::to_string(50 + n++);
        for (int i = 0; i < 3; i++)
            access_list_count_connection(ep(adr + ":" + std::to_string(40000 + i)), sip_tcp, 1, local);
        EXPECT_EQ(access_list_state(ep(adr + ":1"), sip_tcp), -1) << adr;
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_TRUE(notices()[0].sms && notices()[0].email);
        EXPECT_EQ(notices()[0].body, "The IP address " + adr + " has been blocked for " + c.span +
                                         " because its accepted connections reached blacklist_conthres (3), each"
                                         " within blacklist_contdur (10 s) of the one before, the last to"
                                         " 192.0.2.254:5060.");
        int row = blocklist::rows.last();
        EXPECT_EQ(cell(blocklist::rows, row, "type"), "conn");
        EXPECT_EQ(cell(blocklist::rows, row, "remote"), adr);
        EXPECT_EQ(cell(blocklist::rows, row, "attempts"), "3");
        // Already blocked: further connections change nothing.
        access_list_count_connection(ep(adr + ":41000"), sip_tcp, 1, local);
        EXPECT_EQ(notices().size(), 1u);
    }
    // The counter goes when no connection follows within blacklist_contdur.
    access_list_count_connection(ep("198.51.100.60:1"), services, 1, local);
    EXPECT_EQ(access_list_accept_count(services), 1u);
    advance(11000000);
    EXPECT_EQ(access_list_accept_count(services), 0u);
}

TEST_F(blocking_test, white_entries_and_connection_blocking) {
    set(setting_blacklist_conthres, "2");
    // A white address-and-port entry on list 2 keeps the address from being counted.
    access_list_add_entry(ep("198.51.100.70:5060"), 48, true, sip_tcp, 600, str());
    for (int i = 0; i < 5; i++)
        access_list_count_connection(ep("198.51.100.70:" + std::to_string(30000 + i)), sip_tcp, 1, local);
    EXPECT_EQ(access_list_accept_count(sip_tcp), 0u);
    EXPECT_EQ(access_list_state(ep("198.51.100.70:0"), sip_tcp), 0);
    // A white entry for the address alone does not stop the block and is replaced.
    access_list_add_entry(ep("198.51.100.71:0"), 32, true, sip_tcp, 600, str());
    for (int i = 0; i < 2; i++)
        access_list_count_connection(ep("198.51.100.71:" + std::to_string(30000 + i)), sip_tcp, 1, local);
    EXPECT_EQ(access_list_state(ep("198.51.100.71:0"), sip_tcp), -1);
    // blacklist_conthres 0 switches connection blocking off.
    set(setting_blacklist_conthres, "0");
    for (int i = 0; i < 10; i++)
        access_list_count_connection(ep("198.51.100.72:" + std::to_string(30000 + i)), sip_tcp, 1, local);
    EXPECT_EQ(access_list_state(ep("198.51.100.72:0"), sip_tcp), 0);
}

TEST_F(blocking_test, accepted_connections_count_per_address) {
    // Only the attempt count here: connection bursts are off.
    set(setting_blacklist_conthres, "0");
    ip_port server = ep("192.0.2.254:443");
    // 20 attempts of a known domain at weight 2 each: 160 connections, every
    // one from a new source port.
    for (int i = 0; i < 159; i++)
        access_list_count_accept(ep("203.0.113.80:" + std::to_string(20000 + i)), server, services);
    EXPECT_EQ(access_list_state(ep("203.0.113.80:1"), services), 0);
    EXPECT_EQ(access_list_failure_count(), 1u);
    access_list_count_accept(ep("203.0.113.80:25000"), server, services);
    EXPECT_EQ(access_list_state(ep("203.0.113.80:1"), services), -1);
    int row = blocklist::rows.last();
    EXPECT_EQ(cell(blocklist::rows, row, "remote"), "203.0.113.80");
    EXPECT_EQ(cell(blocklist::rows, row, "attempts"), "20");
    EXPECT_NE(entries().find("\"comment\":\"accept\""), std::string::npos);
}

TEST_F(blocking_test, failure_counters_are_bounded) {
    for (size_t i = 0; i < access_list_failure_limit + 10; i++) {
        str adr = ip_adr_from_text(str("10.0.0.0"));
        char* p = adr.writable_data();
        p[1] = char(i >> 16);
        p[2] = char(i >> 8);
        p[3] = char(i);
        access_list_count_attempt(t0, ip_port(adr, 5060), local, 16, sip_udp, str("x"), false, str());
    }
    EXPECT_EQ(access_list_failure_count(), access_list_failure_limit);
    EXPECT_EQ(access_list_failure_list_count(), access_list_failure_limit);
    access_list_failure_drop(ip_port(ip_adr_from_text(str("10.1.134.169")), 5060));   // the last one counted
    EXPECT_EQ(access_list_failure_count(), access_list_failure_limit - 1);
    EXPECT_EQ(access_list_failure_list_count(), access_list_failure_limit - 1);
}

TEST_F(blocking_test, connection_history_rows) {
    set(setting_blacklist_conthres, "0");
    access_list_count_connection(ep("198.51.100.90:1"), sip_tcp, 1, local);
    access_list_count_connection(ep("198.51.100.90:2"), sip_tcp, 1, local);
    access_list_count_connection(ep("[2001:db8::90]:2"), sip_tcp, 1, local);
    ASSERT_EQ(connections::rows.row_count(), 2);
    int first = connections::rows.first();
    EXPECT_EQ(cell(connections::rows, first, "remote"), "198.51.100.90");
    EXPECT_EQ(cell(connections::rows, first, "local"), "192.0.2.254:5060");
    EXPECT_EQ(cell(connections::rows, first, "count"), "2");
    EXPECT_EQ(cell(connections::rows, first, "time"), "141120232212");   // 22:13 falls in the 22:12 bucket (UTC)
    EXPECT_EQ(cell(connections::rows, connections::rows.last(), "remote"), "[2001:db8::90]");
    // A day later the old rows are purged.
    pinned_wall = usec_time::from_seconds(1700000000 + 86400 + 360);
    access_list_count_connection(ep("198.51.100.91:1"), sip_tcp, 1, local);
    ASSERT_EQ(connections::rows.row_count(), 1);
    EXPECT_EQ(cell(connections::rows, connections::rows.first(), "time"), "151120232218");
    // History 0: each connection deletes the oldest row and adds none.
    set(setting_blacklist_history, "0");
    access_list_count_connection(ep("198.51.100.92:1"), sip_tcp, 1, local);
    EXPECT_EQ(connections::rows.row_count(), 0);
}

TEST_F(blocking_test, block_history_is_purged) {
    set(setting_blacklist_history, "100");
    attempts(ep("203.0.113.30:5060"), 5, 0);
    pinned_wall = usec_time::from_seconds(1700000000 + 101);
    attempts(ep("203.0.113.31:5060"), 5, 0);
    ASSERT_EQ(blocklist::rows.row_count(), 1);
    EXPECT_EQ(cell(blocklist::rows, blocklist::rows.first(), "remote"), "203.0.113.31:5060");
}

}  // namespace

namespace {
std::atomic<int> syncs_on_this_thread{0};
thread_local bool on_test_thread = false;
int count_sync(int) {
    if (on_test_thread) syncs_on_this_thread++;
    return 0;
}
}  // namespace

// Connections from ever new addresses within one bucket: the history stays
// within its count limit, oldest rows first, and recording a connection never
// waits for a disk sync.
TEST_F(blocking_test, connection_history_is_bounded_and_never_syncs_in_the_accept_path) {
    set(setting_blacklist_conthres, "0");
    // The rows go to files, as in the daemon.
    scoped_work_dir work("quilm_history_test");
    connections::rows.open(str("connections"));
    access_test::declare(connections::rows, {{"remote", true}, {"local", true}, {"count", false}, {"time", true}});
    on_test_thread = true;
    syncs_on_this_thread = 0;
    file_sync_ops counting{count_sync, count_sync, count_sync, nullptr};
    file_sync_install(counting);
    const int senders = connection_history_limit + 5000;
    for (int i = 0; i < senders; i++) {
        char text[64];
        snprintf(text, sizeof text, "[2001:db8:0:%x::%x]:5060", i >> 16, i & 0xffff);
        access_list_count_connection(ep(text), sip_tcp, 1, local);
    }
    EXPECT_EQ(syncs_on_this_thread.load(), 0);
    EXPECT_EQ(connections::rows.row_count(), connection_history_limit);
    // The newest sender is there, the first ones went.
    EXPECT_EQ(cell(connections::rows, connections::rows.last(), "remote"), "[2001:db8::61a7]");
    EXPECT_NE(cell(connections::rows, connections::rows.first(), "remote"), "[2001:db8::]");
    int dropped = 0;
    for (const auto& r : log_buffer_global().records)
        if (text(r.text).find("Connection history holds") != std::string::npos) dropped++;
    EXPECT_EQ(dropped, 1);
    file_flusher_finish();
    file_sync_restore();
    on_test_thread = false;
    connections::rows.delete_all_rows();
    connections::rows.open(str());
}

namespace {

usec_time sign_in_clock = usec_time(5000000000);
usec_time sign_in_now() { return sign_in_clock; }
void later(int64_t us) { sign_in_clock = usec_time(sign_in_clock.v + uint64_t(us)); }

// Failed sign-ins of an address on every way in make one count, slow ones
// too; the threshold blocks the address (not another one, not an IPv6
// neighbour outside its /64) for the next step of its ladder, and a manual
// white entry exempts it.
TEST_F(blocking_test, sign_in_failures_block_the_address_on_a_ladder) {
    scheduler_set_test_source(sign_in_now);
    ip_port who = ep("203.0.113.7:40000");
    ip_port other = ep("203.0.113.8:40000");
    const char* ways[] = {"HTTP", "SIP", "HTTP Basic"};
    for (int i = 0; i < sign_in_failure_threshold - 1; i++) {
        // A new source port per try, 30 s apart: 4.5 minutes in all.
        EXPECT_FALSE(sign_in_failure(ip_port(who.adr, 40000 + i), ways[i % 3]));
        later(30000000);
    }
    EXPECT_FALSE(sign_in_blocked(who));
    EXPECT_TRUE(sign_in_failure(who, "HTTP"));
    EXPECT_TRUE(sign_in_blocked(ep("203.0.113.7:1")));
    EXPECT_FALSE(sign_in_blocked(other));
    EXPECT_TRUE(logged_contains("Blocked sign-ins from 203.0.113.7 for 10 seconds after 10 failed attempts (HTTP)"));
    // Tries during the block start nothing new.
    for (int i = 0; i < 20; i++) EXPECT_FALSE(sign_in_failure(who, "HTTP"));
    later(9000000);
    EXPECT_TRUE(sign_in_blocked(who));
    later(1000001);
    EXPECT_FALSE(sign_in_blocked(who));
    // The next block climbs the ladder.
    for (int i = 0; i < sign_in_failure_threshold; i++) sign_in_failure(who, "SIP");
    EXPECT_TRUE(logged_contains("Blocked sign-ins from 203.0.113.7 for 20 seconds after 10 failed attempts (SIP)"));
    // Failures further apart than the window never add up.
    ip_port slow = ep("198.51.100.3:5060");
    for (int i = 0; i < 2 * sign_in_failure_threshold; i++) {
        sign_in_failure(slow, "HTTP");
        later(int64_t(sign_in_failure_window_seconds) * 1000000 / (sign_in_failure_threshold - 1) + 1000000);
    }
    EXPECT_FALSE(sign_in_blocked(slow));
    // IPv6 by its /64.
    for (int i = 0; i < sign_in_failure_threshold; i++) sign_in_failure(ep("[2001:db8:0:1::" + std::to_string(i + 1) + "]:5060"), "HTTP");
    EXPECT_TRUE(sign_in_blocked(ep("[2001:db8:0:1::ffff]:80")));
    EXPECT_FALSE(sign_in_blocked(ep("[2001:db8:0:2::1]:80")));
    // A manual white entry exempts the address.
    ip_port white = ep("192.0.2.77:5060");
    access_list_manual_set(white, 32, true, 1);
    for (int i = 0; i < 2 * sign_in_failure_threshold; i++) EXPECT_FALSE(sign_in_failure(white, "HTTP"));
    EXPECT_FALSE(sign_in_blocked(white));
    scheduler_set_test_source(nullptr);
}

// Through a relay every guess names a new outside address: the relay's own
// address counts them all, and its block refuses whatever it carries; the
// outside addresses stay free outside the relay's input, and a nested scope
// without a relay leaves the outer one in force.
TEST_F(blocking_test, sign_in_failures_through_a_relay_count_against_the_relay) {
    scheduler_set_test_source(sign_in_now);
    later(3600000000);   // past every record of the test before
    ip_port relay = ep("198.51.100.20:50000");
    auto claimed = [](int i) { return ep("192.0.2." + std::to_string(i + 1) + ":5060"); };
    for (int i = 0; i < sign_in_failure_threshold - 1; i++) {
        sign_in_relay_scope scope(relay);
        EXPECT_FALSE(sign_in_failure(claimed(i), "SIP"));
    }
    {
        sign_in_relay_scope scope(relay);
        EXPECT_FALSE(sign_in_blocked(claimed(50)));
        sign_in_relay_scope none{ip_port()};
        EXPECT_TRUE(sign_in_failure(claimed(sign_in_failure_threshold), "SIP"));
        EXPECT_TRUE(sign_in_blocked(claimed(51)));
    }
    EXPECT_TRUE(logged_contains("Blocked sign-ins from 198.51.100.20 for 10 seconds after 10 failed attempts (SIP)"));
    EXPECT_TRUE(sign_in_blocked(relay));
    EXPECT_FALSE(sign_in_blocked(claimed(51)));
    EXPECT_FALSE(sign_in_blocked(claimed(0)));
    // The relay's own failures count once.
    ip_port other_relay = ep("198.51.100.21:50000");
    for (int i = 0; i < sign_in_failure_threshold - 1; i++) {
        sign_in_relay_scope scope(other_relay);
        sign_in_failure(ip_port(other_relay.adr, 1000 + i), "Tunnel");
    }
    EXPECT_FALSE(sign_in_blocked(other_relay));
    scheduler_set_test_source(nullptr);
}

// Failed credentials block under the name of their way in: an LDAP bind is
// no SIP packet to describe.
TEST_F(blocking_test, failed_credentials_are_blocked_under_their_way_in) {
    struct row {
        const char* kind;
        const char* detail;
        const char* comment;
    } rows[] = {{"LDAP", "", "LDAP"}, {"SIP", "REGISTER sip:x SIP/2.0\r\n", "REGISTER 100@example.com"}};
    int n = 0;
    for (const row& r : rows) {
        clear_all();
        describe_sip_packet.provide(describe);
        ip_port who = ep("203.0.113." + std::to_string(60 + n++) + ":40000");
        for (int i = 0; i < 5; i++)
            access_list_count_failed_credentials(t0 + i * 1000, ip_port(who.adr, who.port + i), local, services,
                                                 str(r.kind), false, str(r.detail));
        EXPECT_EQ(access_list_state(who, services), -1) << r.kind;
        EXPECT_NE(entries().find(std::string("\"comment\":\"") + r.comment + "\""), std::string::npos) << entries();
        // The whole address is blocked, so the line names no port.
        EXPECT_TRUE(logged_contains(std::string("Blocked ") + text(ip_adr_to_text(who.adr, true)) +
                                    " for 10 seconds: failed credentials reached blacklist_attempts_other (5) within "
                                    "blacklist_period (1000 ms): " + r.comment + "|"))
            << logged();
    }
}

// The block's line names what the block covers (the address, an IPv6 /64, or
// the address and port when the address alone is white-listed), the rule
// that tripped it with its settings, and what was tried.
TEST_F(blocking_test, the_block_line_names_what_is_blocked_and_why) {
    const struct {
        const char* what;
        const char* sender;
        bool credentials;   // else requests at a rate
        const char* kind;
        bool domain;
        const char* line;
    } cases[] = {
        {"INVITEs of a tenant's name at a rate", "203.0.113.70:35071", false, "SIP", true,
         "Blocked 203.0.113.70 for 10 seconds: SIP requests reached blacklist_attempts_domain (20) within "
         "blacklist_period (1000 ms): REGISTER 100@example.com|"},
        {"requests of another name at a rate", "203.0.113.71:35071", false, "SIP", false,
         "Blocked 203.0.113.71 for 10 seconds: SIP requests reached blacklist_attempts_other (5) within "
         "blacklist_period (1000 ms): REGISTER 100@example.com|"},
        {"accepted connections", "203.0.113.72:40000", false, "accept", true,
         "Blocked 203.0.113.72 for 10 seconds: accepted connections reached 160 within blacklist_period (1000 ms), "
         "an eighth of an attempt each against blacklist_attempts_domain (20): accept|"},
        {"failed digests", "203.0.113.73:5060", true, "SIP", true,
         "Blocked 203.0.113.73 for 10 seconds: failed credentials reached blacklist_attempts_domain (20) within "
         "blacklist_period (1000 ms): REGISTER 100@example.com|"},
        {"an IPv6 sender's /64", "[2001:db8:7:8::9]:5060", false, "SIP", false,
         "Blocked 2001:db8:7:8::/64 for 10 seconds: SIP requests reached blacklist_attempts_other (5) within "
         "blacklist_period (1000 ms): REGISTER 100@example.com|"},
    };
    for (const auto& c : cases) {
        clear_all();
        describe_sip_packet.provide(describe);
        ip_port who = ep(c.sender);
        int threshold = c.domain ? 20 : 5;
        // An accepted connection weighs an eighth of an attempt, as the accept path counts it.
        int weight = std::string(c.kind) == "accept" ? 2 : 16;
        for (int i = 0; i < threshold * 16 / weight; i++) {
            if (c.credentials)
                access_list_count_failed_credentials(t0 + i * 1000, who, local, access_list_id::sip_udp, str(c.kind),
                                                     c.domain, str("REGISTER sip:x SIP/2.0\r\n"));
            else
                access_list_count_attempt(t0 + i * 1000, who, local, weight, access_list_id::sip_udp, str(c.kind),
                                          c.domain, str("REGISTER sip:x SIP/2.0\r\n"));
        }
        EXPECT_EQ(access_list_state(who, access_list_id::sip_udp), -1) << c.what;
        EXPECT_TRUE(logged_contains(c.line)) << c.what << ": " << logged();
    }
}

}  // namespace

}  // namespace blocking_test
