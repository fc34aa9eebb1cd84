// The media engine's own state of a call port: made with the port (its
// settings read then), gone with it, never found by a later port at the same
// index, and at one address for the port's whole life while the table grows.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "media/port_media_state.h"
#include "sip/call_ports.h"
#include "media_test_util.h"
#include <gtest/gtest.h>
#include <vector>

namespace port_media_state_test {

namespace {

// Works through the call port table and looks at the media state with media_state_find,
// media_state_of and the media_states_held count. One test fills a state, removes its port and
// allocates again at the same index, where leftovers would show; the other keeps a raw pointer
// while 300 more ports are allocated. A setting has to be stored before the allocation whose state
// should carry it.
class port_media_state_test : public media_test::media_dir_test {};

// The call id must be the one the port at this index was allocated with; nothing here checks that
// the two belong together.
void remove_port(int index, const char* call_id) {
    call_port_index.erase(str(call_id));
    call_ports.remove(index);
}

}  // namespace

TEST_F(port_media_state_test, made_with_the_port_gone_with_it_and_not_found_by_a_later_one) {
    settings_store_value(setting_tos_rtp, str("ef"));
    settings_store_value(setting_rtcp_rcvr_rtt, str("true"));
    // A baseline, so the later checks are relative and do not depend on states that already exist.
    int held = media_states_held();
    int index = allocate_call_port(str("state-1"));
    call_port& old = *call_port_find(index);
    const port_media_state* made = media_state_find(old);
    ASSERT_NE(made, nullptr) << "made by the media row's media_setup";
    EXPECT_EQ(made, &media_state_of(old));
    EXPECT_EQ(made->tos, str("ef"));
    EXPECT_TRUE(made->rtcp_rcvr_rtt);
    EXPECT_FALSE(made->transcript.is_made());
    EXPECT_FALSE(made->capture.is_made());
    EXPECT_EQ(media_states_held(), held + 1);
    port_media_state& m = media_state_of(old);
    m.transcript.edit().transcription = str("ts");
    m.capture.edit().sip_log = str("INVITE");
    m.call_text = str("call-1");
    // The length is given because the address bytes 127, 0, 0, 1 contain zeros, which would end a
    // plain C string early.
    m.audio_rtp = ip_port(str("\x7f\0\0\x01", 4), 4000);
    // Copied out now, because old refers to a port that remove_port is about to take away.
    uint32_t old_generation = old.generation;

    remove_port(index, "state-1");
    EXPECT_EQ(media_states_held(), held) << "dropped by the port's teardown";

    settings_store_value(setting_tos_rtp, str("cs3"));
    // The test stops here if the index is not reused: at another index the empty fields below
    // would prove nothing.
    ASSERT_EQ(allocate_call_port(str("state-2")), index);
    call_port& fresh = *call_port_find(index);
    ASSERT_NE(fresh.generation, old_generation);
    const port_media_state* again = media_state_find(fresh);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->tos, str("cs3")) << "the settings as the new port was made";
    EXPECT_FALSE(again->transcript.is_made());
    EXPECT_FALSE(again->capture.is_made());
    EXPECT_TRUE(again->call_text.empty());
    EXPECT_TRUE(again->audio_rtp.is_unset());
    EXPECT_EQ(media_states_held(), held + 1);
    remove_port(index, "state-2");
    EXPECT_EQ(media_states_held(), held);
}

TEST_F(port_media_state_test, a_state_stays_at_its_address_while_the_table_grows) {
    int first = allocate_call_port(str("grow-0"));
    // Kept across the growth on purpose: if growing moved the states, this pointer would no longer
    // match.
    port_media_state* at = &media_state_of(*call_port_find(first));
    at->call_text = str("first");
    std::vector<int> more;
    for (int i = 0; i < 300; i++) more.push_back(allocate_call_port(str("grow-n")));
    EXPECT_EQ(&media_state_of(*call_port_find(first)), at);
    EXPECT_EQ(at->call_text, str("first"));
    for (int index : more) EXPECT_NE(media_state_find(*call_port_find(index)), nullptr);
}

}  // namespace port_media_state_test
