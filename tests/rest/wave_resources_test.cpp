// The wave resources: prompts and announcements of the group accounts and the
// audio of music-on-hold sources and audio file rows, uploaded only as WAV
// files the media engine plays and downloaded whole or in ranges.
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/extlog.h"
#include "config/columns/hoots.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/mohs.h"
#include "config/columns/users.h"
#include "core/file.h"
#include "rest/wave_resources.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/audio_reply_util.h"
#include <gtest/gtest.h>
#include <string>

namespace wave_resources_test {

namespace {

class wave_resources_test : public audio_reply_test {
protected:
    int a = 0, b = 0;
    void SetUp() override {
        audio_reply_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
    }
    static std::string pcm() { return wav_bytes(1, 1, 1600); }
    static std::string wideband() {
        std::string w = wav_bytes(1, 1, 1600);
        w[24] = char(0x80), w[25] = char(0x3E);   // 16000 Hz
        return w;
    }
    // RIFF/WAVE with samples but no format chunk.
    static std::string formatless() {
        std::string w = pcm();
        return w.substr(0, 12) + w.substr(36);
    }
    static std::string disk(const std::string& path) { return s(load_file(str(path.c_str()), true)); }
    static std::string cell(table& t, int account, column c) {
        return s(t.get(users::rows.get(account, users::id).to_int(), c));
    }
    int moh(int tenant_id, const char* file) {
        int id = mohs::rows.new_row(false);
        mohs::rows.set(id, mohs::type, str("file"), false, false);
        mohs::rows.set(id, mohs::file, str(file), false, false);
        mohs::rows.set(id, mohs::domain, tenant_id ? str(tenant_id) : str(), false, false);
        mohs::rows.save_row(id, false);
        return id;
    }
};

}  // namespace

TEST_F(wave_resources_test, account_prompts_land_in_their_files_and_cells) {
    int att = account(a, "300", "attendants");
    int acd = account(a, "301", "acds");
    int ivr = account(a, "302", "ivrnodes");
    int page = account(a, "303", "hoots");
    std::string n = std::to_string(att), q = std::to_string(acd);
    struct {
        std::string target, file;
        table* rows;
        const column* cell;
    } cases[] = {
        {"/rest/attendant/300@a.test/wave/3", "recordings/att3_" + n + ".wav", &attendants::rows, &attendants::wf3},
        {"/rest/attendant/300@a.test/wave/x", "recordings/att" + n + ".wav", &attendants::rows, &attendants::wavfile},
        {"/rest/attendant/300@a.test/wave/7", "recordings/att7_" + n + ".wav", nullptr, nullptr},
        {"/rest/acd/301@a.test/wave/2", "recordings/acd2_" + q + ".wav", &acds::rows, &acds::wavfile2},
        {"/rest/ivrnode/302@a.test/wave", "recordings/ivr" + std::to_string(ivr) + ".wav", &ivrnodes::rows,
         &ivrnodes::wavfile},
        {"/rest/page/303@a.test/wave", "recordings/pag" + std::to_string(page) + ".wav", &hoots::rows, &hoots::wavfile},
    };
    sign_in(session_level_tenant, 0, a);
    int accounts[] = {att, att, att, acd, ivr, page};
    int k = 0;
    for (const auto& c : cases) {
        int owner = accounts[k++];
        // Refused uploads change nothing and say so.
        EXPECT_EQ(post(c.target, wideband()).body, "false") << c.target;
        EXPECT_EQ(post(c.target, "ID3 not a wave").body, "false") << c.target;
        EXPECT_EQ(post(c.target, formatless()).body, "false") << c.target;
        EXPECT_FALSE(file_not_empty(str(c.file.c_str()))) << c.file;
        EXPECT_EQ(post(c.target, pcm()).body, "true") << c.target;
        EXPECT_EQ(disk(c.file), pcm()) << c.file;
        if (c.rows) {
            EXPECT_EQ(cell(*c.rows, owner, *c.cell), c.file) << c.target;
        }
        rest_response whole = fetch("GET", c.target);
        EXPECT_EQ(whole.status, 200) << c.target;
        EXPECT_EQ(header_of(whole, "Content-Type"), "audio/wav");
        EXPECT_EQ(fetch("GET", c.target, "Range: bytes=0-9\r\n").status, 206) << c.target;
        // An empty body clears the cell; the file stays.
        EXPECT_EQ(post(c.target, "").body, "true");
        if (c.rows) {
            EXPECT_EQ(cell(*c.rows, owner, *c.cell), "") << c.target;
        }
        EXPECT_EQ(disk(c.file), pcm());
    }
    EXPECT_EQ(get("/rest/ivrnode/302@a.test/wave").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for IVR node wave: GET /rest/ivrnode/302@a.test/wave"));
    EXPECT_EQ(call("DELETE", "/rest/page/303@a.test/wave").status, 404);
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(post("/rest/acd/301@a.test/wave/2", pcm()).status, 403);
}

TEST_F(wave_resources_test, hunt_announcement_set_and_cleared) {
    int hunt = account(a, "310", "hunts");
    std::string file = "recordings/hunt" + std::to_string(hunt) + ".wav";
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/hunt/310@a.test/wave", wideband()).body, "false");
    EXPECT_EQ(s(account_setting(hunt, str("rat"))), "");
    EXPECT_EQ(post("/rest/hunt/310@a.test/wave", pcm()).body, "true");
    EXPECT_EQ(s(account_setting(hunt, str("rat"))), file);
    EXPECT_EQ(call("PUT", "/rest/hunt/310@a.test/wave", pcm()).status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for ring group wave: PUT /rest/hunt/310@a.test/wave"));
    EXPECT_EQ(call("DELETE", "/rest/hunt/310@a.test/wave").body, "true");
    EXPECT_EQ(s(account_setting(hunt, str("rat"))), "");
    EXPECT_EQ(disk(file), pcm());
}

TEST_F(wave_resources_test, rows_of_the_system_and_of_tenants) {
    int shared = moh(a, "jazz.wav");
    int own = moh(a, "");
    int other = moh(b, "");
    int sys = moh(0, "");
    int audio = audiofiles::rows.new_row(false);
    audiofiles::rows.set(audio, audiofiles::domain, str(a), true, false);
    write_wav("audio_moh/jazz.wav", pcm());
    std::string generated = "audio_upload/moh-" + std::to_string(own) + ".wav";
    std::string d = "/rest/domain/a.test/wave/";
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(fetch("GET", d + "moh/" + std::to_string(shared)).status, 200);
    // A shared file is read, never written by a tenant.
    EXPECT_EQ(post(d + "moh/" + std::to_string(shared), pcm()).status, 404);
    EXPECT_EQ(post(d + "moh/" + std::to_string(other), pcm()).status, 404);
    EXPECT_EQ(post(d + "moh/" + std::to_string(sys), pcm()).status, 404);
    EXPECT_EQ(get(d + "other/1").status, 404);
    EXPECT_EQ(post(d + "moh/" + std::to_string(own), wideband()).body, "false");
    EXPECT_EQ(s(mohs::rows.get(own, mohs::file)), "");
    EXPECT_EQ(post(d + "moh/" + std::to_string(own), pcm()).body, "true");
    EXPECT_EQ(s(mohs::rows.get(own, mohs::file)), generated);
    EXPECT_EQ(disk(generated), pcm());
    EXPECT_EQ(post(d + "audio/" + std::to_string(audio), pcm()).body, "true");
    EXPECT_EQ(s(audiofiles::rows.get(audio, audiofiles::name)), "audio_upload/audio-" + std::to_string(audio) + ".wav");
    // A cell that names a file outside its reach reads as no file.
    mohs::rows.set(own, mohs::file, str("recordings/name41.wav"), true, false);
    write_wav("recordings/name41.wav", pcm());
    EXPECT_EQ(fetch("GET", d + "moh/" + std::to_string(own)).status, 404);

    sign_in(session_level_admin);
    EXPECT_EQ(fetch("GET", "/rest/system/wave/moh/" + std::to_string(own)).status, 200);
    EXPECT_EQ(post("/rest/system/wave/moh/" + std::to_string(sys), pcm()).body, "true");
    EXPECT_EQ(s(mohs::rows.get(sys, mohs::file)), "audio_upload/moh-" + std::to_string(sys) + ".wav");
    int logged = 0;
    for (int r = extlog::rows.first(); r > 0; r = extlog::rows.next(r))
        if (s(extlog::rows.get(r, extlog::m)).rfind("Write WAV audio_upload/moh-", 0) == 0) logged++;
    EXPECT_EQ(logged, 1);
    mohs::rows.set(sys, mohs::file, str("../pbx.xml"), true, false);
    EXPECT_EQ(get("/rest/system/wave/moh/" + std::to_string(sys)).status, 404);
}

}  // namespace wave_resources_test
