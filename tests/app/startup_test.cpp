/*
 * Checks that the area starts fill the provider registry, and that the start is refused when a
 * required provider is absent or its row lacks a field. Further tests follow data through the
 * registered implementations into the resource statistics, the SNMP figures and the description of
 * a blocked SIP packet. Providers are shared by the whole process, so the fixture restarts the
 * areas before each test and a test that withdraws a provider puts it back before it ends. A
 * refusal is read from the recorded exits, the captured standard error and the log, which lets the
 * test go on after it.
 */
#include "config/columns/registrations.h"
#include "sip/leg_control.h"
#include "web/web_services.h"
#include "app/startup.h"
#include "app/housekeeping.h"
#include "app/resource_usage.h"
#include "app_test_util.h"
#include "calls/call_charging.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/incoming_call_screening.h"
#include "net/blocking.h"
#include "net/snmp_agent.h"
#include "script/call_contexts.h"
#include "sip/call_port_interface.h"
#include "sip/call_port_rows.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/sip_udp.h"
#include "sip/transmit.h"
#include "sip/transport_receive.h"
#include "config/endpoints.h"
#include "config/settings_hooks.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/registry.h"
#include "storage/table.h"

namespace startup_test {

namespace {

using app_test::record;
using app_test::s;

// Reads the whole series at the scheduler's time and returns its last element. The series runs
// from oldest to newest, so the last slot holds what the test has just counted.
int newest(resource_usage& counter) {
    int out[resource_usage_slots];
    counter.series(scheduler_now(), out);
    return out[resource_usage_slots - 1];
}

// The event takes a plain function that cannot carry state, so the list lives in a function
// static. It outlives a test, and whoever reads it has to clear it first.
std::vector<std::pair<int, int>>& removals() {
    static std::vector<std::pair<int, int>> list;
    return list;
}
// A named function rather than a lambda at the call, because the same pointer is needed again to
// unsubscribe.
void record_removal(int tenant, int account) { removals().push_back({tenant, account}); }

class startup_test : public app_test::app_dir_test {
protected:
    // The base fixture prepares the directory first; the areas are then started in it, which
    // registers the providers again whatever an earlier test withdrew.
    void SetUp() override {
        app_test::app_dir_test::SetUp();
        app_test::restart_areas();
    }
};

}  // namespace

// An empty string from providers_missing_required() means that nothing is missing. The recorded
// exits are compared as well, since a check that returned true after asking for an exit would
// still be wrong.
TEST_F(startup_test, every_required_provider_is_registered_by_the_area_starts) {
    EXPECT_EQ(s(providers_missing_required()), "");
    EXPECT_TRUE(startup_providers_check());
    EXPECT_TRUE(record().exits.empty());
}

// Taken back, a required provider stops the start with status 1 and a line
// naming it; the daemon never runs with a hole where an implementation belongs.
TEST_F(startup_test, a_missing_required_provider_stops_the_start) {
    // Plain providers are emptied with provide(nullptr), while the two call port rows have
    // withdraw functions of their own. The lambdas capture nothing, so they convert to the
    // function pointer in the struct.
    struct {
        const char* line;
        void (*take_back)();
    } cases[] = {
        {"Required provider rtp_pipe_send is not registered", [] { rtp_pipe_send.provide(nullptr); }},
        {"Required provider registration_event_report is not registered",
         [] { registration_event_report.provide(nullptr); }},
        {"Required provider system_file_read is not registered", [] { system_file_read.provide(nullptr); }},
        {"Required provider call_port_media is not registered", [] { call_port_media_withdraw(); }},
        {"Required provider call_port_events is not registered", [] { call_port_events_withdraw(); }},
    };
    // Each round must begin with no exits recorded and all providers present; otherwise the exact
    // comparison of the message would also see what the round before left.
    for (const auto& c : cases) {
        record().exits.clear();
        log_start();
        c.take_back();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(startup_providers_check());
        // The captured text is taken before the areas restart, so that nothing they print can get
        // into the comparison, and the restart comes before the assertions so that a failed one
        // leaves the registry filled.
        std::string err = testing::internal::GetCapturedStderr();
        app_test::restart_areas();
        EXPECT_EQ(err, std::string(c.line) + "\n");
        EXPECT_TRUE(app_test::logged(c.line)) << c.line;
        ASSERT_EQ(record().exits.size(), 1u);
        EXPECT_EQ(record().exits[0], (std::pair<int, bool>{1, true}));
    }
    EXPECT_TRUE(startup_providers_check());
}

// A row registered without a field it needs refuses the start, naming the
// field: at once on standard error, though the areas register before
// logging runs, and in the log once it runs; the refusal line names it too.
TEST_F(startup_test, a_row_lacking_a_field_names_it_before_and_after_logging_starts) {
    const struct {
        const char* row;
        void (*take_back)();
    } cases[] = {
        {"call_port_media",
         [] {
             // The copy is made while the complete row is still registered, so the row registered
             // again differs from it in the cleared field alone.
             call_port_media row = port_media();
             row.copy_state = nullptr;
             call_port_media_withdraw();
             call_port_media_register(row);
         }},
        {"call_port_events",
         [] {
             // Two fields are cleared to show that one message names them all. They are cleared as
             // leg, then raise_new_call, but the expected text has raise_new_call first, so the
             // order in the message does not come from the order here.
             call_port_events row = port_events();
             row.leg = nullptr;
             row.raise_new_call = nullptr;
             call_port_events_withdraw();
             call_port_events_register(row);
         }},
    };
    // Matched to cases by index: entry 0 belongs to call_port_media and entry 1 to
    // call_port_events. A new case needs its text at the same place.
    const char* lacking[] = {"copy_state", "raise_new_call leg"};
    for (size_t i = 0; i < std::size(cases); i++) {
        record().exits.clear();
        std::string row = cases[i].row, fields = lacking[i];
        std::string early = "The call port row " + row + " lacks " + fields + ": the start is refused";
        std::string refusal = "Required provider " + row + " is registered without " + fields;
        // Logging is stopped before the faulty row is registered, which reproduces the state in
        // which areas register at a real start. The message then goes to standard error, and after
        // log_start() it has to be found in the log too.
        log_end();
        testing::internal::CaptureStderr();
        cases[i].take_back();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), early + "\n");
        log_start();
        EXPECT_TRUE(app_test::logged(early)) << early;
        // A second capture keeps the refusal apart from the earlier registration message, so each
        // can be compared as a whole.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(startup_providers_check());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal + "\n");
        EXPECT_TRUE(app_test::logged(refusal)) << refusal;
        ASSERT_EQ(record().exits.size(), 1u);
        EXPECT_EQ(record().exits[0], (std::pair<int, bool>{1, true}));
        log_start();
        app_test::restart_areas();
    }
    EXPECT_TRUE(startup_providers_check());
}

// Every optional provider may be registered by now: one is taken back, so that
// the line is there to read whatever the other areas fill.
TEST_F(startup_test, absent_optional_providers_are_listed_in_one_line) {
    // The current implementation is kept and provided again right after the line is written,
    // before any assertion can leave the test.
    auto count = notify_app_user_cache_count.current();
    notify_app_user_cache_count.provide(nullptr);
    startup_optional_providers_log();
    notify_app_user_cache_count.provide(count);
    std::vector<std::string> lines;
    for (const std::string& t : app_test::log_texts())
        if (t.rfind("Optional providers not registered: ", 0) == 0) lines.push_back(t);
    ASSERT_EQ(lines.size(), 1u);
    // The spaces around the name keep it from matching inside a longer one. The space added to the
    // line lets the name match when it is the last in the list.
    EXPECT_NE((lines[0] + " ").find(" notify_app_user_cache_count "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("rtp_pipe_send"), std::string::npos) << lines[0];
}

// A removed binding reaches the removal counters and the registration figures,
// and every other subscriber of the event as well.
TEST_F(startup_test, registration_removal_reaches_the_statistics_and_every_subscriber) {
    removals().clear();
    registration_removed.subscribe(record_removal);
    // Rows 1, 2 and 4 have an empty event and count as registrations; row 3 has the event dialog
    // and is a subscription. All belong to tenant 3. The deletions below name rows by number, so
    // the table has to start empty and number from 1.
    struct {
        const char* fuser;
        const char* event;
    } rows[] = {{"7", ""}, {"7", ""}, {"7", "dialog"}, {"8", ""}};
    for (const auto& r : rows) {
        int id = registrations::rows.new_row(false);
        registrations::rows.set(id, registrations::fuser, str(r.fuser), false, false);
        registrations::rows.set(id, registrations::tuser, str(r.fuser), false, false);
        registrations::rows.set(id, registrations::domain, str("3"), false, false);
        registrations::rows.set(id, registrations::event, str(r.event), true, false);
    }
    registration_delete(1);
    registration_delete(3);   // a subscription: no counters, no event
    registration_removed.unsubscribe(record_removal);
    // Row 1 gives the single pair of tenant 3 and account 7. Row 3 has the same tenant and
    // account, so a second pair would show that subscriptions raise the event.
    EXPECT_EQ(removals(), (std::vector<std::pair<int, int>>{{3, 7}}));
    // One removal is counted. The other figures match the table just after row 1 went: rows 2, 3
    // and 4 make 3 in all, and rows 2 and 4 make 2 registrations. Account 7 keeps one
    // registration, row 2.
    EXPECT_EQ(newest(resource_usage_by_name(str("reg_sub_global"))), 1);
    EXPECT_EQ(newest(resource_usage_by_name(str("registrations_global"))), 2);
    EXPECT_EQ(newest(resource_usage_by_name(str("subscriptions_global"))), 3);
    EXPECT_EQ(newest(resource_usage_by_domain(3, str("reg_sub"))), 1);
    EXPECT_EQ(newest(resource_usage_by_domain(3, str("registrations"))), 2);
    EXPECT_EQ(newest(resource_usage_by_account(7, str("registrations"))), 1);
    EXPECT_EQ(newest(resource_usage_by_account(7, str("reg_sub"))), 1);
    registrations::rows.delete_all_rows();
}

// Where an implementation exists, the area that owns it registers it, and the
// daemon uses that one.
TEST_F(startup_test, existing_implementations_are_the_registered_ones) {
    struct {
        const char* name;
        bool registered;
    } cases[] = {
        {"public_ip_request", public_ip_request.current() == &public_ip_ask},
        {"describe_sip_packet", describe_sip_packet.current() == &sip_packet_description},
        {"media_cpu_usage", media_cpu_usage.current() == &rtp_load_percent},
        {"port_unlink", port_unlink.current() == &call_port_stop_media},
        {"call_port_set_music", call_port_set_music.current() == &leg_port_set_music},
        {"callid_send_aoc_info", callid_send_aoc_info.current() == &call_port_send_info},
        {"script_context_remove", script_context_remove.current() == &js_call_context_remove},
        {"snmp_sip_packet_count", snmp_sip_packet_count.provided()},
        {"call_stats_max", call_stats_max.provided()},
        {"trunk_number_script", trunk_number_script.provided()},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.registered) << c.name;
        // Looking the record up by its text also proves that the name under which the provider is
        // registered is the one listed here.
        provider_record* r = provider_record_find(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_TRUE(r->provided) << c.name;
    }
}

// The SNMP agent's SIP items are the transport's own counters.
TEST_F(startup_test, the_snmp_items_follow_the_sip_counters) {
    uint64_t sent = sip_packets_sent();
    EXPECT_EQ(uint64_t(snmp_sip_packet_count(false)), sip_received_count());
    EXPECT_EQ(uint64_t(snmp_sip_packet_count(true)), sent);
    // Despite its name this call is made for its effect: it counts one more sent packet. The
    // agent's figure must follow at once, which a copy taken at the start would not do.
    sip_packet_sent_count();
    EXPECT_EQ(uint64_t(snmp_sip_packet_count(true)), sent + 1);
}

// A SIP sender's block is described by the method or status and the From.
TEST_F(startup_test, a_blocked_sip_packet_is_described_by_its_method_and_from) {
    // The host is put in lower case, so PBX.Test becomes pbx.test, and a response is described by
    // its status code in place of a method. Text that is not SIP, a request without a From and an
    // empty packet all give an empty description.
    struct {
        const char* packet;
        const char* described;
    } cases[] = {
        {"INVITE sip:101@pbx.test SIP/2.0\r\nFrom: <sip:100@PBX.Test>;tag=1\r\nTo: <sip:101@pbx.test>\r\n"
         "Call-ID: b1\r\nCSeq: 1 INVITE\r\n\r\n",
         "INVITE 100@pbx.test"},
        {"SIP/2.0 404 Not Found\r\nFrom: \"A\" <sip:ann@example.org>;tag=1\r\nTo: <sip:b@example.org>\r\n"
         "Call-ID: b2\r\nCSeq: 1 OPTIONS\r\n\r\n",
         "404 ann@example.org"},
        {"hello there\r\n\r\n", ""},
        {"OPTIONS sip:pbx.test SIP/2.0\r\nCall-ID: b3\r\n\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(describe_sip_packet(str(c.packet))), c.described) << c.packet;
}

// The peaks of calls and legs reach the system's and the tenant's statistics.
TEST_F(startup_test, call_peaks_reach_the_resource_statistics) {
    // The arguments are the tenant, the system's calls and legs, then the tenant's calls and legs.
    // The second report is lower for the system, so 6 and 9 stay as the peaks, and its tenant 0
    // leaves the 2 and 3 of tenant 4 alone.
    call_stats_max(4, 6, 9, 2, 3);
    call_stats_max(0, 5, 7, 5, 7);
    EXPECT_EQ(newest(resource_usage_by_name(str("calls_global"))), 6);
    EXPECT_EQ(newest(resource_usage_by_name(str("legs_global"))), 9);
    EXPECT_EQ(newest(resource_usage_by_domain(4, str("calls"))), 2);
    EXPECT_EQ(newest(resource_usage_by_domain(4, str("legs"))), 3);
}

}  // namespace startup_test
