/*
 * Exercises the REST calls that count, list, download, annotate and delete call recordings, for
 * users, tenant admins and system admins. The tests put rows straight into the recordings table,
 * sign in at one level, send requests and then check the reply together with what it left in the
 * row, the log or on disk; a few helpers are also called directly. A sign-in holds until another
 * replaces it, so the order of sign-ins and requests matters. Paging checks rely on rows being
 * listed in reverse order of insertion.
 */
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/recs.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "rest/call_recordings.h"
#include "rest/recording_records.h"
#include "storage/disk_table.h"
#include "tests/rest/audio_reply_util.h"
#include "util/timezone.h"
#include <gtest/gtest.h>

namespace call_recordings_test {

namespace {

// The second tenant and its account exist to prove that one tenant's callers cannot reach
// another's recordings. Both audio files are written anew for each test, because a deletion
// through REST also removes the file.
class call_recordings_test : public audio_reply_test {
protected:
    int a = 0, b = 0, u100 = 0, u101 = 0, u102 = 0, queue = 0, u200 = 0;
    std::string pcm;

    void SetUp() override {
        audio_reply_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        u102 = account(a, "102");
        queue = account(a, "300", "acds");
        u200 = account(b, "200");
        pcm = wav_bytes(7, 1, 16000);
        write_wav("recordings/r1.wav", pcm);
        write_wav("recordings/g1.wav", wav_bytes(49, 1, 6500));
    }
    // An agent or group of 0 leaves that cell unset, which is how a recording without a queue is
    // made. The day is stored apart from the time stamp, and the stamp is the same in each row, so
    // varying the day never moves the stamp. The file is not checked here, so a test may name
    // audio that does not exist.
    int rec(int tenant_id, int agent, int group, const char* day, const char* file = "recordings/r1.wav",
            const char* codec = "ulaw") {
        int r = recs::rows.new_row(false);
        recs::rows.set(r, recs::d, str(tenant_id), false);
        if (agent) recs::rows.set(r, recs::e, str(agent), false);
        if (group) recs::rows.set(r, recs::a, str(group), false);
        recs::rows.set(r, recs::r, str(day), false);
        recs::rows.set(r, recs::t, str("1700000000.123456"), false);
        recs::rows.set(r, recs::F, str("\"Ann\" <sip:100@a.test>"), false);
        recs::rows.set(r, recs::T, str("<sip:101@a.test>"), false);
        recs::rows.set(r, recs::f, str(file), false);
        recs::rows.set(r, recs::C, str(codec), false);
        recs::rows.set(r, recs::D, str("6"), true);
        return r;
    }
    // Gives the members one permission over the given scope, always in the first tenant. Members
    // and scope are JSON text that lists extension names, not account ids. The cache is rebuilt
    // last so that it takes in both the group row and the permission row.
    int group_with(const char* members, const char* permission, const char* scope) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::name, str("team"), false, false);
        groups::rows.set(g, groups::members, str(members), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope), true, false);
        group_cache_rebuild(a);
        return g;
    }
    // The tenant is fixed to the first one, so only its accounts fit here.
    void as_user(int account_id) { sign_in(session_level_user, account_id, a); }
    void as_tenant_admin() { sign_in(session_level_tenant, admin("ann", a, "Tq7#mZ2!vR9@kL4$"), a); }
    std::string user_recs(const std::string& query) { return "/rest/user/self/recs?" + query; }
};

TEST_F(call_recordings_test, log_append_forms) {
    // A new entry goes before the closing bracket, after a comma if an entry is already there:
    // [{"time":1}] becomes [{"time":1},E]. Text that is no array is replaced by a fresh one, so
    // its old content is lost.
    struct log_case {
        const char* old_log;
        const char* expected;
    } cases[] = {
        {"", "[E]"},
        {"[]", "[E]"},
        {"[ ]", "[ ,E]"},
        {"[{\"time\":1}]", "[{\"time\":1},E]"},
        {"garbage", "[E]"},
    };
    for (const log_case& c : cases)
        EXPECT_EQ(s(recording_log_append(str(c.old_log), str("E"))), c.expected) << c.old_log;
    int r = rec(a, u100, 0, "20231114");
    // The quote and the backslash must come out escaped, or the stored log would stop being valid
    // JSON.
    recording_log_access(r, str("a\"b"), str("ua\\1"), str("127.0.0.1"));
    std::string log = s(recs::rows.get(r, recs::l));
    EXPECT_NE(log.find("\"user\":\"a\\\"b\",\"device\":\"ua\\\\1\",\"adr\":\"127.0.0.1\"}]"), std::string::npos) << log;
    int before = recs::rows.row_count();
    // Logging against a row that does not exist must not create one.
    recording_log_access(9999, str("x"), str("y"), str("z"));
    EXPECT_EQ(recs::rows.row_count(), before);
}

TEST_F(call_recordings_test, deletion_report) {
    timezones_read(str());
    int r = rec(a, u100, queue, "20231114");
    recs::rows.set(r, recs::n, str(std::string(100, 'n').c_str()), true);
    std::string text = s(recording_deletion_text(r, str("ann"), str("curl"), str("127.0.0.1")));
    EXPECT_NE(text.find("ByUser:    ann\nDevice:    curl\nAddress:   127.0.0.1\nDomain:    a.test\n"), std::string::npos);
    // 1700000000 seconds is 2023-11-14 22:13:20 UTC, so this text holds only while the tenant's
    // time is read as UTC.
    EXPECT_NE(text.find("Start:     20231114 22:13:20\n"), std::string::npos) << text;
    // With both set, the queue is reported as the account and the agent as the extension.
    EXPECT_NE(text.find("Account:   300\nExtension: 100\n"), std::string::npos);
    EXPECT_NE(text.find("Codec:     ulaw\n"), std::string::npos);
    as_tenant_admin();
    // The reply is the number of recordings deleted. The row, its audio file and a log message are
    // checked afterwards, as the deletion touches all three.
    rest_response del = fetch("DELETE", "/rest/domain/a.test/recs?id=" + std::to_string(r));
    EXPECT_EQ(del.body, "1");
    EXPECT_TRUE(test_log::logged("Call recording deletion"));
    EXPECT_FALSE(recs::rows.exists(r));
    EXPECT_FALSE(file_not_empty(str("recordings/r1.wav")));
}

TEST_F(call_recordings_test, count_list_and_ids) {
    std::vector<int> rows;
    for (int i = 0; i < 12; i++) rows.push_back(rec(a, u100, 0, "20231114"));
    int foreign = rec(b, u200, 0, "20231114");
    recs::rows.set(rows[3], recs::n, str("Important Customer"), true);
    as_tenant_admin();
    std::string base = "/rest/domain/a.test/recs";
    // Without a size or an id the reply is a bare count, and the other tenant's row is left out of
    // it.
    EXPECT_EQ(fetch("GET", base).body, "12");
    // The search ignores case and also looks at the text set on rows[3], not just at the caller
    // and the called party.
    EXPECT_EQ(fetch("GET", base + "?callid=IMPORTANT").body, "1");
    rest_response ten = fetch("GET", base + "?size=10");
    // Newest first, ten to a page: rows[11] down to rows[2] fill page 1, so rows[1] opens page 2.
    EXPECT_EQ(ten.body.rfind("[{\"id\":" + std::to_string(rows[11]) + ",", 0), 0u) << ten.body;
    EXPECT_EQ(ten.body.find("\"id\":" + std::to_string(rows[1]) + ","), std::string::npos);
    rest_response two = fetch("GET", base + "?page=2&size=10");
    EXPECT_EQ(two.body.rfind("[{\"id\":" + std::to_string(rows[1]) + ",", 0), 0u) << two.body;
    EXPECT_EQ(fetch("GET", base + "?page=0&size=10").body, "[]");
    // An id that is present but empty selects nothing; it does not fall back to the count.
    EXPECT_EQ(fetch("GET", base + "?id=").body, "[]");
    EXPECT_EQ(fetch("GET", base + "?id=" + std::to_string(foreign)).status, 404);
    EXPECT_EQ(fetch("GET", "/rest/domain/b.test/recs").status, 403);
    // A plus sign does not separate ids, so nothing is deleted here. The next request, with %20,
    // still finds both rows and deletes 2.
    EXPECT_EQ(fetch("DELETE", base + "?id=" + std::to_string(rows[0]) + "+" + std::to_string(rows[1])).body, "0");
    EXPECT_EQ(fetch("DELETE", base + "?id=" + std::to_string(rows[0]) + "%20" + std::to_string(rows[1])).body, "2");
    EXPECT_TRUE(recs::rows.exists(foreign));
    sign_in(session_level_admin, admin("root2", 0, "Tq7#mZ2!vR9@kL4$"));
    // Deleting through the system path removes nothing. The count then is 12 less the 2 deleted,
    // plus the other tenant's row, which makes 11.
    EXPECT_EQ(fetch("DELETE", "/rest/system/recs?id=" + std::to_string(rows[2])).body, "0");
    EXPECT_EQ(fetch("GET", "/rest/system/recs").body, "11");
}

TEST_F(call_recordings_test, size_capped_at_500) {
    // Three rows more than the cap, so that a missing cap would show up as 503.
    for (int i = 0; i < 503; i++) rec(a, u100, 0, "20231114");
    as_tenant_admin();
    rest_response r = fetch("GET", "/rest/domain/a.test/recs?size=1000");
    size_t n = 0;
    for (size_t at = r.body.find("{\"id\":"); at != std::string::npos; at = r.body.find("{\"id\":", at + 1)) n++;
    EXPECT_EQ(n, 500u);
}

TEST_F(call_recordings_test, downloads_ranges_and_log) {
    int r = rec(a, u100, 0, "20231114");
    int gsm = rec(a, u100, 0, "20231114", "recordings/g1.wav", "gsm");
    int gone = rec(a, u100, 0, "20231114", "recordings/none.wav");
    int outside = rec(a, u100, 0, "20231114", "../r1.wav");
    as_user(u100);
    std::string id = "id=" + std::to_string(r);
    // A request for the first two bytes is treated as a player's probe: it is answered but leaves
    // no log entry. The larger window below does leave one.
    rest_response probe = fetch("GET", user_recs(id), "Range: bytes=0-1\r\n");
    EXPECT_EQ(probe.status, 206);
    EXPECT_EQ(probe.body, pcm.substr(0, 2));
    EXPECT_TRUE(s(recs::rows.get(r, recs::l)).empty());
    rest_response window = fetch("GET", user_recs(id), "Range: bytes=0-99\r\n");
    EXPECT_EQ(header_of(window, "Content-Range"), "bytes 0-99/" + std::to_string(pcm.size()));
    EXPECT_EQ(window.body, pcm.substr(0, 100));
    EXPECT_NE(s(recs::rows.get(r, recs::l)).find("\"user\":\"tester\""), std::string::npos);
    EXPECT_EQ(fetch("GET", user_recs(id), "Range: bytes=-500\r\n").body, pcm.substr(0, 501));
    // The start lies past the end of the file, so no part can be served.
    EXPECT_EQ(fetch("GET", user_recs(id), "Range: bytes=99999-\r\n").status, 416);
    // A range that ends before it starts is ignored, and the whole recording is sent with status
    // 200.
    rest_response backwards = fetch("GET", user_recs(id), "Range: bytes=500-100\r\n");
    EXPECT_EQ(backwards.status, 200);
    EXPECT_EQ(header_of(backwards, "Content-Disposition"), "attachment; filename=\"r1.wav\"");
    // Mu-law takes one byte per sample and 16-bit PCM two, so 16000 bytes become 32000 behind a
    // 44-byte header. Range replies, by contrast, are cut from the stored file as it is.
    EXPECT_EQ(backwards.body.size(), 44u + 32000u);
    rest_response whole = fetch("GET", user_recs("id=" + std::to_string(gsm)), "Range: bytes=0-\r\n");
    EXPECT_EQ(whole.status, 200);
    // 6500 bytes of GSM are 100 blocks of 65, each decoding to 320 samples of two bytes: 64000.
    EXPECT_EQ(whole.body.size(), 44u + 64000u);
    // This is the length of the log text, not a number of entries; growth is enough to show that a
    // failed download was logged too.
    int entries_before = int(s(recs::rows.get(gone, recs::l)).size());
    EXPECT_EQ(fetch("GET", user_recs("id=" + std::to_string(gone))).status, 404);
    EXPECT_GT(int(s(recs::rows.get(gone, recs::l)).size()), entries_before);
    EXPECT_EQ(fetch("GET", user_recs("id=" + std::to_string(outside))).status, 404);
    EXPECT_EQ(s(recording_download_name(str("recordings/a b.wav"))), "a b.wav");
    EXPECT_EQ(s(recording_download_name(str("recordings/"))), "");
}

TEST_F(call_recordings_test, permissions) {
    // The name is misleading below: this recording belongs to agent 100, while the signed-in user
    // is 101.
    int own = rec(a, u100, 0, "20231114");
    int of101 = rec(a, u101, 0, "20231114");
    int queued = rec(a, u102, queue, "20231114");
    as_user(u101);
    EXPECT_EQ(fetch("GET", "/rest/user/self/recs").body, "1");
    // A recording the user may not see answers 404, just like an absent one, whereas another
    // user's path answers 403.
    EXPECT_EQ(fetch("GET", user_recs("id=" + std::to_string(own))).status, 404);
    EXPECT_EQ(fetch("GET", "/rest/user/100@a.test/recs").status, 403);
    // With the setting off, users lose even their own recordings, both in the list and by id.
    ctrl_write_setting(setting_rec_access_own, str("false"));
    EXPECT_EQ(fetch("GET", user_recs("size=10")).body, "[]");
    EXPECT_EQ(fetch("GET", user_recs("id=" + std::to_string(of101))).status, 404);
    // Must be back on before the count of 3 below, which includes the user's own recording.
    ctrl_write_setting(setting_rec_access_own, str("true"));
    // manrec toward the queue: list, annotate and delete its recordings;
    // toward an agent alone: annotate only.
    group_with("{\"specific\":[\"101\"]}", "manrec", "{\"specific\":[\"300\",\"100\"]}");
    EXPECT_EQ(fetch("GET", "/rest/user/self/recs").body, "3");
    EXPECT_EQ(call("POST", user_recs("id=" + std::to_string(own)), "\"noted\"").body, "true");
    EXPECT_EQ(s(recs::rows.get(own, recs::n)), "noted");
    EXPECT_EQ(fetch("DELETE", user_recs("id=" + std::to_string(own))).body, "0");
    EXPECT_EQ(fetch("DELETE", user_recs("id=" + std::to_string(queued))).body, "1");
    EXPECT_TRUE(recs::rows.exists(own));
}

TEST_F(call_recordings_test, day_ranges) {
    // The three rows differ only in their day, so the filter has to work on the day and not on the
    // time stamp.
    int old = rec(a, u100, 0, "20231101");
    int mid = rec(a, u100, 0, "20231110");
    int last = rec(a, u100, 0, "20231120");
    as_tenant_admin();
    std::string base = "/rest/domain/a.test/recs?";
    EXPECT_EQ(fetch("GET", base + "start=20231105&end=20231115").body, "1");
    EXPECT_EQ(fetch("GET", base + "start=20231105").body, "2");
    // Seven digits make no day, so the bound is dropped and all 3 rows count; no error is raised.
    EXPECT_EQ(fetch("GET", base + "start=2023110").body, "3");
    EXPECT_EQ(fetch("GET", base + "start=00000101").body, "3");
    EXPECT_EQ(fetch("GET", base + "end=20231110").body, "2");
    (void)old;
    (void)mid;
    (void)last;
    // Both ends are inclusive: the same day as start and end still finds that day's recording.
    int_set found = recording_search(a, 0, 0, str("20231110"), str("20231110"));
    EXPECT_EQ(found.size(), 1u);
}

}  // namespace

}  // namespace call_recordings_test
