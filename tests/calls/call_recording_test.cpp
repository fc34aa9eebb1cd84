// The record command of a leg: a call recording starts once, is listed and
// announced only when it really started, "off" mutes and the next "on"
// resumes, and the phone's INFO is confirmed only when the command took effect.
#include "calls/call_recording.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "sip/call_port_interface.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "media/media_event_handlers.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "util/json.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_recording_test {

namespace {

using test_log::text;

std::vector<std::string> starts, mutes, notices;
// The reply record_start gives. Set to false, it plays a port that refuses the recording, although
// the attempt is still listed in starts. SetUp puts it back to true.
bool port_takes_recording = true;
bool record_start(const str& key, const recording_request& r) {
    starts.push_back(text(key) + " " + text(r.stream) + " " + text(r.target) + " " + text(r.format) + " " +
                     std::to_string(r.max_seconds));
    return port_takes_recording;
}
void record_mute(const str& key, bool mute) { mutes.push_back(text(key) + (mute ? " mute" : " resume")); }
void record_notice(int account, const str& message) { notices.push_back(std::to_string(account) + " " + text(message)); }

// Each test starts with one call of two legs: port 5 belongs to extension 201, which may record,
// and port 6 has no account. Extension 202 exists but is not in the group holding the permission,
// so moving a leg to it takes the right away.
class call_recording_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int ext = 0, plain = 0, call = 0, leg = 0, other = 0;
    void SetUp() override {
        calls_test::SetUp();
        starts.clear();
        mutes.clear();
        notices.clear();
        port_takes_recording = true;
        call_port_record_start.provide(record_start);
        call_port_recording_mute.provide(record_mute);
        account_websocket_send.provide(record_notice);
        tenant_set("rec_enabled", "true");
        ext = add_extension({"201"});
        plain = add_extension({"202"});
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::name, str("rec"), false, false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
        int p = group_permissions::rows.new_row(false);
        // The permission points to the group by its row id, and the group lists only number 201.
        // That is what separates ext from plain.
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str("ahrec"), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        // The rows above are written directly, so the cache has to be rebuilt after the last of
        // them for the permission check to see the group.
        group_cache_rebuild(tenant);
        settings_store_value(setting_record_location, str("$r/$a-$n.wav"));
        call = add_call();
        cobjs.set(call, cobj_col::app_account, ext);
        cobjs.set(call, cobj_col::from, str("<sip:201@example.com>"));
        leg = add_leg(call, 5, ext);
        legs.set(leg, leg_col::sip_call_id, str("c1@pbx"));
        legs.set(leg, leg_col::to, str("<sip:0301234@example.com>"));
        other = add_leg(call, 6);
    }
    void TearDown() override {
        call_port_record_start.provide(nullptr);
        call_port_recording_mute.provide(nullptr);
        account_websocket_send.provide(nullptr);
        calls_test::TearDown();
    }
    // The column holds a JSON array as text. A leg without recordings counts as 0, so a test can
    // call this before anything has started.
    int entries(int l) { return int(json_value::from_text(legs.get(l, leg_col::recordings)).array_items().size()); }
};

TEST_F(call_recording_test, on_starts_one_recording_with_entry_and_notice) {
    EXPECT_TRUE(port_record_request(5, str("on")));
    ASSERT_EQ(starts.size(), 1u);
    // "tape" names the stream and is also the id of the entry in the leg's list, which is how a
    // second "on" can be recognised as the same recording.
    EXPECT_EQ(starts[0], "5 tape recordings/201-201@example.com.wav ulaw 3600");
    EXPECT_EQ(entries(leg), 1);
    json_value entry = json_value::from_text(legs.get(leg, leg_col::recordings)).array_items()[0];
    EXPECT_EQ(text(entry.get_string(str("id"))), "tape");
    EXPECT_TRUE(entry.get_bool(str("automatic"), false));
    ASSERT_EQ(notices.size(), 1u);
    // The notice goes to the extension of the leg and carries the leg's SIP Call-ID, not its port
    // number.
    EXPECT_EQ(notices[0], std::to_string(ext) + " {\"action\":\"rec-start\",\"callid\":\"c1@pbx\"}");
    // The same name again: nothing new, no second notice, not confirmed.
    EXPECT_FALSE(port_record_request(5, str("on")));
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(entries(leg), 1);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(call_recording_test, nothing_started_means_no_entry_no_notice_no_confirmation) {
    // Two ways to fail: no location, so there is no file to record to, and a port that refuses.
    // Entry and notice must therefore wait for the port's reply; writing them earlier would leave
    // a trace of a recording that never ran.
    struct {
        const char* location;
        bool port_takes;
    } rows[] = {{"", true}, {"$r/$a-$n.wav", false}};
    for (const auto& r : rows) {
        settings_store_value(setting_record_location, str(r.location));
        port_takes_recording = r.port_takes;
        EXPECT_FALSE(port_record_request(5, str("on"))) << r.location;
        EXPECT_EQ(entries(leg), 0) << r.location;
        EXPECT_TRUE(notices.empty()) << r.location;
    }
}

TEST_F(call_recording_test, off_mutes_every_leg_and_on_resumes_without_new_recording) {
    legs.set(leg, leg_col::account, plain);  // no "ahrec": resuming needs none
    // "off" is sent for port 5 but mutes port 6 as well, and stores "mute" in the leg's
    // recording_modes. That mark is what makes the next "on" a resume.
    EXPECT_TRUE(port_record_command(str("5"), str("off")));
    EXPECT_EQ(text(legs.get(leg, leg_col::recording_modes)), "mute");
    // Finding the mark, "on" clears it and resumes both ports. It returns before any new start, so
    // the missing permission does not matter here.
    EXPECT_TRUE(port_record_command(str("5"), str("on")));
    EXPECT_EQ(text(legs.get(leg, leg_col::recording_modes)), "");
    EXPECT_EQ(mutes, (std::vector<std::string>{"5 mute", "6 mute", "5 resume", "6 resume"}));
    EXPECT_TRUE(starts.empty());
    // Without the permission a fresh "on" starts nothing and is refused.
    EXPECT_FALSE(port_record_command(str("5"), str("on")));
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(call_log_lines::logged("Extension 202 has no permission for ad-hoc recording"));
}

TEST_F(call_recording_test, commands_for_unknown_or_non_extension_legs) {
    EXPECT_FALSE(port_record_request(42, str("on")));
    EXPECT_TRUE(call_log_lines::logged("Record: Call 42 not found"));
    // This leg exists but has no extension whose permission could be checked, so the command is
    // refused rather than started without an owner.
    EXPECT_FALSE(port_record_command(str("6"), str("on")));
    EXPECT_TRUE(starts.empty());
}

TEST_F(call_recording_test, mailbox_mode_without_a_mailbox_starts_nothing) {
    settings_store_value(setting_rec_adhoc, str("true"));
    EXPECT_FALSE(port_record_command(str("5"), str("on")));
    EXPECT_TRUE(starts.empty());
    // The mode must stay empty after the refusal, because a mark left behind would change how the
    // next command is read.
    EXPECT_EQ(text(legs.get(leg, leg_col::recording_modes)), "");
}

TEST_F(call_recording_test, decisions_and_formats) {
    // The extension's own value wins when it is set: "transcribe" gives false although the tenant
    // says "true", since it asks for a transcript only. An empty value falls back to the tenant,
    // where "rectrans" counts as recording. With both empty nothing is recorded.
    const struct {
        const char* own;
        const char* tenant_value;
        bool expected;
    } rows[] = {{"transcribe", "true", false}, {"", "rectrans", true}, {"true", "false", true},
                {"", "", false},           {"other", "true", true}};
    for (const auto& r : rows) {
        type_set(ext, "rec_internal", r.own);
        tenant_set("rec_internal", r.tenant_value);
        EXPECT_EQ(recording_enabled(ext, extensions::rec_internal, tenant, domains::rec_internal), r.expected) << r.own;
    }
    // The last row left values that gave true, so switching off rec_enabled alone turns the result
    // to false.
    tenant_set("rec_enabled", "false");
    EXPECT_FALSE(recording_enabled(ext, extensions::rec_internal, tenant, domains::rec_internal));
    // Empty and "false" both mean ulaw and "true" means gsm; "linear" is taken as a format name
    // and returned unchanged.
    EXPECT_EQ(text(recording_format(str())), "ulaw");
    EXPECT_EQ(text(recording_format(str("false"))), "ulaw");
    EXPECT_EQ(text(recording_format(str("true"))), "gsm");
    EXPECT_EQ(text(recording_format(str("linear"))), "linear");
    type_set(ext, "euse", "hotdesk");
    EXPECT_FALSE(account_recording_allowed(tenant, ext));
    type_set(ext, "euse", "hotel");
    EXPECT_FALSE(account_recording_allowed(tenant, ext));
    // With euse still at "hotel", roomrec lifts the ban, so the two settings have to be read
    // together.
    type_set(ext, "roomrec", "true");
    EXPECT_TRUE(account_recording_allowed(tenant, ext));
}

}  // namespace

}  // namespace call_recording_test
