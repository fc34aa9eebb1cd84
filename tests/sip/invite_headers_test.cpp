// What an INVITE carries beside its SDP: the ring tone header a phone's
// User-Agent selects, and the recording metadata document of a recorded call.
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/recording_metadata.h"
#include "sip/ring_tones.h"
#include "util/date_format.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace invite_headers_test {

namespace {

using sip_test::s;

// Builds the two additions in memory, without sending an INVITE, and compares their text. The
// first test runs add_ring_tone_header on a fresh message for each table row and reads the headers
// back. The second fills a recording_metadata step by step and checks its XML, first as a whole
// and then for the elements added later.
class invite_headers_test : public loaded_dir_test {};

// The ring tone's first entry whose pattern finds the User-Agent decides the
// header; an empty value ends the search without one.
TEST_F(invite_headers_test, ring_tone_header_by_user_agent) {
    ring_tone_entries.provide(sip_test::ring_tones);
    struct row {
        const char* name;
        const char* agent;
        // Space-separated fields: host, secure host, scheme. With all three the URL is https on
        // s.example. Without the scheme it is http on h.example, and so it is when two spaces
        // leave the secure host empty.
        const char* params;
        const char* header;
        const char* value;
    };
    const row rows[] = {
        {"vip", "Yealink SIP-T46", "h.example s.example https", "Call-Info", "<https://s.example/vip.wav>;info=vip"},
        {"vip", "Yealink SIP-T46", "h.example s.example", "Call-Info", "<http://h.example/vip.wav>;info=vip"},
        {"vip", "Yealink SIP-T46", "h.example  https", "Call-Info", "<http://h.example/vip.wav>;info=vip"},
        {"vip", "snom720", "", "", ""},
        {"vip", "Grandstream", "", "Alert-Info", "<http://pbx.example/ring.wav>;from=sip:100@pbx.example"},
        {"unknown", "Grandstream", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + r.agent + " " + r.params);
        sip_message m;
        m.from = name_addr::from_text(str("<sip:100@pbx.example>"));
        m.to = name_addr::from_text(str("<sip:200@PBX.Example>"));
        add_ring_tone_header(m, str(r.name), str(r.agent), str(r.params));
        // All three headers are read for each row, so a value under the wrong name fails too. For
        // the snom720 row, whose expected name is empty, each of them must be absent.
        for (const char* h : {"Call-Info", "Answer-Mode", "Alert-Info"})
            EXPECT_EQ(s(m.get_header(str(h), str())), std::string(h) == r.header ? r.value : "") << h;
    }
    EXPECT_TRUE(test_log::logged("Could not find ringtone in ringtones.xml unknown"));
    // Takes the test's ring tones out again so that later tests do not find them.
    ring_tone_entries.provide(nullptr);
}

TEST_F(invite_headers_test, recording_metadata_document) {
    recording_metadata r;
    EXPECT_FALSE(r.present());
    // 1709622489 seconds after the epoch is 2024-03-05T07:08:09Z, the start-time expected below.
    r.start_time = format_rfc3339_utc(1709622489);
    r.session.session_id = str("rec1@pbx");
    metadata_participant a;
    a.participant_id = str("a@pbx");
    // The name holds an ampersand, quotes and angle brackets, so the comparison covers their
    // escaping.
    a.name_ids.push_back({str("sip:100@pbx.example"), str("Tom & \"Jerry\" <1>")});
    metadata_participant b;
    b.participant_id = str("b@pbx");
    // An empty name still has to produce an empty name element.
    b.name_ids.push_back({str("sip:200@pbx.example"), str()});
    r.participants = {a, b};
    EXPECT_TRUE(r.present());
    // Compared as a whole, so indentation, element order and the lack of a final newline are fixed
    // as well.
    EXPECT_EQ(s(r.to_xml()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
              "  <datamode>complete</datamode>\n"
              "  <start-time>2024-03-05T07:08:09Z</start-time>\n"
              "  <session session_id=\"rec1@pbx\">\n"
              "  </session>\n"
              "  <participant participant_id=\"a@pbx\">\n"
              "    <nameID aor=\"sip:100@pbx.example\"><name>Tom &amp; &quot;Jerry&quot; &lt;1&gt;</name></nameID>\n"
              "  </participant>\n"
              "  <participant participant_id=\"b@pbx\">\n"
              "    <nameID aor=\"sip:200@pbx.example\"><name></name></nameID>\n"
              "  </participant>\n"
              "</recording>");
    // The empty third field must write no element: the group closes right after its
    // associate-time.
    r.groups.push_back({str("g1"), str("t1"), str()});
    r.participant_stream_assocs.push_back({str("a@pbx"), {str("s1")}, {str("s2")}});
    std::string full = s(r.to_xml());
    EXPECT_NE(full.find("  <group group_id=\"g1\">\n    <associate-time>t1</associate-time>\n  </group>\n"),
              std::string::npos);
    EXPECT_NE(full.find("  <participantstreamassoc participant_id=\"a@pbx\">\n    <send>s1</send>\n"
                        "    <recv>s2</recv>\n  </participantstreamassoc>\n"),
              std::string::npos);
    r.clear();
    EXPECT_FALSE(r.present());
}

}  // namespace

}  // namespace invite_headers_test
