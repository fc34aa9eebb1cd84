// The queue status document of the agents' web clients, the classes of a
// queue call's state, and the references and files of a queue's recordings.
#include "core/file.h"
#include "features/queues/queue_recordings.h"
#include "features/queues/queue_status.h"
#include "tests/features/queues/queue_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace queue_status_test {

class queue_status_test : public queue_test {};

TEST_F(queue_status_test, the_document_lists_the_calls) {
    std::string now = test_log::text(queue_fixture::wall().to_text());
    EXPECT_EQ(test_log::text(acd_status_json(queue)), "{\"name\":\"300\",\"now\":\"" + now + "\",\"calls\":[]}");
    int a201 = add_extension({"201"}), a202 = add_extension({"202"});
    int call = add_queued_call("ringing");
    cobjs.set(call, cobj_col::missed, str(a201) + str(" ") + str(queue) + str(" ") + str(a202));
    cobjs.set_named(call, str("i8"), str("red green"));
    cobjs.set(call, cobj_col::handling_account, a202);
    int hidden = add_queued_call("waiting");
    cobjs.set(hidden, cobj_col::private_call, str("true"));
    std::string doc = test_log::text(acd_status_json(queue));
    EXPECT_NE(doc.find("\"state\":\"ringing\",\"lang\":\"\",\"color\":\"red\",\"missed\":[201,202],\"extension\":\"202\"}"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("\"pickup\":" + cell(call, "leg") + ","), std::string::npos) << doc;
    EXPECT_EQ(doc.find("call-" + std::to_string(hidden)), std::string::npos);
}

TEST_F(queue_status_test, state_classes) {
    struct {
        const char* state;
        bool waiting, connected, not_connected;
    } cases[] = {{"ringing", true, false, true}, {"connected", false, true, false}, {"", false, false, true},
                 {"init", true, false, true},    {"cbreq", false, false, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(acd_state_waiting(str(c.state)), c.waiting) << c.state;
        EXPECT_EQ(acd_state_connected(str(c.state)), c.connected) << c.state;
        EXPECT_EQ(acd_state_not_connected(str(c.state)), c.not_connected) << c.state;
    }
}

TEST_F(queue_status_test, recording_references) {
    struct {
        const char* reference;
        const char* path;
    } cases[] = {{"wavfile3", "recordings/acd3_312.wav"}, {"wavfile", ""}, {"wavfilex", ""}, {"audio3", ""},
                 {"wavfile-1", "recordings/acd-1_312.wav"}};
    for (const auto& c : cases)
        EXPECT_EQ(test_log::text(acd_recording_for_reference(312, str(c.reference))), c.path) << c.reference;
    EXPECT_TRUE(acd_recording_if_present(312, str("wavfile3")).empty());
    make_parent_directories(str("recordings/acd3_312.wav"));
    write_file(str(), str("recordings/acd3_312.wav"));
    EXPECT_TRUE(acd_recording_web_cell(312, str("wavfile3"), str("acd.htm")).empty());   // zero bytes
    write_file(str("RIFF"), str("recordings/acd3_312.wav"));
    EXPECT_EQ(test_log::text(acd_recording_if_present(312, str("wavfile3"))), "recordings/acd3_312.wav");
    EXPECT_EQ(test_log::text(acd_recording_web_cell(312, str("wavfile3"), str("acd.htm"))),
              "<audio controls preload=\"none\"><source src=\"playback.wav?file=wavfile3\" type=\"audio/wav\"></audio> "
              "<a href=\"acd.htm?deletewav=true&file=wavfile3\" onclick=\"return confirm_delete();\"><img "
              "src=\"img/delete.gif\" /></a>");
    make_parent_directories(str("recordings/acd 4_312.wav"));
    write_file(str("RIFF"), str("recordings/acd 4_312.wav"));
    std::string odd = test_log::text(acd_recording_web_cell(312, str("wavfile 4"), str("p")));
    EXPECT_NE(odd.find("file=wavfile%204\""), std::string::npos) << odd;
    EXPECT_NE(odd.find("file=wavfile%204\" onclick"), std::string::npos) << odd;
}

}  // namespace queue_status_test
