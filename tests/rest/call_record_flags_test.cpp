// Apps flag call records, and the click-to-call triggers refuse what they must.
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "rest/call_record_flags.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace call_record_flags_test {

namespace {

// Posts call flags as a user and as a tenant administrator, then reads the cb column of several
// records to see which ones changed. The records are alike on purpose, differing in the account of
// their leg or in their tenant, so a match that is too wide shows up at once. A second test sends
// click-to-call requests that must be refused and checks the status for each kind of caller and
// method.
class call_record_flags_test : public rest_test {
protected:
    int t = 0, other = 0, me = 0, colleague = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
        me = account(t, "41");
        colleague = account(t, "42");
    }
    // Writes a call record and one leg for the party, joined by the call id alone. cb starts as
    // "true", so both a cleared and a replaced value can be told from an untouched one.
    int record(int tenant_id, const char* call, const char* from, const char* to, int party) {
        int r = cdr::rows.new_row(false);
        cdr::rows.set(r, cdr::i, str(call), false);
        cdr::rows.set(r, cdr::d, str(tenant_id), false);
        cdr::rows.set(r, cdr::f, str(from), false);
        cdr::rows.set(r, cdr::t, str(to), false);
        cdr::rows.set(r, cdr::cb, str("true"), true);
        int e = cdre::rows.new_row(false);
        cdre::rows.set(e, cdre::cid, str(call), false);
        cdre::rows.set(e, cdre::u, str(party), true);
        return r;
    }
    std::string cb(int r) { return s(cdr::rows.get(r, cdr::cb)); }
    // The cases run on the same records, so cb is put back before each one.
    void reset(std::initializer_list<int> rows) {
        for (int r : rows) cdr::rows.set(r, cdr::cb, str("true"), true);
    }
};

TEST_F(call_record_flags_test, users_flag_their_own_calls_and_administrators_the_tenants) {
    int mine = record(t, "c1", "+4930", "41", me);
    int mine_too = record(t, "c2", "+4930", "41", me);
    int theirs = record(t, "c3", "+4930", "41", colleague);   // same parties, another account's call
    // Shares the call id, the parties and even the leg's account with the first record, so only
    // the tenant in d keeps it apart.
    int foreign = record(other, "c1", "+4930", "41", me);
    sign_in(session_level_user, me, t);
    // With from and to, both of the user's matching calls take the calledback text. In the
    // viewedcdrs case only c1 turns "false": the number 7, the colleague's c3 and the unknown id
    // are skipped, and the answer is still true.
    struct {
        const char* body;
        const char* after;   // cb of mine, mine_too, theirs, foreign
    } cases[] = {
        {"{\"from\":\"+4930\",\"to\":\"41\",\"calledback\":\"done\"}", "done done true true"},
        {"{\"from\":\"+4930\",\"to\":\"41\"}", "  true true"},   // no calledback: empty
        {"{\"viewedcdrs\":[\"c1\",7,\"c3\",\"nope\"]}", "false true true true"},
        {"{}", "true true true true"},
    };
    for (const auto& c : cases) {
        reset({mine, mine_too, theirs, foreign});
        EXPECT_EQ(post("/rest/domain/a.test/account/self/update_cdrs", c.body).body, "true") << c.body;
        // Two empty values joined by spaces give the two leading blanks of the second case.
        EXPECT_EQ(cb(mine) + " " + cb(mine_too) + " " + cb(theirs) + " " + cb(foreign), c.after) << c.body;
    }
    reset({mine, theirs});
    // A list of the wrong type and broken JSON are both refused, and cb keeps its value.
    EXPECT_EQ(post("/rest/domain/a.test/account/self/update_cdrs", "{\"viewedcdrs\":3}").status, 400);
    EXPECT_EQ(post("/rest/domain/a.test/account/self/update_cdrs", "[1,").status, 400);
    EXPECT_EQ(cb(mine), "true");
    EXPECT_EQ(get("/rest/domain/a.test/account/self/update_cdrs").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/account/self/update_cdrs").status, 404);
    // A user may not name another account in the path, even within the same tenant.
    EXPECT_EQ(post("/rest/domain/a.test/account/42/update_cdrs", "{}").status, 403);

    sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t);
    // The path names account 41, yet c3 is a call of account 42: an administrator reaches the
    // calls of the whole tenant.
    EXPECT_EQ(post("/rest/domain/a.test/account/41/update_cdrs", "{\"viewedcdrs\":[\"c3\"]}").body, "true");
    EXPECT_EQ(cb(theirs), "false");
    EXPECT_EQ(cb(foreign), "true");
}

TEST_F(call_record_flags_test, click_to_call_refuses_strangers_and_other_methods) {
    account(t, "600", "hunts");
    account(t, "700", "ivrnodes");
    sign_in(session_level_user, me, t);
    // A plain user is refused even when the number to dial is their own.
    EXPECT_EQ(get("/rest/hunt/600@a.test/dial/41").status, 403);
    EXPECT_EQ(get("/rest/ivrnode/700@a.test/dial/42").status, 403);
    sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t);
    // The administrator of the tenant passes the permission check, so the 404 comes from the
    // method.
    EXPECT_EQ(post("/rest/hunt/600@a.test/dial/41", "{}").status, 404);
    EXPECT_EQ(post("/rest/ivrnode/700@a.test/dial/42", "{}").status, 404);
    sign_in(session_level_tenant, admin("bob", other, "Tq7#mZ2!vR9@kL4$"), other);
    // Administrator rights in b.test do not reach a hunt group of a.test.
    EXPECT_EQ(get("/rest/hunt/600@a.test/dial/41").status, 403);
}

}  // namespace

}  // namespace call_record_flags_test
