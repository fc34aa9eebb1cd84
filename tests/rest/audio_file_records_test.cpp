// The audio file rows as system and tenant administrators list, create,
// describe and delete them.
#include "config/columns/audiofiles.h"
#include "config/columns/extlog.h"
#include "core/file.h"
#include "rest/audio_file_records.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <fstream>
#include <string>

namespace audio_file_records_test {

namespace {

class audio_file_records_test : public rest_test {
protected:
    int a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
    }
    int row(const char* name, int tenant_id, const char* desc) {
        int id = audiofiles::rows.new_row(false);
        audiofiles::rows.set(id, audiofiles::name, str(name), false, false);
        audiofiles::rows.set(id, audiofiles::desc, str(desc), false, false);
        audiofiles::rows.set(id, audiofiles::domain, tenant_id ? str(tenant_id) : str(), false, false);
        audiofiles::rows.save_row(id, false);
        return id;
    }
    static int logged(const std::string& text) {
        int n = 0;
        for (int r = extlog::rows.first(); r > 0; r = extlog::rows.next(r))
            if (s(extlog::rows.get(r, extlog::m)) == text) n++;
        return n;
    }
    static std::string cell(int id, column c) { return s(audiofiles::rows.get(id, c)); }
};

}  // namespace

TEST_F(audio_file_records_test, system_rows_created_listed_updated_deleted) {
    sign_in(session_level_admin);
    EXPECT_EQ(get("/rest/system/audio").body, "{}");
    rest_response made = post("/rest/system/audio", R"({"type":"wav","string":"Welcome"})");
    ASSERT_EQ(made.status, 200);
    int id = std::stoi(made.body);
    EXPECT_EQ(cell(id, audiofiles::name), "");
    EXPECT_EQ(cell(id, audiofiles::atype), "wav");
    EXPECT_EQ(cell(id, audiofiles::desc), "Welcome");
    EXPECT_EQ(logged("Create audio file Welcome"), 1);
    EXPECT_EQ(get("/rest/system/audio").body,
              "{\"" + std::to_string(id) + "\":{\"file\":\"\",\"type\":\"wav\",\"description\":\"Welcome\",\"domain\":\"\"}}");

    EXPECT_EQ(call("PUT", "/rest/system/audio/" + std::to_string(id), R"({"string":"Hello","domain":"7"})").body,
              std::to_string(id));
    EXPECT_EQ(cell(id, audiofiles::desc), "Hello");
    EXPECT_EQ(cell(id, audiofiles::domain), "7");
    EXPECT_EQ(cell(id, audiofiles::atype), "wav");

    int before = audiofiles::rows.size();
    EXPECT_EQ(call("PUT", "/rest/system/audio/999", R"({"string":"x"})").body, "999");
    EXPECT_EQ(audiofiles::rows.size(), before);
    EXPECT_FALSE(audiofiles::rows.exists(999));
}

TEST_F(audio_file_records_test, system_delete_removes_the_tenants_file) {
    create_directory(str("audio_upload"));
    { std::ofstream(dir + "/audio_upload/audio-1.wav") << "RIFF"; }
    int id = row("audio_upload/audio-1.wav", a, "Night");
    sign_in(session_level_admin);
    EXPECT_EQ(call("DELETE", "/rest/system/audio/" + std::to_string(id)).body, std::to_string(id));
    EXPECT_FALSE(audiofiles::rows.exists(id));
    EXPECT_FALSE(file_not_empty(str("audio_upload/audio-1.wav")));
    EXPECT_EQ(logged("Delete audio file Night"), 1);
    EXPECT_EQ(call("DELETE", "/rest/system/audio/" + std::to_string(id)).body, "0");
}

TEST_F(audio_file_records_test, tenant_sees_its_own_and_system_rows_and_changes_only_its_own) {
    int sys = row("sys.wav", 0, "System");
    int mine = row("mine.wav", a, "Mine");
    int theirs = row("theirs.wav", b, "Theirs");
    sign_in(session_level_tenant, 0, a);
    std::string list = get("/rest/domain/a.test/audio").body;
    EXPECT_EQ(list, "{\"" + std::to_string(sys) + "\":{\"file\":\"sys.wav\",\"type\":\"\",\"description\":\"System\","
                    "\"domain\":\"\"},\"" + std::to_string(mine) + "\":{\"file\":\"mine.wav\",\"type\":\"\","
                    "\"description\":\"Mine\",\"domain\":\"" + std::to_string(a) + "\"}}");

    struct { const char* method; int target; const char* body; bool new_row; } cases[] = {
        {"PUT", sys, R"({"string":"Edited"})", true},      // a system file is never changed here
        {"POST", theirs, R"({"string":"Edited"})", true},  // nor another tenant's
        {"PUT", mine, R"({"string":"Edited","domain":"9"})", false},
    };
    for (const auto& k : cases) {
        int id = std::stoi(call(k.method, "/rest/domain/a.test/audio/" + std::to_string(k.target), k.body).body);
        EXPECT_EQ(id != k.target, k.new_row) << k.target;
        EXPECT_EQ(cell(id, audiofiles::desc), "Edited");
        EXPECT_EQ(cell(id, audiofiles::domain), std::to_string(a));
    }
    EXPECT_EQ(cell(sys, audiofiles::desc), "System");
    EXPECT_EQ(cell(theirs, audiofiles::desc), "Theirs");
    EXPECT_EQ(logged("Edit audio file Mine"), 1);
    EXPECT_EQ(logged("Add audio file Edited"), 1);   // a repeated line is written once

    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/audio/" + std::to_string(sys)).body, "0");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/audio/" + std::to_string(theirs)).body, "0");
    EXPECT_TRUE(audiofiles::rows.exists(sys));
    EXPECT_TRUE(audiofiles::rows.exists(theirs));
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/audio/" + std::to_string(mine)).body, std::to_string(mine));
    EXPECT_EQ(logged("Delete audio file mine.wav (Edited)"), 1);
}

TEST_F(audio_file_records_test, refusals_change_nothing) {
    int mine = row("mine.wav", a, "Mine");
    int before = audiofiles::rows.size();
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/a.test/audio").status, 403);
    EXPECT_EQ(get("/rest/system/audio").status, 403);
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(call("PUT", "/rest/domain/a.test/audio/" + std::to_string(mine), "{\"string\":5}").status, 400);
    EXPECT_EQ(post("/rest/domain/a.test/audio", "not json").status, 400);
    EXPECT_EQ(call("PATCH", "/rest/domain/a.test/audio").status, 404);
    EXPECT_EQ(audiofiles::rows.size(), before);
    EXPECT_EQ(cell(mine, audiofiles::desc), "Mine");
}

}  // namespace audio_file_records_test
