/*
 * Drives the wipe list, which ties media files to the context that uses them, and checks which
 * files go when a context is released or the list is cleaned at start. Calls go in through the
 * wipe_list functions, and results are read back from the wipers table, its row files and the
 * disk. The fixture swaps the invalidate_media_file hook for a recorder, so a test can see which
 * cache notices were sent and in what order.
 */
#include "account_fixture.h"
#include "config/columns/wipers.h"
#include "config/wipe_list.h"
#include "core/file.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace wipe_list_test {

using account_test::s;

namespace {

struct invalidation {
    int tenant;
    std::string name;
    bool quiet;
};

// Shared by the recorder and the tests, since the hook is a plain function pointer and carries no
// state. It outlives a single test, so SetUp has to empty it.
std::vector<invalidation>& invalidated() {
    static std::vector<invalidation> calls;
    return calls;
}

void record_invalidation(int tenant, const str& name, bool quiet) { invalidated().push_back({tenant, s(name), quiet}); }

class wipe_list_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        invalidated().clear();
        // Saved before the recorder goes in, so that TearDown can put the same hook back.
        previous = invalidate_media_file.current();
        invalidate_media_file.provide(record_invalidation);
    }
    void TearDown() override {
        invalidate_media_file.provide(previous);
        account_test::account_dir_test::TearDown();
    }
    void (*previous)(int, const str&, bool) = nullptr;
    std::vector<std::string> names_invalidated() const {
        std::vector<std::string> names;
        for (const invalidation& i : invalidated()) names.push_back(i.name);
        return names;
    }
};

TEST_F(wipe_list_test, a_file_moves_to_its_latest_context) {
    const account_test::row_file none[] = {{"domains/1.xml", "<name>alpha.net</name>"}};
    install(none);
    wipe_list_add(3, str("c:1"), str("recordings/conf1.wav"));
    wipe_list_add(4, str("c:2"), str("recordings/conf1.wav"));
    ASSERT_EQ(wipers::rows.row_count(), 1);
    int id = wipers::rows.first();
    EXPECT_EQ(s(wipers::rows.get(id, wipers::context)), "c:2");
    EXPECT_EQ(s(wipers::rows.get(id, wipers::domain)), "3");   // keeps its first tenant
    // The second add took the file away from c:1, so this release must find nothing: no notice,
    // and the row stays for c:2.
    wipe_list_release(str("c:1"));
    EXPECT_TRUE(invalidated().empty());
    EXPECT_EQ(wipers::rows.row_count(), 1);
    // Saved at once: the row file holds the new context.
    EXPECT_NE(row_text("wipers/" + std::to_string(id) + ".xml").find("<context>c:2</context>"), std::string::npos);
}

TEST_F(wipe_list_test, release_drops_exactly_the_context_files) {
    const account_test::row_file files[] = {{"domains/1.xml", "<name>alpha.net</name>"}};
    install(files);
    for (const char* name : {"a.wav", "b.wav"}) ASSERT_TRUE(write_file(str(name), str(name)));
    wipe_list_add(1, str("page-5"), str("a.wav"));
    wipe_list_add(1, str("page-6"), str("b.wav"));
    // This file is listed but not written to disk, and it belongs to another tenant. The release
    // matches on the context alone, so the row still goes and its notice carries tenant 2.
    wipe_list_add(2, str("page-5"), str("c.wav"));
    wipe_list_release(str("page-5"));
    // The release deletes the files itself; the notice only tells the caches.
    EXPECT_TRUE(load_file(str("a.wav"), true).empty());
    EXPECT_EQ(s(load_file(str("b.wav"), true)), "b.wav");
    EXPECT_EQ(names_invalidated(), (std::vector<std::string>{"a.wav", "c.wav"}));
    ASSERT_EQ(invalidated().size(), 2u);
    EXPECT_EQ(invalidated()[1].tenant, 2);
    EXPECT_FALSE(invalidated()[0].quiet);
    ASSERT_EQ(wipers::rows.row_count(), 1);
    EXPECT_EQ(s(wipers::rows.get(wipers::rows.first(), wipers::name)), "b.wav");
    wipe_list_release(str("page-5"));   // nothing left: nothing happens
    EXPECT_EQ(invalidated().size(), 2u);
}

TEST_F(wipe_list_test, start_drops_leftovers_except_recordings_and_empties_the_list) {
    const account_test::row_file files[] = {
        {"wipers/1.xml", "<context>c:9</context><domain>1</domain><name>x.wav</name>"},
        {"wipers/2.xml", "<context>record</context><domain>1</domain><name>keep.wav</name>"},
        {"wipers/3.xml", "<context>page-1</context><domain>2</domain><name>y.wav</name>"},
    };
    install(files);
    ASSERT_EQ(wipers::rows.row_count(), 3);
    wipe_list_clean_at_start();
    EXPECT_EQ(names_invalidated(), (std::vector<std::string>{"x.wav", "y.wav"}));
    EXPECT_EQ(invalidated()[1].tenant, 2);
    EXPECT_FALSE(invalidated()[1].quiet);
    // The record row leaves the table and its row file goes too; what it was spared is the notice
    // for keep.wav.
    EXPECT_EQ(wipers::rows.row_count(), 0);
    EXPECT_EQ(row_text("wipers/2.xml"), "");
}

}  // namespace

}  // namespace wipe_list_test
