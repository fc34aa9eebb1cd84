// The call port table on the control thread: index reuse, dialog look-up, the
// erase pass, and the late events of a media port whose index was reused.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "core/tlv.h"
#include "media/call_port_control.h"
#include "media/call_port_media.h"
#include "media/call_port_sdp.h"
#include "media/dtls_media.h"
#include "media/media_event_handlers.h"
#include "media/media_port.h"
#include "net/ip_port.h"
#include "sip/call_port_interface.h"
#include "media_loop_harness.h"
#include "media_test_util.h"

namespace call_port_table_test {

using media_test::asked;
using test_log::logged;

namespace {

class call_port_table_test : public media_test::media_dir_test {};

TEST_F(call_port_table_test, lowest_free_index_and_growth_by_100) {
    EXPECT_EQ(call_ports.slot_count(), 0);
    for (int i = 0; i < 100; i++) EXPECT_EQ(allocate_call_port(str("c")), i);
    EXPECT_EQ(call_ports.slot_count(), 100);
    EXPECT_EQ(allocate_call_port(str("c")), 100);
    EXPECT_EQ(call_ports.slot_count(), 200);
    call_port::erase_call_port(3);
    call_port::erase_call_port(7);
    erase_pending_call_ports();
    EXPECT_EQ(allocate_call_port(str("d")), 3);
    EXPECT_EQ(allocate_call_port(str("d")), 7);
    EXPECT_EQ(allocate_call_port(str("d")), 101);
    EXPECT_EQ(call_port_index_size(), 102);
}

// The teardown of a call port says so and hands its Call-ID's DTLS session
// to its owner for clean-up, once per port.
TEST_F(call_port_table_test, the_erase_pass_clears_the_port_and_its_dtls_session) {
    std::vector<std::string> removed;
    static std::vector<std::string>* seen = nullptr;
    seen = &removed;
    dtls_session_remove.provide([](const str& call_id) { seen->push_back(std::string(call_id.data(), size_t(call_id.length()))); });
    int a = allocate_call_port(str("teardown@pbx"));
    int b = allocate_call_port(str("stays@pbx"));
    call_port::erase_call_port(a);
    erase_pending_call_ports();
    EXPECT_TRUE(logged("Clearing port with SIP Call-ID teardown@pbx"));
    EXPECT_FALSE(logged("Clearing port with SIP Call-ID stays@pbx"));
    EXPECT_EQ(removed, std::vector<std::string>{"teardown@pbx"});
    EXPECT_NE(call_port_find(b), nullptr);
    // Below level 8, and with no call object to take it, the line is not made.
    int saved_level = log_level_for_domain(log_media, 0);
    log_set_level(log_media, str("7"));
    call_port::erase_call_port(b);
    erase_pending_call_ports();
    EXPECT_FALSE(logged("Clearing port with SIP Call-ID stays@pbx"));
    EXPECT_EQ(removed, (std::vector<std::string>{"teardown@pbx", "stays@pbx"}));
    log_set_level(log_media, str(saved_level));
    dtls_session_remove.provide(nullptr);
}

TEST_F(call_port_table_test, each_port_gets_a_cseq_and_a_new_generation) {
    int a = allocate_call_port(str("x"));
    uint32_t first = call_ports.at(a).generation;
    EXPECT_GE(call_ports.at(a).cseq, 1024);
    EXPECT_LE(call_ports.at(a).cseq, 32767);
    call_port::erase_call_port(a);
    erase_pending_call_ports();
    int b = allocate_call_port(str("x"));
    EXPECT_EQ(a, b);
    EXPECT_NE(call_ports.at(b).generation, first);
    EXPECT_NE(call_ports.at(b).generation, 0u);
}

TEST_F(call_port_table_test, erasing_twice_queues_once) {
    int a = allocate_call_port(str("x"));
    EXPECT_TRUE(call_port::erase_call_port(a));
    EXPECT_FALSE(call_port::erase_call_port(a));
    // The port stays findable until the pass.
    EXPECT_EQ(find_call_port(str("x"), str(), str(), false), a);
    erase_pending_call_ports();
    EXPECT_EQ(call_port_find(a), nullptr);
    EXPECT_EQ(call_port_index_size(), 0);
}

struct find_case {
    const char* label;
    const char* port_local;    // the single port's tags before the look-up
    const char* port_remote;
    const char* local;         // the request's
    const char* remote;
    bool exact;
    bool found;
    const char* after_local;   // the port's tags after it
    const char* after_remote;
};

TEST_F(call_port_table_test, find_one_port_of_a_call_id) {
    const find_case cases[] = {
        {"local tag matches", "a", "b", "a", "", true, true, "a", "b"},
        {"remote tag matches", "a", "b", "", "b", true, true, "a", "b"},
        {"match fills the empty remote tag", "a", "", "a", "r", true, true, "a", "r"},
        {"no match, exact", "a", "", "x", "y", true, false, "a", ""},
        {"no match, one port fills only the empty tag", "a", "", "x", "y", false, true, "a", "y"},
        {"no match, both port tags unknown", "", "", "x", "y", false, true, "x", "y"},
        {"no match, both port tags known and different", "a", "b", "x", "y", false, false, "a", "b"},
        {"the other tag is not copied", "a", "", "", "a", false, true, "a", ""},
        {"no tags at all", "", "", "", "", false, true, "", ""},
    };
    for (const find_case& c : cases) {
        call_ports_shutdown();
        int index = allocate_call_port(str("call"));
        call_port& p = call_ports.at(index);
        p.local_party.tag = str(c.port_local);
        p.remote_party.tag = str(c.port_remote);
        int got = find_call_port(str("call"), str(c.local), str(c.remote), c.exact);
        EXPECT_EQ(got, c.found ? index : -1) << c.label;
        EXPECT_EQ(p.local_party.tag, str(c.after_local)) << c.label;
        EXPECT_EQ(p.remote_party.tag, str(c.after_remote)) << c.label;
        EXPECT_EQ(find_call_port(str("other"), str(c.local), str(c.remote), false), -1) << c.label;
    }
}

TEST_F(call_port_table_test, two_ports_of_one_call_id) {
    int a = allocate_call_port(str("fork"));
    int b = allocate_call_port(str("fork"));
    call_ports.at(a).local_party.tag = str("L");
    call_ports.at(a).remote_party.tag = str("R1");
    call_ports.at(b).local_party.tag = str("L2");
    call_ports.at(b).remote_party.tag = str("R2");
    EXPECT_EQ(find_call_port(str("fork"), str(""), str("R2"), true), b);
    EXPECT_EQ(find_call_port(str("fork"), str("L"), str(""), true), a);
    EXPECT_EQ(find_call_port(str("fork"), str("X"), str("Y"), false), -1);
    // Erasing one keeps the other's index entry.
    call_port::erase_call_port(a);
    erase_pending_call_ports();
    EXPECT_EQ(call_port_index_size(), 1);
    EXPECT_EQ(find_call_port(str("fork"), str(""), str("R2"), true), b);
}

TEST_F(call_port_table_test, erase_pass_ends_the_monitoring_legs) {
    int watched = allocate_call_port(str("w"));
    int rec1 = allocate_call_port(str("r1"));
    int rec2 = allocate_call_port(str("r2"));
    call_ports.at(watched).monitoring_ports.edit() = {rec1, rec2, 55};
    call_port::erase_call_port(99);   // gone already: skipped
    call_port::erase_call_port(watched);
    erase_pending_call_ports();
    EXPECT_EQ(call_port_find(watched), nullptr);
    ASSERT_NE(call_port_find(rec1), nullptr);
    ASSERT_NE(call_port_find(rec2), nullptr);
    EXPECT_EQ(call_port_find(rec1)->ending.get().end_reason, str("bye"));
    EXPECT_EQ(call_port_find(rec2)->ending.get().end_reason, str("bye"));
    EXPECT_TRUE(logged("Monitored call ended"));
    EXPECT_TRUE(call_port_erase_queue().empty());
}

TEST_F(call_port_table_test, stale_websocket_map_is_repaired_when_no_port_is_left) {
    int a = allocate_call_port(str("ws"));
    websocket_call_map[str("gone")] = 3;
    erase_pending_call_ports();
    EXPECT_EQ(websocket_call_map.size(), 1u);
    websocket_call_map[str("ws")] = 4;
    call_port::erase_call_port(a);
    erase_pending_call_ports();
    EXPECT_TRUE(websocket_call_map.empty());
    EXPECT_TRUE(logged("Inconsistent Websocket call-ID map"));
}

// The old media port of a reused index reports its deletion after the new call
// port took the index: the report must not release the new call's port.
TEST_F(call_port_table_test, late_events_of_a_reused_index_are_dropped) {
    media_harness::loop_harness h;
    h.open();
    int old_index = allocate_call_port(str("first call"));
    // Both ports carry media, as the legs of a call do.
    open_media_port(call_ports.at(old_index));
    h.pump();
    call_port::erase_call_port(old_index);
    erase_pending_call_ports();
    int index = allocate_call_port(str("second call"));
    ASSERT_EQ(index, old_index);
    call_port& port = call_ports.at(index);
    port.local_party.tag = str("t");
    open_media_port(port);
    h.pump();
    str events;
    for (const media_harness::event_seen& e : h.events()) events += media_event_item(media_event(e.tag), e.value);
    dispatch_media_events(events);
    ASSERT_EQ(call_port_find(index), &port);
    EXPECT_TRUE(port.offer.report_missing);
    EXPECT_TRUE(asked().empty());

    // The new port's own deletion report does arrive.
    send_media_delete(port, port.offer, str("cleanup"));
    h.pump();
    events.clear();
    for (const media_harness::event_seen& e : h.events()) events += media_event_item(media_event(e.tag), e.value);
    dispatch_media_events(events);
    EXPECT_FALSE(port.offer.report_missing);
    EXPECT_EQ(asked(), std::vector<std::string>{"port closed " + std::to_string(index) + " cleanup"});
    h.close();
}

// A port ended before its call needed media (a refused call) never has the
// media thread create or delete a media port; its closing report still comes,
// on a later pass, with the reason and without a voice-quality text.
TEST_F(call_port_table_test, a_port_ended_before_it_needs_media_takes_no_media_port) {
    media_harness::loop_harness h;
    h.open();
    int index = allocate_call_port(str("refused"));
    call_port& port = call_ports.at(index);
    post_media_parameters(port, port.offer);
    post_field_to_rtp(port, media_command::port_settings, int(media_field::dialog_state), str(404));
    post_field_to_rtp(port, media_command::rtcp_bye, int(media_field::bye_reason), str("Disconnect Call: reject"));
    send_media_delete(port, port.offer, str("reject"));
    EXPECT_TRUE(media_test::posted_commands().empty());
    EXPECT_TRUE(port.offer.report_missing);
    EXPECT_TRUE(asked().empty());

    control_timer_queue.run_due(usec_time(scheduler_now().v + 1000));
    ASSERT_EQ(call_port_find(index), &port);
    EXPECT_FALSE(port.offer.report_missing);
    EXPECT_TRUE(port.ending.get().vq_report.empty());
    EXPECT_EQ(asked(), std::vector<std::string>{"port closed " + std::to_string(index) + " reject"});
    EXPECT_TRUE(media_test::posted_commands().empty());
    h.close();
}

// The closing report of a port without a media port is the port's own: a port
// erased meanwhile, and a later port at its index, get none.
TEST_F(call_port_table_test, a_late_closing_report_without_media_port_reaches_no_later_port) {
    media_harness::loop_harness h;
    h.open();
    int old_index = allocate_call_port(str("first call"));
    send_media_delete(call_ports.at(old_index), call_ports.at(old_index).offer, str("reject"));
    call_port::erase_call_port(old_index);
    erase_pending_call_ports();
    int index = allocate_call_port(str("second call"));
    ASSERT_EQ(index, old_index);
    control_timer_queue.run_due(usec_time(scheduler_now().v + 1000));
    EXPECT_TRUE(call_ports.at(index).offer.report_missing);
    EXPECT_TRUE(asked().empty());
    h.close();
}

struct opening_case {
    const char* label;
    void (*need)(call_port& port);   // what first needs the media port
    media_command last;              // the command after the held ones; create_port: none
};

// The first need for media orders the media port, then the settings held so
// far in their order, then the command that needed it; later commands go
// straight on.
TEST_F(call_port_table_test, the_media_port_is_ordered_when_first_needed_with_the_held_settings) {
    const opening_case cases[] = {
        {"a prompt", [](call_port& p) { post_to_rtp(p, media_command::play, str()); }, media_command::play},
        {"a leg by port index", [](call_port& p) { open_media_port_of(str(p.index)); }, media_command::create_port},
        {"a leg by Call-ID", [](call_port& p) { open_media_port_of(p.call_id); }, media_command::create_port},
        {"a port copying its state",
         [](call_port& p) {
             call_port& other = call_ports.at(allocate_call_port(str("other")));
             copy_state_from(other, other.offer, p);
         },
         media_command::create_port},
    };
    for (const opening_case& c : cases) {
        SCOPED_TRACE(c.label);
        media_harness::loop_harness h;
        h.open();
        int index = allocate_call_port(str("needs media"));
        call_port& port = call_ports.at(index);
        port.call_id = str("needs media");
        post_field_to_rtp(port, media_command::port_settings, int(media_field::tenant), str(7));
        post_field_to_rtp(port, media_command::remote_addresses, int(media_field::tenant), str(8));
        EXPECT_TRUE(media_test::posted_commands().empty());
        c.need(port);
        std::vector<std::pair<int, media_fields>> posted;
        for (auto& command : media_test::posted_commands())
            if (command.second.number(media_field::port_index, -1) == index) posted.push_back(command);
        ASSERT_GE(posted.size(), 3u);
        EXPECT_EQ(posted[0].first, int(media_command::create_port));
        EXPECT_EQ(posted[0].second.text(media_field::port_generation).to_unsigned(), port.generation);
        EXPECT_EQ(posted[1].first, int(media_command::port_settings));
        EXPECT_EQ(posted[1].second.number(media_field::tenant, 0), 7);
        EXPECT_EQ(posted[2].first, int(media_command::remote_addresses));
        EXPECT_EQ(posted[2].second.number(media_field::tenant, 0), 8);
        if (c.last == media_command::create_port) {
            EXPECT_EQ(posted.size(), 3u);
        } else {
            ASSERT_EQ(posted.size(), 4u);
            EXPECT_EQ(posted[3].first, int(c.last));
        }
        EXPECT_TRUE(port.offer.media_port_open);

        post_field_to_rtp(port, media_command::port_settings, int(media_field::tenant), str(9));
        send_media_delete(port, port.offer, str("bye"));
        posted = media_test::posted_commands();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0].first, int(media_command::port_settings));
        EXPECT_EQ(posted[1].first, int(media_command::delete_port));
        // The final answer's dialog state and the hangup's RTCP BYE come after
        // the deletion: no media port is left for them.
        post_field_to_rtp(port, media_command::port_settings, int(media_field::dialog_state), str(486));
        post_field_to_rtp(port, media_command::rtcp_bye, int(media_field::bye_reason), str("Call Disconnected"));
        EXPECT_TRUE(media_test::posted_commands().empty());
        h.close();
        reset_runtime();
    }
}


// What a call port posts for its media port in one step of a call.
struct media_step {
    enum kind_type { media_parameters, domain, remote, state, bye, open, settings } kind;
    int number = 0;              // tenant, state code, or remote port number
    const char* text = "";       // remote direction, or the bursts of settings
};

void run_step(call_port& port, const media_step& step) {
    switch (step.kind) {
    case media_step::media_parameters: post_media_parameters(port, port.offer); break;
    case media_step::domain: call_port_set_domain(port, step.number); break;
    case media_step::remote:
        post_remote_media(port, "audio", ip_port(ip_adr_from_text(str("127.0.0.1")), step.number), ip_port(),
                          str(step.text));
        break;
    case media_step::state:
        port.state_code = step.number;
        post_port_state(port, port.offer);
        break;
    case media_step::bye:
        post_field_to_rtp(port, media_command::rtcp_bye, int(media_field::bye_reason), str("Disconnect Call: bye"));
        break;
    case media_step::open: open_media_port(port); break;
    case media_step::settings: {
        held_port_settings values;
        values.given = held_port_settings::media_parameters;
        values.detect_tones = step.number == 1;
        values.bursts = str(step.text);
        call_port_post_settings(port, port.offer, values);
        break;
    }
    }
}

// The commands of the steps as a port that had its media port from the start
// posts them, one each: the sequence a held port's merged settings must match.
str one_command_each(int index, const std::vector<media_step>& steps) {
    str bytes;
    bool step_pass_through = false;
    auto command = [&](media_command type, const str& fields) {
        bytes += media_command_item(type, media_field_item(media_field::port_index, index) + fields);
    };
    auto parameters = [&](bool tones, bool symmetric, const str& bursts) {
        command(media_command::port_settings,
                media_field_item(media_field::detect_tones, str(tones ? "true" : "false")) +
                    media_field_item(media_field::inband_dtmf_as_events, str("false")) +
                    media_field_item(media_field::pass_through_allowed, str(step_pass_through ? "true" : "false")) +
                    media_field_item(media_field::symmetric_rtp, str(symmetric ? "true" : "false")) +
                    media_field_item(media_field::bursts, bursts));
    };
    for (const media_step& step : steps) {
        switch (step.kind) {
        case media_step::media_parameters:
            step_pass_through = true;
            parameters(false, setting_value(setting_symmetrical_rtp) == "true", setting_value(setting_bursts));
            break;
        case media_step::domain:
            command(media_command::port_settings, media_field_item(media_field::port_log_level, log_level_for_domain(log_media, step.number)) +
                                                      media_field_item(media_field::tenant, step.number));
            break;
        case media_step::remote:
            command(media_command::remote_addresses,
                    media_field_item(media_field::media_kind, str("audio")) +
                        media_field_item(media_field::remote_rtp_address, ip_adr_from_text(str("127.0.0.1"))) +
                        media_field_item(media_field::remote_rtp_port, step.number) +
                        media_field_item(media_field::direction, str(step.text)));
            break;
        case media_step::state:
            command(media_command::port_settings, media_field_item(media_field::dialog_state, step.number));
            break;
        case media_step::settings:
            step_pass_through = false;
            parameters(step.number == 1, false, str(step.text));
            break;
        case media_step::bye:
        case media_step::open: break;
        }
    }
    return bytes;
}

struct held_case {
    const char* label;
    std::vector<media_step> steps;
    // The commands the media thread gets, by type, in order ("" when none).
    std::vector<media_command> posted;
};

// The settings a port without a media port posts wait as values: a port
// that never opens one posts nothing, and an opening one gets its settings
// where they were posted among the other held commands, the ones posted
// together merged into one command. The media port's state and log are those
// of the same steps posted one command each to a media port made first.
TEST_F(call_port_table_test, held_settings_reach_an_opening_media_port_where_they_were_posted) {
    using S = media_step;
    using M = media_command;
    const held_case cases[] = {
        {"a refused call",
         {{S::media_parameters}, {S::domain, 5}, {S::remote, 4000, "sendrecv"}, {S::state, 404}, {S::bye}},
         {}},
        {"an answered call",
         {{S::media_parameters}, {S::domain, 5}, {S::remote, 4000, "sendonly"}, {S::open}},
         {M::create_port, M::port_settings, M::remote_addresses}},
        {"an answer after ringing",
         {{S::media_parameters}, {S::domain, 5}, {S::remote, 4000, "sendrecv"}, {S::state, 180}, {S::bye}, {S::open}},
         {M::create_port, M::port_settings, M::remote_addresses, M::port_settings}},
        {"a re-INVITE putting the call on hold",
         {{S::media_parameters}, {S::domain, 5}, {S::open}, {S::state, 200}, {S::remote, 4002, "sendonly"},
          {S::remote, 4004, "sendrecv"}},
         {M::create_port, M::port_settings, M::port_settings, M::remote_addresses, M::remote_addresses}},
        {"the trunk's media parameters changed, an empty burst keeping the earlier",
         {{S::settings, 1, "3"}, {S::remote, 4000, "sendrecv"}, {S::settings, 0, "5"}, {S::settings, 1, ""},
          {S::open}},
         {M::create_port, M::port_settings, M::remote_addresses, M::port_settings}},
        {"remote addresses before the settings, then a second SDP",
         {{S::remote, 4000, "sendonly"}, {S::domain, 5}, {S::remote, 4002, "sendrecv"}, {S::state, 183},
          {S::open}},
         {M::create_port, M::remote_addresses, M::port_settings, M::remote_addresses, M::port_settings}},
        {"the domain changed before the media was needed",
         {{S::domain, 5}, {S::state, 100}, {S::domain, 7}, {S::open}},
         {M::create_port, M::port_settings}},
    };
    // At level 9 the media port logs the direction changes it is told of.
    int saved_level = log_level_for_domain(log_media, 0);
    log_set_level(log_media, str("9"));
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.label);
        media_harness::loop_harness h;
        h.open();
        int index = allocate_call_port(str("held settings"));
        call_port& port = call_ports.at(index);
        bool opens = false;
        for (const media_step& step : c.steps) {
            run_step(port, step);
            opens = opens || step.kind == S::open;
        }
        std::vector<media_command> posted;
        for (auto& command : media_test::posted_commands())
            if (command.second.number(media_field::port_index, -1) == index)
                posted.push_back(media_command(command.first));
        EXPECT_EQ(posted, c.posted);
        if (!opens) {
            send_media_delete(port, port.offer, str("reject"));
            EXPECT_TRUE(media_test::posted_commands().empty());
            h.close();
            reset_runtime();
            continue;
        }

        // The same steps once more on a new port, its commands run by the
        // media thread, against one command each to a port made first.
        int held_index = allocate_call_port(str("held again"));
        for (const media_step& step : c.steps) run_step(call_ports.at(held_index), step);
        h.pump();
        std::vector<std::string> held_log = h.log_texts();
        constexpr int direct = 90;
        h.create(direct);
        h.send_bytes(one_command_each(direct, c.steps));
        std::vector<std::string> direct_log = h.log_texts();
        EXPECT_EQ(held_log, direct_log);
        rtp_port* a = media_port_at(held_index);
        rtp_port* b = media_port_at(direct);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->domain, b->domain);
        EXPECT_EQ(a->log_level, b->log_level);
        EXPECT_EQ(a->call_state, b->call_state);
        EXPECT_EQ(a->tone_detection, b->tone_detection);
        EXPECT_EQ(a->dtmf_to_rfc4733, b->dtmf_to_rfc4733);
        EXPECT_EQ(a->pass_through_allowed, b->pass_through_allowed);
        EXPECT_EQ(a->symmetric_rtp, b->symmetric_rtp);
        EXPECT_EQ(media_test::s(a->burst_limit), media_test::s(b->burst_limit));
        EXPECT_TRUE(a->rtp_remote == b->rtp_remote);
        EXPECT_TRUE(a->rtcp_remote == b->rtcp_remote);
        EXPECT_EQ(a->rtcp_mux, b->rtcp_mux);
        EXPECT_EQ(a->remote_no_receive, b->remote_no_receive);
        EXPECT_EQ(a->remote_no_send, b->remote_no_send);
        EXPECT_EQ(a->bye_pending, b->bye_pending);
        h.close();
        reset_runtime();
    }
    log_set_level(log_media, str(saved_level));
}

}  // namespace

}  // namespace call_port_table_test
