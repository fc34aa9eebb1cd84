// Two services of the call control: the object that still uses a dial plan,
// and the notice of a changed media file, which reaches the RTP thread's
// audio cache and never deletes the file (only a deletion does).
#include "calls/call_control.h"
#include "config/columns/acds.h"
#include "config/columns/dial_plan.h"
#include "config/columns/trunks.h"
#include "config/media_file_removal.h"
#include "config/wipe_list.h"
#include "core/file.h"
#include "media/audio_cache.h"
#include "media/media_event_handlers.h"
#include "tests/calls/calls_fixture.h"
#include "tests/common/rtp_commands.h"
#include "tests/media/media_loop_harness.h"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace call_control_hooks_test {

namespace {

using test_log::text;

class dial_plan_use_test : public calls_test {};

TEST_F(dial_plan_use_test, each_kind_in_order) {
    int plan = dial_plan::rows.new_row(false);
    str p(plan);
    int ext = add_extension({"100"});
    int queue = add_account(acds::rows, "acds", {"300"});
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
    EXPECT_EQ(text(dialplan_in_use_by(plan)), "");

    // Each user of the plan is set, the last in the order first; the first
    // match in the order wins.
    trunks::rows.set(trunk, trunks::dialplan, p, false, false);
    EXPECT_EQ(text(dialplan_in_use_by(plan)), "trunk Carrier");
    type_set(queue, "callback_dialplan", text(p).c_str());
    EXPECT_EQ(text(dialplan_in_use_by(plan)), "acd 300@example.com");
    user_set(ext, "dial_plan", text(p).c_str());
    EXPECT_EQ(text(dialplan_in_use_by(plan)), "user 100@example.com");
    for (const char* rooms : {"roomdp1", "roomdp0", "roomdp"}) {
        tenant_set(rooms, text(p).c_str());
        EXPECT_EQ(text(dialplan_in_use_by(plan)), "rooms example.com") << rooms;
    }
    tenant_set("default_dialplan", text(p).c_str());
    EXPECT_EQ(text(dialplan_in_use_by(plan)), "domain example.com");
    // Another plan is used by nothing of these.
    EXPECT_EQ(text(dialplan_in_use_by(plan + 1)), "");
}

class media_notice_test : public calls_test {
protected:
    media_harness::loop_harness h;
    void SetUp() override {
        calls_test::SetUp();
        h.open();
        // What earlier tests posted without reading it back is not this test's.
        rtp_commands::posted();
        // As calls_start registers it.
        previous = invalidate_media_file.current();
        invalidate_media_file.provide(media_file_invalidate);
        audio_cache_clear();
        make_parent_directories(str("audio/greeting.wav"));
        ASSERT_TRUE(write_file(str("first take"), str("audio/greeting.wav")));
    }
    void TearDown() override {
        audio_cache_clear();
        invalidate_media_file.provide(previous);
        h.close();
        calls_test::TearDown();
    }
    std::vector<std::pair<int, media_fields>> posted() { return rtp_commands::posted(&kept); }
    // The RTP thread runs what was posted; the control thread takes its events.
    void run_both_sides() {
        h.send_bytes(kept);
        str events;
        for (const media_harness::event_seen& e : h.events()) {
            EXPECT_NE(e.tag, int(media_event::file_delete)) << "the RTP thread asked for a deletion";
            events += media_event_item(media_event(e.tag), e.value);
        }
        dispatch_media_events(events);
    }
    str kept;
    void (*previous)(int, const str&, bool) = nullptr;
};

TEST_F(media_notice_test, invalidate_only_notifies_the_cache) {
    const str name("audio/greeting.wav");
    struct row {
        const char* name;
        bool quiet_form;
        bool quiet;
    } rows[] = {
        {"notice", false, false},
        {"quiet notice", false, true},
        {"quiet form", true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        audio_cache_store(name, str("first take"), str("sr"));
        if (r.quiet_form) media_file_invalidate_quiet(7, name);
        else media_file_invalidate(7, name, r.quiet);
        auto sent = posted();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, int(media_command::media_file_changed));
        EXPECT_EQ(sent[0].second.number(media_field::tenant, 0), 7);
        EXPECT_EQ(text(sent[0].second.text(media_field::cache_name)), "audio/greeting.wav");
        EXPECT_EQ(text(sent[0].second.text(media_field::quiet)), r.quiet ? "true" : "false");
        run_both_sides();
        audio_cache_view v;
        EXPECT_FALSE(audio_cache_inspect(name, v)) << "the cache still serves the old take";
        EXPECT_EQ(text(load_file(name)), "first take") << "the notice deleted the file";
    }
    media_file_invalidate(7, str(), false);
    EXPECT_TRUE(posted().empty());
}

// A file replaced as an upload replaces it: the notice drops the old take
// from the cache, the next playback asks for the file again and the file
// stays. A deletion removes the file itself and then notifies.
TEST_F(media_notice_test, replaced_file_is_asked_for_again_and_a_deletion_removes_it) {
    const str name("audio/greeting.wav");
    audio_cache_store(name, str("first take"), str("sr"));
    ASSERT_TRUE(write_file(str("second take"), name));
    media_file_invalidate(7, name, false);
    posted();
    run_both_sides();
    audio_cache_acquire(name, false);
    EXPECT_TRUE(audio_cache_is_requested(name));
    EXPECT_EQ(text(load_file(name)), "second take");

    media_file_discard(7, name);
    EXPECT_EQ(access("audio/greeting.wav", F_OK), -1);
    auto sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, int(media_command::media_file_changed));
    EXPECT_EQ(text(sent[0].second.text(media_field::cache_name)), "audio/greeting.wav");
}

}  // namespace

}  // namespace call_control_hooks_test
