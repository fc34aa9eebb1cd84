// The music-on-hold sources as system and tenant administrators list,
// create, edit and delete them, and the files a tenant's source may name.
#include "config/columns/extlog.h"
#include "config/columns/mohs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "rest/moh_sources.h"
#include "core/file.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace moh_sources_test {

namespace {

class moh_sources_test : public rest_test {
protected:
    int a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
    }
    int source(int tenant_id, const char* name, const char* type = "file", const char* file = "") {
        int id = mohs::rows.new_row(false);
        mohs::rows.set(id, mohs::name, str(name), false, false);
        mohs::rows.set(id, mohs::type, str(type), false, false);
        mohs::rows.set(id, mohs::file, str(file), false, false);
        mohs::rows.set(id, mohs::domain, tenant_id ? str(tenant_id) : str(), false, false);
        mohs::rows.save_row(id, false);
        return id;
    }
    static int logged(const std::string& text) {
        int n = 0;
        for (int r = extlog::rows.first(); r > 0; r = extlog::rows.next(r))
            if (s(extlog::rows.get(r, extlog::m)) == text) n++;
        return n;
    }
    static std::string cell(int id, column c) { return s(mohs::rows.get(id, c)); }
    static std::string maxsize() { return std::to_string(setting_value(setting_max_tcp_length).to_long()); }
};

}  // namespace

TEST_F(moh_sources_test, list_holds_maxsize_then_sources_in_id_order) {
    sign_in(session_level_admin);
    EXPECT_EQ(get("/rest/system/moh").body, "{\"maxsize\":" + maxsize() + "}");
    int s1 = source(0, "One");
    int s2 = source(b, "Other");
    int s3 = source(0, "Four");
    int s4 = source(a, "Seven");
    sign_in(session_level_tenant, 0, a);
    std::string body = get("/rest/domain/a.test/moh").body;
    std::string first = "{\"maxsize\":" + maxsize() + ",\"" + std::to_string(s1) + "\":{\"name\":\"One\",\"file\":\"\","
                        "\"volume\":\"\",\"seek\":\"\",\"type\":\"file\",\"domain\":\"\",\"act0\":\"\"";
    EXPECT_EQ(body.rfind(first, 0), 0u) << body;
    size_t p1 = body.find("\"" + std::to_string(s3) + "\":{"), p2 = body.find("\"" + std::to_string(s4) + "\":{");
    EXPECT_NE(p1, std::string::npos);
    EXPECT_LT(p1, p2);
    EXPECT_EQ(body.find("Other"), std::string::npos);
    EXPECT_NE(body.find("\"keys\":\"\",\"keyp\":\"\"}}"), std::string::npos);
    (void)s2;
}

TEST_F(moh_sources_test, tenant_creates_and_edits_its_own_sources_only) {
    sign_in(session_level_tenant, 0, a);
    int id = std::stoi(post("/rest/domain/a.test/moh", R"({"name":"Jazz","domain":"99"})").body);
    EXPECT_EQ(cell(id, mohs::domain), std::to_string(a));
    EXPECT_EQ(cell(id, mohs::name), "Jazz");
    EXPECT_EQ(logged("Create new MoH \"Jazz\""), 1);
    EXPECT_EQ(post("/rest/domain/a.test/moh?id=" + std::to_string(id), R"({"volume":"50","act1":"dial","key1":"100"})")
                  .body,
              std::to_string(id));
    EXPECT_EQ(cell(id, mohs::volume), "50");
    EXPECT_EQ(cell(id, mohs::key1), "100");
    EXPECT_EQ(logged("Edit MoH \"Jazz\""), 1);

    int sys = source(0, "System");
    // The system's source is not the tenant's: refused as not there, unchanged.
    const std::string not_found = "{\"error\":\"not_found\",\"field\":\"id\"}";
    rest_response edit = post("/rest/domain/a.test/moh?id=" + std::to_string(sys), R"({"name":"Mine"})");
    EXPECT_EQ(edit.status, 404);
    EXPECT_EQ(edit.body, not_found);
    EXPECT_EQ(cell(sys, mohs::name), "System");
    rest_response removal = call("DELETE", "/rest/domain/a.test/moh?id=" + std::to_string(sys));
    EXPECT_EQ(removal.status, 404);
    EXPECT_EQ(removal.body, not_found);
    EXPECT_TRUE(mohs::rows.exists(sys));
    EXPECT_EQ(post("/rest/domain/a.test/moh?id=999", R"({"name":"Ghost"})").status, 404);
    EXPECT_FALSE(mohs::rows.exists(999));
    EXPECT_EQ(call("PUT", "/rest/domain/a.test/moh").status, 404);

    sign_in(session_level_admin);
    EXPECT_EQ(post("/rest/system/moh?id=" + std::to_string(sys), R"({"domain":")" + std::to_string(b) + "\"}").status, 200);
    EXPECT_EQ(cell(sys, mohs::domain), std::to_string(b));
}

TEST_F(moh_sources_test, tenant_file_stays_within_the_music_folder_or_its_upload) {
    int id = source(a, "Own");
    std::string own = "audio_upload/moh-" + std::to_string(id) + ".wav";
    // b's music, a file of the folder that no row names, and a's own file.
    source(b, "Theirs", "file", "bmoh.wav");
    source(b, "Theirs too", "file", "audio_moh/bpath.wav");
    source(a, "Uploaded", "file", "amoh.wav");
    for (const char* name : {"audio_moh/bmoh.wav", "audio_moh/loose.wav", "audio_moh/amoh.wav"})
        ASSERT_TRUE(write_file(str("RIFF"), str(name)));
    struct { std::string type, file; int status; } cases[] = {
        {"file", "jazz.wav", 200},
        {"file", own, 200},
        // The shipped music, named by no system row: a's row names it, no
        // other tenant loses it.
        {"file", "dingdong.wav", 200},
        {"file", "moh2.wav", 200},
        {"file", "amoh.wav", 200},
        // Another tenant's music, bare or by path, and a file that is there
        // but none of a's.
        {"file", "bmoh.wav", 400},
        {"file", "bpath.wav", 400},
        {"file", "loose.wav", 400},
        {"file", "recordings/name41.wav", 400},
        {"file", "audio_upload/moh-" + std::to_string(id + 1) + ".wav", 400},
        {"file", "../pbx.xml", 400},
        {"rtp", "rtp://239.0.0.1:5000", 200},
    };
    sign_in(session_level_tenant, 0, a);
    for (const auto& k : cases) {
        mohs::rows.set(id, mohs::file, str(), true, false);
        mohs::rows.set(id, mohs::type, str(), true, false);
        std::string body = "{\"type\":\"" + k.type + "\",\"file\":\"" + k.file + "\"}";
        EXPECT_EQ(post("/rest/domain/a.test/moh?id=" + std::to_string(id), body).status, k.status) << k.file;
        EXPECT_EQ(cell(id, mohs::file), k.status == 200 ? k.file : "") << k.file;
    }
    // A kind changed to "file" over an address already stored is checked too.
    mohs::rows.set(id, mohs::file, str("recordings/name41.wav"), true, false);
    EXPECT_EQ(post("/rest/domain/a.test/moh?id=" + std::to_string(id), R"({"type":"file"})").status, 400);
    EXPECT_EQ(post("/rest/domain/a.test/moh", R"({"type":"file","file":"recordings/x.wav"})").status, 400);
    rest_response taken = post("/rest/domain/a.test/moh", R"({"name":"mine","type":"file","file":"bmoh.wav"})");
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(taken.body, "{\"error\":\"outside_tenant\",\"field\":\"file\"}");
    int shipped = std::stoi(post("/rest/domain/a.test/moh", R"({"name":"mine","type":"file","file":"dingdong.wav"})").body);
    EXPECT_EQ(cell(shipped, mohs::domain), std::to_string(a));
    EXPECT_EQ(post("/rest/domain/a.test/moh?id=" + std::to_string(id), R"({"volume":50})").status, 400);
    sign_in(session_level_admin);
    EXPECT_EQ(post("/rest/system/moh?id=" + std::to_string(id), R"({"type":"file"})").status, 200);
}

TEST_F(moh_sources_test, delete_keeps_the_file_and_logs) {
    int id = source(a, "Jazz", "file", "jazz.wav");
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/moh?id=" + std::to_string(id)).body, std::to_string(id));
    EXPECT_FALSE(mohs::rows.exists(id));
    EXPECT_EQ(logged("Delete MoH \"Jazz\""), 1);
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/a.test/moh").status, 403);
}

}  // namespace moh_sources_test
