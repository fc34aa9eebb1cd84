/*
 * Builds SOAP and JSON texts from fixed values and compares them with the exact markup expected,
 * then drives the server queue and the recording event with hand-made tlv items. The builder tests
 * are plain calls that leave nothing behind. The queue test and the recording test work on
 * process-wide state, so the first empties the queue before it counts and the second installs its
 * handler and takes it out again.
 */
#include "integrations/soap/soap_messages.h"
#include "core/str.h"
#include "core/tlv.h"
#include "features/queues/queue_call_data.h"
#include "media/media_event_handlers.h"
#include "util/xml.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace soap_messages_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
bool has(const str& text, const std::string& part) { return s(text).find(part) != std::string::npos; }

TEST(soap_messages, every_value_is_escaped) {
    // Each text field that ends up in an element holds a character XML reserves, so a builder that
    // skips escaping one of them breaks an expectation below.
    acd_call_data r;
    r.callid = str("c1");
    r.from = str("\"A&B\" <sip:1@h>");
    r.to = str("sip:700@h");
    r.duration = 12;
    r.state = str("s&t");
    r.extension = str("e&x");
    r.agent = str("a&g");
    r.reason = str("r&e");
    // The order matters: the checks after the loop pick the messages by index, 0 for the IVR
    // input, 1 for the welcome and 5 for the call record.
    std::vector<str> messages = {
        soap_ivr_input_message(str("c1"), str("12"), r.from, r.to, str("127.0.0.1")),
        soap_acd_welcome_message(str("q&1"), r),
        soap_acd_available_message(str("c1"), str("q"), str("a&g"), r.from, r.to),
        soap_calling_card_login_message(str("c1"), str("7"), str("card@h"), r.from, r.to),
        soap_calling_card_credit_message(str("c1"), str("7"), str("card@h"), str("9"), r.from, r.to, str("1"),
                                         str("2"), str("3")),
        soap_calling_card_cdr_message(str("c1"), str("7"), str("9"), r.from, r.to, str("30")),
    };
    for (const str& m : messages) {
        SCOPED_TRACE(s(m));
        EXPECT_TRUE(has(m, "<From>&quot;A&amp;B&quot; &lt;sip:1@h&gt;</From>"));
        EXPECT_TRUE(s(m).rfind("<env:Envelope", 0) == 0);
        EXPECT_TRUE(has(m, "</env:Body></env:Envelope>\r\n"));
    }
    EXPECT_TRUE(has(messages[1], "<Queue>q&amp;1</Queue><Element><CallID>c1</CallID>"));
    EXPECT_TRUE(has(messages[1], "<Duration>12</Duration><State>s&amp;t</State><Extension>e&amp;x</Extension>"
                                 "<Agent>a&amp;g</Agent><Reason>r&amp;e</Reason></Element>"));
    EXPECT_TRUE(has(messages[0], "<sns:IVRInput><CallID>c1</CallID><Output>12</Output>"));
    EXPECT_TRUE(has(messages[0], "<IpAdr>127.0.0.1</IpAdr></sns:IVRInput>"));
    EXPECT_TRUE(has(messages[5], "<Destination>9</Destination><Duration>30</Duration></sns:CallingCardCDR>"));
}

TEST(soap_messages, empty_children_left_out_where_marked) {
    acd_call_data r;
    r.callid = str("c1");
    r.state = str("waiting");
    str welcome = soap_acd_welcome_message(str("q"), r);
    EXPECT_FALSE(has(welcome, "<Agent>"));
    EXPECT_FALSE(has(welcome, "<Reason>"));
    EXPECT_FALSE(has(welcome, "<Extension>"));
    // From stays as an empty element, while Agent, Reason and Extension disappear when empty. The
    // JSON form below keeps all its keys.
    EXPECT_TRUE(has(welcome, "<From></From>"));
    EXPECT_EQ(s(acd_event_json(str("q"), r)), "{\"acd\":\"q\",\"callid\":\"c1\",\"from\":\"\",\"to\":\"\","
                                              "\"duration\":0,\"state\":\"waiting\",\"extension\":\"\",\"agent\":\"\","
                                              "\"reason\":\"\"}");
    // The middle parameter is empty, so Parameter1 is followed directly by Parameter3: the numbers
    // belong to the positions and do not close up.
    str credit = soap_calling_card_credit_message(str("c1"), str("7"), str("card@h"), str("9"), str("f"), str("t"),
                                                  str("1"), str(), str("3"));
    EXPECT_TRUE(has(credit, "<Destination>9</Destination><Parameter1>1</Parameter1><Parameter3>3</Parameter3>"
                            "</sns:CallingCardCredit>"));
    EXPECT_FALSE(has(soap_calling_card_cdr_message(str("c"), str("1"), str("9"), str("f"), str("t"), str()),
                     "<Duration>"));
    bool json = false;
    // The flag is an output that both schemes set: "jsons:" gives https and true, "soap:" gives
    // http and resets it to false.
    EXPECT_EQ(s(acd_call_data_url(str("jsons:crm.test/acd"), json)), "https://crm.test/acd");
    EXPECT_TRUE(json);
    EXPECT_EQ(s(acd_call_data_url(str("soap:crm.test/acd"), json)), "http://crm.test/acd");
    EXPECT_FALSE(json);
}

TEST(soap_messages, server_queue_drains_complete_items_only) {
    // Drains whatever an earlier test left, so that the lengths and the difference in the counter
    // belong to the two posts below.
    quilmsv_soap();
    EXPECT_EQ(server_queue_length(), 0);
    int64_t before = quilmsv_items_processed();
    str whole = tlv_encode(1, str("a")) + tlv_encode(2, str("bc"));
    // The second post is one full item and the first three bytes of another. Two items from the
    // first post and one from this make the 3 expected, and the fragment is dropped with its post.
    str cut = tlv_encode(3, str("d")) + tlv_encode(4, str("efgh")).left(3);
    quilmsv_post(whole);
    quilmsv_post(cut);
    // The length counts posts, not the items inside them.
    EXPECT_EQ(server_queue_length(), 2);
    quilmsv_soap();
    EXPECT_EQ(server_queue_length(), 0);
    EXPECT_EQ(quilmsv_items_processed() - before, 3);
}

struct written {
    int tenant;
    std::string preview, file;
};
std::vector<written> files;
void record_written(int tenant, const str& preview, const str& file) { files.push_back({tenant, s(preview), s(file)}); }

TEST(soap_messages, a_finished_recording_reaches_its_handler) {
    files.clear();
    media_file_written.provide(record_written);
    str fields = tlv_encode_int(39, 4) + tlv_encode(66, str("p.wav")) + tlv_encode(48, str("recs/1.wav"));
    // Item 12 produces no event. The empty item 57 still does, with tenant 0 and empty names.
    soap_process_queue_message(tlv_encode(12, str("x")) + tlv_encode(57, fields) + tlv_encode(57, str()));
    // The handler goes before the assertion, because a failing ASSERT_EQ leaves the test at once
    // and would keep it installed.
    media_file_written.provide(nullptr);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].tenant, 4);
    EXPECT_EQ(files[0].preview, "p.wav");
    EXPECT_EQ(files[0].file, "recs/1.wav");
    EXPECT_EQ(files[1].tenant, 0);
    EXPECT_EQ(files[1].file, "");
}

}  // namespace

}  // namespace soap_messages_test
