// The older pages' downloads for signed-in sessions: who may stream which
// recording, prompt, music file or message, and cell file names that would
// leave the root directory.
#include "config/columns/audiofiles.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/session_downloads.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/rest/audio_reply_util.h"
#include "web/legacy_pages.h"
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session_downloads_test {

namespace {

class session_downloads_test : public audio_reply_test {
protected:
    int a = 0, b = 0, u100 = 0, u101 = 0, u102 = 0, queue = 0;
    std::string pcm;

    void SetUp() override {
        audio_reply_test::SetUp();
        session_download_stage.provide(session_download_page);
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        u102 = account(a, "102");
        queue = account(a, "300", "acds");
        pcm = wav_bytes(7, 1, 4000);
        write_wav("recordings/r1.wav", pcm);
        write_wav("audio_moh/m1.wav", pcm);
        write_wav("moh2/m2.wav", pcm);
        write_wav("recordings/att" + std::to_string(u102) + ".wav", pcm);
    }
    void TearDown() override {
        session_download_stage.provide(nullptr);
        audio_reply_test::TearDown();
    }
    int rec(int tenant_id, int agent, int group, const char* file = "recordings/r1.wav") {
        int r = recs::rows.new_row(false);
        recs::rows.set(r, recs::d, str(tenant_id), false);
        if (agent) recs::rows.set(r, recs::e, str(agent), false);
        if (group) recs::rows.set(r, recs::a, str(group), false);
        recs::rows.set(r, recs::f, str(file), false);
        recs::rows.set(r, recs::C, str("ulaw"), true);
        return r;
    }
    void grant_101(const char* permission) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::name, str("team"), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"101\"]}"), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("{\"specific\":[\"100\"]}"), true, false);
        group_cache_rebuild(a);
    }
    bool streamed(const std::string& target) {
        rest_response r = fetch("GET", target);
        return r.status == 200 && header_of(r, "Content-Type") == "audio/wav" && r.body.size() == 44 + 2 * (pcm.size() - 44);
    }
};

TEST_F(session_downloads_test, recording_rights) {
    int own = rec(a, u100, 0), as_group = rec(a, 0, u100), other = rec(b, 0, 0), outside = rec(a, u100, 0, "../r1.wav");
    int tadmin = admin("ann", a, "Tq7#mZ2!vR9@kL4$");
    struct row {
        const char* who;
        int level, id, tenant, rec;
        bool audio;   // "audio.wav" of type "recording"
        bool play;    // "playrec.wav"
    } rows[] = {
        {"system admin, other tenant", session_level_admin, 0, 0, other, true, true},
        {"tenant admin, own tenant", session_level_tenant, tadmin, a, own, true, true},
        {"tenant admin, other tenant", session_level_tenant, tadmin, a, other, false, false},
        {"agent of the recording", session_level_user, u100, a, own, true, true},
        {"group of the recording", session_level_user, u100, a, as_group, true, true},
        {"stranger", session_level_user, u101, a, own, false, false},
        {"cell with ..", session_level_admin, 0, 0, outside, false, false},
    };
    for (const row& r : rows) {
        sign_in(r.level, r.id, r.tenant);
        EXPECT_EQ(streamed("/audio.wav?type=recording&id=" + std::to_string(r.rec)), r.audio) << r.who;
        EXPECT_EQ(streamed("/playrec.wav?file=" + std::to_string(r.rec)), r.play) << r.who;
    }
    // Own recordings stay closed when the setting says so; a group's grant opens another's.
    ctrl_write_setting(setting_rec_access_own, str("false"));
    sign_in(session_level_user, u100, a);
    EXPECT_FALSE(streamed("/audio.wav?type=recording&id=" + std::to_string(own)));
    for (const char* permission : {"playrec", "manrec"}) {
        grant_101(permission);
        sign_in(session_level_user, u101, a);
        EXPECT_TRUE(streamed("/audio.wav?type=recording&id=" + std::to_string(own))) << permission;
        groups::rows.delete_row(groups::rows.first());
        group_permissions::rows.delete_row(group_permissions::rows.first());
        group_cache_rebuild(a);
    }
    EXPECT_NE(s(recs::rows.get(own, recs::l)).find("\"user\":\"tester\""), std::string::npos);
}

TEST_F(session_downloads_test, cell_files_and_tenants) {
    auto moh = [](int tenant_id, const char* file) {
        int m = mohs::rows.new_row(false);
        mohs::rows.set(m, mohs::domain, str(tenant_id), false, false);
        mohs::rows.set(m, mohs::file, str(file), true, false);
        return m;
    };
    auto audio = [](int tenant_id, const char* name) {
        int f = audiofiles::rows.new_row(false);
        audiofiles::rows.set(f, audiofiles::domain, str(tenant_id), false, false);
        audiofiles::rows.set(f, audiofiles::name, str(name), true, false);
        return f;
    };
    int tadmin = admin("ann", a, "Tq7#mZ2!vR9@kL4$");
    sign_in(session_level_tenant, tadmin, a);
    struct row {
        std::string target;
        bool streams;
    } rows[] = {
        {"/audio.wav?type=moh&id=" + std::to_string(moh(a, "m1.wav")), true},   // "audio_moh/" in front
        {"/audio.wav?type=moh&id=" + std::to_string(moh(a, "moh2/m2.wav")), true},
        {"/audio.wav?type=moh&id=" + std::to_string(moh(a, "moh2/../audio_moh/m1.wav")), false},
        {"/audio.wav?type=moh&id=" + std::to_string(moh(b, "m1.wav")), false},
        {"/audio.wav?type=audio&id=" + std::to_string(audio(a, "recordings/r1.wav")), true},
        {"/audio.wav?type=audio&id=" + std::to_string(audio(a, "/work/recordings/r1.wav")), false},
        {"/audio.wav?type=audio&id=" + std::to_string(audio(b, "recordings/r1.wav")), false},
        {"/playback.wav?file=audiofile_" + std::to_string(audio(a, "recordings/r1.wav")), false},   // not an account
        {"/audio.wav?type=bogus&id=1", false},
    };
    for (const row& r : rows) EXPECT_EQ(streamed(r.target), r.streams) << r.target;

    // An account's own item: the audio list of its tenant.
    sign_in(session_level_user, account(a, "301", "hunts"), a);
    int listed = audio(a, "recordings/r1.wav"), foreign = audio(a, "../recordings/r1.wav");
    EXPECT_FALSE(streamed("/playback.wav?file=audiofile_" + std::to_string(listed)));   // a user cannot reach the tenant
    sign_in(session_level_user, u102, a);
    EXPECT_FALSE(streamed("/audio.wav?type=attendant"));   // not an attendant
    EXPECT_FALSE(streamed("/playback.wav?file=audiofile_" + std::to_string(foreign)));
}

TEST_F(session_downloads_test, messages_of_the_session_account) {
    auto message = [](int user, const char* file, const char* is_new, const char* call_id) {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(user), false, false);
        messages::rows.set(m, messages::filename, str(file), false, false);
        messages::rows.set(m, messages::callid, str(call_id), false, false);
        messages::rows.set(m, messages::new_, str(is_new), true, false);
        return m;
    };
    int mine = message(u100, "recordings/r1.wav", "true", "c1");
    int theirs = message(u101, "recordings/r1.wav", "true", "c2");
    int outside = message(u100, "recordings/../../r1.wav", "false", "c3");
    sign_in(session_level_user, u100, a);
    EXPECT_TRUE(streamed("/message.wav?msg=" + std::to_string(mine)));
    EXPECT_EQ(s(messages::rows.get(mine, messages::new_)), "false");
    EXPECT_FALSE(streamed("/message.wav?msg=" + std::to_string(theirs)));
    EXPECT_EQ(s(messages::rows.get(theirs, messages::new_)), "true");
    EXPECT_FALSE(streamed("/message.wav?msg=" + std::to_string(outside)));
    EXPECT_FALSE(streamed("/audio.wav?type=voicemail&id=" + std::to_string(theirs)));
    EXPECT_TRUE(streamed("/audio.wav?type=voicemail&id=" + std::to_string(mine)));
    // A range request of a browser's player: the window, 206.
    rest_response r = fetch("GET", "/audio.wav?type=voicemail&id=" + std::to_string(mine), "Range: bytes=0-99\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body.size(), 100u);
}

// A queue's announcements, a paging group's message and an IVR node's
// announcement are played from where their own recording put them; a
// setting cell naming another file counts for nothing.
TEST_F(session_downloads_test, queue_and_paging_recordings) {
    int page = account(a, "310", "hoots");
    hoots::rows.set(type_row(page), hoots::wavfile, str("recordings/r1.wav"), true, false);
    int node = account(a, "320", "ivrnodes");
    ivrnodes::rows.set(type_row(node), ivrnodes::wavfile, str("recordings/r1.wav"), true, false);
    for (int own : {page, node}) {
        sign_in(session_level_user, own, a);
        EXPECT_FALSE(streamed("/playback.wav?file=wavfile")) << own;
    }
    write_wav("recordings/pag" + std::to_string(page) + ".wav", pcm);
    write_wav("recordings/ivr" + std::to_string(node) + ".wav", pcm);
    struct row {
        int account;
        const char* file;
        bool streams;
    } rows[] = {
        {page, "wavfile", true},  {page, "wavfile1", false}, {page, "", false},
        {node, "wavfile", true},  {node, "wavfile1", false}, {node, "audiofile_1", false},
        {queue, "wavfile1", false},   // not recorded yet
        {queue, "wavfile2", true},  {queue, "wavfile", false}, {queue, "wavfilex", false},
        {queue, "audiofile_1", false},
    };
    write_wav("recordings/acd2_" + std::to_string(queue) + ".wav", pcm);
    for (const row& r : rows) {
        sign_in(session_level_user, r.account, a);
        EXPECT_EQ(streamed(std::string("/playback.wav?file=") + r.file), r.streams) << r.account << " " << r.file;
    }
}

TEST_F(session_downloads_test, archive_and_certificate_for_system_administrators) {
    sign_in(session_level_tenant, admin("ann", a, "Tq7#mZ2!vR9@kL4$"), a);
    EXPECT_NE(fetch("GET", "/pbx.tar?x=1").status, 200);
    sign_in(session_level_admin, 0, 0);
    rest_response r = fetch("GET", "/pbx.tar?x=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header_of(r, "Content-Type"), "application/x-tar");
    EXPECT_EQ(r.body.size() % 512, 0u);
    EXPECT_EQ(fetch("GET", "/certificate.cert?id=99").status, 404);   // no such row: the later stages
}

// The archive goes whole or not at all: a file it lists that cannot be
// read is answered 500 with the file and the reason before any byte of the
// archive; one gone after the answer began cuts the archive off, and the
// connection closes without the end of the chunked body.
TEST_F(session_downloads_test, the_archive_is_whole_or_not_sent) {
    sign_in(session_level_admin, 0, 0);
    ASSERT_EQ(mkfifo("recordings/pipe.wav", 0640), 0);
    rest_response r = fetch("GET", "/pbx.tar");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(header_of(r, "Content-Type").rfind("text/html", 0), 0u) << r.head;
    EXPECT_NE(r.body.find("recordings/pipe.wav: it is not a regular file. No archive was sent."), std::string::npos)
        << r.body;
    EXPECT_TRUE(test_log::logged("Configuration: Cannot export recordings/pipe.wav: it is not a regular file"));
    ASSERT_EQ(unlink("recordings/pipe.wav"), 0);

    std::string request = "GET /pbx.tar HTTP/1.1\r\nHost: " + host + "\r\nCookie: session=" + cookie +
                          "\r\nContent-Length: 0\r\n\r\n";
    connection().dispatch(str(request.data(), int(request.size())));
    // Listed and answered 200 already; gone before it is read.
    ASSERT_TRUE(remove_file(str("recordings/r1.wav")));
    std::string raw;
    bool closing = false;
    for (int round = 0; round < 20000 && !closing; round++) {
        tcp_connections_send_deferred();
        http_request* c = http_request_find(id);
        ASSERT_NE(c, nullptr);
        c->flush();
        c->send_pending_output();
        closing = c->tcp.close_when_done && c->tcp.output.empty() && !c->tcp.socket.has_pending_output();
        pollfd p{client, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            char buffer[65536];
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            raw.append(buffer, size_t(n));
        }
    }
    EXPECT_TRUE(closing);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << raw.substr(0, 200);
    EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_FALSE(raw.size() >= 5 && raw.compare(raw.size() - 5, 5, "0\r\n\r\n") == 0) << "the body was ended";
    EXPECT_TRUE(test_log::logged(
        "Could not open file recordings/r1.wav (No such file or directory): the archive is cut off before it"));
}

}  // namespace

}  // namespace session_downloads_test
