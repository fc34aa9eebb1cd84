// The signalling lines of the assembled voice-quality report: an outgoing leg
// has its x-SIPmetrics line, an incoming one has none; both have x-SIPterm.
#include "media/media_event_handlers.h"
#include "sip/call_ports.h"
#include "tests/media/media_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace vq_session_report_test {

namespace {

class vq_session_report_test : public media_test::media_dir_test {};

}  // namespace

TEST_F(vq_session_report_test, signalling_lines_by_direction) {
    call_port& out = media_test::call_port_at(3, "out@pbx");
    out.ring_state = str("RG");
    out.post_dial_delay = 2300;
    out.disconnect_delay = 40;
    out.ending.edit().disconnect_side = str("OR");
    std::string r = media_test::s(build_vq_session_report(out, str(), str(), str()));
    EXPECT_NE(r.find("\r\nx-SIPmetrics:SVA=RG SRD=2300\r\nx-SIPterm:SDC=OK SDD=40 SDR=OR\r\n"), std::string::npos) << r;

    call_port& in = media_test::call_port_at(4, "in@pbx");
    in.inbound = true;
    in.ring_state = str("RG");
    in.ending.edit().disconnect_side = str("AN");
    r = media_test::s(build_vq_session_report(in, str(), str(), str()));
    EXPECT_EQ(r.find("x-SIPmetrics"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nx-SIPterm:SDC=OK SDR=AN\r\n"), std::string::npos) << r;
}

}  // namespace vq_session_report_test
