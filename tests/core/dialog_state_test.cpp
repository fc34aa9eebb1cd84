#include "core/dialog_state.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dialog_state_test {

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

namespace {

dialog_info_entry entry(const char* id, uint32_t state) {
    dialog_info_entry e;
    e.id = str(id);
    e.cid = str(id);
    e.state = state;
    return e;
}

std::string listing(const dialog_info& info) {
    std::string out;
    for (const dialog_info_entry& e : info.dialogs) {
        if (!out.empty()) out += " ";
        out += std::string(e.id.data(), size_t(e.id.length())) + ":" + std::to_string(e.state);
    }
    return out;
}

TEST(dialog_state, merge_ended_shows_an_ended_dialog_once) {
    struct row {
        std::vector<std::pair<const char*, uint32_t>> stored, fresh;
        const char* expected;
    };
    const row rows[] = {
        {{{"A", 2}, {"B", 3}}, {}, "A:3"},
        {{{"A", 3}}, {}, ""},
        {{{"A", 2}}, {{"A", 1}}, "A:1"},
        {{{"A", 2}, {"B", 1}, {"C", 2}}, {{"D", 1}, {"B", 2}}, "D:1 B:2 A:3 C:3"},
        {{}, {{"A", 2}}, "A:2"},
    };
    for (const row& r : rows) {
        dialog_info stored, fresh;
        for (auto& [id, state] : r.stored) stored.dialogs.push_back(entry(id, state));
        for (auto& [id, state] : r.fresh) fresh.dialogs.push_back(entry(id, state));
        stored.version = 7;
        stored.body = str("<cached/>");
        dialog_info_merge_ended(stored, fresh);
        EXPECT_EQ(listing(stored), r.expected);
        EXPECT_TRUE(stored.body.empty());
        EXPECT_EQ(stored.version, 7u);
    }
}

TEST(dialog_state, equality_ignores_the_owner_only) {
    dialog_info_entry a = entry("5", dialog_state_early);
    a.remote.target = str("sip:*87101@example.com");
    struct row {
        const char* what;
        void (*change)(dialog_info_entry&);
        bool equal;
    };
    const row rows[] = {
        {"user", [](dialog_info_entry& e) { e.user = 42; }, true},
        {"state", [](dialog_info_entry& e) { e.state = dialog_state_confirmed; }, false},
        {"rendering", [](dialog_info_entry& e) { e.rendering = false; }, false},
        {"resume", [](dialog_info_entry& e) { e.resume = true; }, false},
        {"dir", [](dialog_info_entry& e) { e.dir = str("recipient"); }, false},
        {"remote target", [](dialog_info_entry& e) { e.remote.target = str(); }, false},
        {"local tag", [](dialog_info_entry& e) { e.local.tag = str("t"); }, false},
        {"remote display", [](dialog_info_entry& e) { e.remote.display = str("Bob"); }, false},
    };
    for (const row& r : rows) {
        dialog_info_entry b = a;
        r.change(b);
        EXPECT_EQ(a == b, r.equal) << r.what;
        dialog_info x, y;
        x.dialogs = {a};
        y.dialogs = {b};
        y.version = 9;
        EXPECT_EQ(dialog_info_equal(x, y), r.equal) << r.what;
    }
    dialog_info one, two;
    one.dialogs = {a};
    two.dialogs = {a, a};
    EXPECT_FALSE(dialog_info_equal(one, two));
}

TEST(dialog_state, clear_and_bump_keep_versions_growing) {
    dialog_info info;
    info.dialogs.push_back(entry("1", dialog_state_confirmed));
    info.body = str("x");
    info.bump_version();
    EXPECT_EQ(info.version, 1u);
    EXPECT_TRUE(info.body.empty());
    info.body = str("x");
    info.clear();
    EXPECT_TRUE(info.dialogs.empty() && info.body.empty());
    EXPECT_EQ(info.version, 1u);
    dialog_states()[5] = info;
    dialog_state_forget(5);
    EXPECT_EQ(dialog_states().count(5), 0u);
}

}  // namespace

}  // namespace dialog_state_test
