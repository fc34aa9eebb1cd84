// The WebRTC clean-up signal of a call: once SRTP authenticates on a browser
// leg, the DTLS sessions of the call's browser legs whose keys are in drop
// their handshake state; a leg still in its handshake, and legs without DTLS,
// keep theirs.
#include "calls/call_control.h"
#include "calls/call_legs.h"
#include "media/dtls_media.h"
#include "sip/call_ports.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_control_test {

namespace {

std::vector<std::string> cleaned;
void record_clean(const str& call_id) { cleaned.emplace_back(call_id.data(), size_t(call_id.length())); }

class call_control_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        cobjs.clear();
        legs.clear();
        cleaned.clear();
        dtls_session_clean.provide(record_clean);
    }
    void TearDown() override {
        dtls_session_clean.provide(nullptr);
        call_ports_shutdown();
        cobjs.clear();
        legs.clear();
        loaded_dir_test::TearDown();
    }
    // A leg of the call on a port of its own Call-ID.
    void leg(int call, const char* call_id, bool webrtc, bool keyed) {
        int index = allocate_call_port(str(call_id));
        call_port* port = call_port_find(index);
        ASSERT_NE(port, nullptr);
        port->webrtc = webrtc;
        if (keyed) port->offer.security.edit().remote_audio_crypto.remote_key = str(std::string(30, 'k').c_str());
        int l = leg_create(true, str(index), str(call_id), str("<sip:100@a.test>"), str("<sip:102@a.test>"), str(),
                           call);
        legs.set(l, leg_col::state, str("connected"));
    }
};

TEST_F(call_control_test, dtlsclean_takes_the_browser_legs_whose_keys_are_in) {
    int call = cobjs.new_row();
    leg(call, "keyed@browser", true, true);
    leg(call, "handshaking@browser", true, false);
    leg(call, "sdes@phone", false, true);
    call_dtlsclean_signal(call);
    EXPECT_EQ(cleaned, std::vector<std::string>{"keyed@browser"});
    cleaned.clear();
    call_dtlsclean_signal(call + 1000);
    EXPECT_TRUE(cleaned.empty());
}

}  // namespace

}  // namespace call_control_test
