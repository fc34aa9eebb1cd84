// Recordings imported into a tenant: the metadata makes the row and names the
// file inside the recording folder, the WAV file follows for that row.
#include "config/columns/recs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "rest/recording_import.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/audio_reply_util.h"
#include <gtest/gtest.h>
#include <string>

namespace recording_import_test {

namespace {

// Requests go through the dispatcher as raw bytes, so a test can choose the Content-Type and send
// binary bodies. Import needs two of them: a JSON POST whose answer is the new row's number, then
// a WAV POST with that number as id.
class recording_import_test : public audio_reply_test {
protected:
    int a = 0, b = 0, e100 = 0;
    void SetUp() override {
        audio_reply_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        e100 = account(a, "100");
        // Every path from this pattern starts with "recordings/", and row_then_file relies on that
        // prefix when it checks the file name.
        ctrl_write_setting(setting_record_location, str("recordings/$d-$i.wav"));
        // sign_in leaves the session in cookie, which send puts in its request, so a later sign_in
        // changes whose rights the next request has.
        sign_in(session_level_admin);
    }
    // An empty type leaves the Content-Type header out altogether.
    rest_response send(const std::string& target, const std::string& body, const std::string& type) {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: session=" + cookie +
                              "\r\n" + (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // The length is passed along because a WAV body holds zero bytes.
        connection().dispatch(str(request.data(), int(request.size())));
        return read_reply();
    }
    rest_response meta(const std::string& body) { return send("/rest/domain/a.test/import", body, "application/json"); }
};

}  // namespace

TEST_F(recording_import_test, metadata_is_checked_in_order) {
    // Each body gets one member further than the checks before it, so the answer names the first
    // check that fails. The last case has a charset after the type: it is not read as metadata but
    // as an upload, and is refused for its missing id.
    struct {
        std::string body, type, answer;
    } cases[] = {
        {"not json", "application/json", "Expected valid type"},
        {R"({"type":"voicemail"})", "application/json", "Expected valid type"},
        {R"({"type":"recording","date":2024})", "application/json", "Expected date"},
        {R"({"type":"recording","date":"20240101"})", "application/json", "Expected from"},
        {R"({"type":"recording","date":"20240101","from":"100"})", "application/json", "Expected to"},
        {R"({"type":"recording"})", "application/json; charset=utf-8", "Expected id"},
    };
    int before = recs::rows.row_count();
    for (const auto& k : cases) {
        rest_response r = send("/rest/domain/a.test/import", k.body, k.type);
        EXPECT_EQ(r.status, 406) << k.body;
        EXPECT_EQ(r.body, k.answer) << k.body;
    }
    EXPECT_EQ(recs::rows.row_count(), before);
    // The body is complete and the tenant is the session's own, so the 403 can come only from the
    // session's level.
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(meta(R"({"type":"recording","date":"20240101","from":"1","to":"2"})").status, 403);
}

TEST_F(recording_import_test, row_then_file) {
    rest_response r = meta(R"({"type":"recording","date":"19991231235959","from":"100","to":"5551234",)"
                        R"("callid":"../../etc/x","notes":"imported"})");
    ASSERT_EQ(r.status, 200);
    int row = std::stoi(r.body);
    EXPECT_EQ(s(recs::rows.get(row, recs::t)), "0");
    EXPECT_EQ(s(recs::rows.get(row, recs::r)), "19991231");
    EXPECT_EQ(s(recs::rows.get(row, recs::e)), std::to_string(e100));   // the caller is the tenant's extension
    // The call id is kept as it was sent; the checks on the path below show that its dots and
    // slashes do not reach the file name.
    EXPECT_EQ(s(recs::rows.get(row, recs::c)), "../../etc/x");
    EXPECT_EQ(s(recs::rows.get(row, recs::n)), "imported");
    EXPECT_EQ(s(recs::rows.get(row, recs::d)), std::to_string(a));
    std::string file = s(recs::rows.get(row, recs::f));
    EXPECT_EQ(file.rfind("recordings/", 0), 0u) << file;
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
    // "recordings/" takes positions 0 to 10, so a search from 11 finds a slash only inside the
    // file name, where it would mean a subfolder.
    EXPECT_EQ(file.find('/', 11), std::string::npos) << file;
    EXPECT_EQ(s(recs::rows.get(row, recs::D)), "");

    std::string target = "/rest/domain/a.test/import?id=" + std::to_string(row);
    std::string stereo = wav_bytes(1, 2, 3200), ulaw = wav_bytes(7, 1, 1600);
    EXPECT_EQ(send(target, stereo, "audio/wav").body, "Unsupported WAV file");
    EXPECT_EQ(send(target, ulaw, "audio/wav").body, "Unsupported WAV file");
    // The WAV is one the right tenant may upload, so the refusal comes from the row belonging to
    // a.test.
    EXPECT_EQ(send("/rest/domain/b.test/import?id=" + std::to_string(row), wav_bytes(1, 1, 32000), "").body,
              "Row does not match");
    EXPECT_EQ(send("/rest/domain/a.test/import?id=99999", wav_bytes(1, 1, 32000), "").body, "Row does not match");
    // Four refused uploads leave the row as the metadata made it, and the same row then takes the
    // good file.
    EXPECT_EQ(s(recs::rows.get(row, recs::D)), "");
    std::string pcm = wav_bytes(1, 1, 32000);
    EXPECT_EQ(send(target, pcm, "audio/wav").body, "true");
    EXPECT_EQ(s(load_file(str(file.c_str()))), pcm);
    EXPECT_EQ(s(recs::rows.get(row, recs::D)), "2");
    EXPECT_EQ(s(recs::rows.get(row, recs::C)), "linear");
}

TEST_F(recording_import_test, a_failed_write_sets_nothing) {
    int row = std::stoi(meta(R"({"type":"recording","date":"20240101120000","from":"5550001","to":"100"})").body);
    std::string file = s(recs::rows.get(row, recs::f));
    // A folder in the file's place makes the write fail.
    make_parent_directories(str((file + "/x").c_str()));
    rest_response r = send("/rest/domain/a.test/import?id=" + std::to_string(row), wav_bytes(1, 1, 16000), "audio/wav");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(s(recs::rows.get(row, recs::D)), "");
    EXPECT_EQ(s(recs::rows.get(row, recs::C)), "");
    EXPECT_EQ(s(recs::rows.get(row, recs::e)), std::to_string(e100));   // the called extension, inbound
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/import").status, 404);
}

}  // namespace recording_import_test
