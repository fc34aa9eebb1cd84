#include "core/dialog_state.h"
#include "core/str.h"
#include <gtest/gtest.h>

namespace {

TEST(dialog_state, defaults) {
    dialog_info_entry e;
    EXPECT_EQ(e.state, 3u);
    EXPECT_EQ(e.user, 0);
    EXPECT_TRUE(e.rendering);
    EXPECT_FALSE(e.resume);
    EXPECT_TRUE(e.id.empty() && e.cid.empty() && e.dir.empty());
    EXPECT_TRUE(e.remote.display.empty() && e.remote.identity.empty() && e.remote.target.empty() &&
                e.remote.tag.empty());
    EXPECT_TRUE(e.local.identity.empty());
    EXPECT_TRUE(e.is_blank());

    dialog_info info;
    EXPECT_TRUE(info.dialogs.empty());
    EXPECT_EQ(info.version, 0u);
    EXPECT_TRUE(info.body.empty());
}

TEST(dialog_state, blank_only_while_terminated_without_call_id) {
    struct row { uint32_t state; const char* cid; bool blank; };
    const row rows[] = {
        {dialog_state_terminated, "", true},
        {dialog_state_terminated, "abc@host", false},
        {dialog_state_trying, "", false},
        {dialog_state_early, "", false},
        {dialog_state_confirmed, "", false},
    };
    for (const row& r : rows) {
        dialog_info_entry e;
        e.state = r.state;
        e.cid = str(r.cid);
        EXPECT_EQ(e.is_blank(), r.blank) << r.state << " " << r.cid;
    }
}

TEST(dialog_state, copies_are_deep) {
    dialog_info src;
    for (int i = 0; i < 3; i++) {
        dialog_info_entry e;
        e.id = str(i == 0 ? "1" : (i == 1 ? "2" : "dnd"));
        e.cid = str("call-id-that-is-longer-than-fifteen-bytes");
        e.state = dialog_state_confirmed;
        e.remote.identity = str("sip:remote@example.com");
        e.local.display = str("Local");
        src.dialogs.push_back(e);
    }
    src.version = 7;
    src.body = str("<dialog id=\"1\"/>");

    dialog_info copy = src;
    ASSERT_EQ(copy.dialogs.size(), 3u);
    EXPECT_EQ(copy.version, 7u);
    EXPECT_TRUE(copy.body == src.body);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(copy.dialogs[i].id == src.dialogs[i].id);
        EXPECT_TRUE(copy.dialogs[i].remote.identity == src.dialogs[i].remote.identity);
    }
    copy.dialogs[0].cid += str("-changed");
    copy.dialogs[0].remote.identity = str("sip:other@example.com");
    EXPECT_TRUE(src.dialogs[0].cid == "call-id-that-is-longer-than-fifteen-bytes");
    EXPECT_TRUE(src.dialogs[0].remote.identity == "sip:remote@example.com");

    dialog_info assigned;
    assigned = src;
    EXPECT_EQ(assigned.dialogs.size(), 3u);
    EXPECT_TRUE(assigned.dialogs[2].id == "dnd");
}

}  // namespace
