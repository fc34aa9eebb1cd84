#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/file.h"
#include "features/voicemail/mailbox_greetings.h"
#include "script/call_natives.h"
#include "script/js_file_natives.h"
#include "script/script_file_reach.h"
#include "storage/disk_table.h"
#include "tests/script/script_test_util.h"
#include <fstream>
#include <string>
#include <unistd.h>

namespace script_file_reach_test {

using script_test::count_lines;
using script_test::eval;
using test_log::text;

namespace {

void put(const std::string& path, const std::string& content) {
    make_parent_directories(str(path.c_str()));
    std::ofstream(path, std::ios::binary) << content;
}

// Tenants a and b, each with an extension, a voicemail message, a call
// recording and a file in its folder; a link in a's folder leads to b's file.
class script_file_reach_test : public script_engine_test {
protected:
    int a = 0, b = 0, ext_a = 0, ext_b = 0;
    std::string folder_a, folder_b;
    duk_context* tenant_ctx = nullptr;
    duk_context* system_ctx = nullptr;

    void message(int account, const char* file) {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(account), false, false);
        messages::rows.set(m, messages::filename, str(file), false, false);
    }
    // A music row of the tenant (0: the system's) naming the file.
    void music(int tenant, const char* file) {
        int m = mohs::rows.new_row(false);
        mohs::rows.set(m, mohs::type, str("file"), false, false);
        mohs::rows.set(m, mohs::file, str(file), false, false);
        if (tenant) mohs::rows.set(m, mohs::domain, str(tenant), false, false);
    }
    void recording(int tenant, const char* file) {
        int r = recs::rows.new_row(false);
        recs::rows.set(r, recs::f, str(file), false);
        recs::rows.set(r, recs::d, str(tenant), false);
    }

    void SetUp() override {
        script_engine_test::SetUp();
        ASSERT_EQ(text(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        ext_a = script_test::make_account(a, "100");
        ext_b = script_test::make_account(b, "200");
        ASSERT_GT(ext_a, 0);
        ASSERT_GT(ext_b, 0);
        folder_a = text(script_tenant_folder(a));
        folder_b = text(script_tenant_folder(b));
        put(folder_a + "/own.wav", "RIFF");
        put(folder_b + "/t.wav", "RIFF");
        ASSERT_EQ(symlink(("../" + std::to_string(b) + "/t.wav").c_str(), (folder_a + "/peek.wav").c_str()), 0);
        message(ext_a, "recordings/msg901.wav");
        message(ext_b, "recordings/msg900.wav");
        recording(a, "recordings/a.test/100/one.wav");
        recording(b, "recordings/b.test/200/two.wav");
        music(0, "moh.wav");
        music(a, "amoh.wav");
        music(b, "bmoh.wav");
        music(b, "audio_moh/bpath.wav");
        music(b, "audio_en/bprompt.wav");
        // b names the system's music and a's in rows of its own, and music
        // the system ships that no row of the system names.
        music(b, "moh.wav");
        music(b, "amoh.wav");
        music(b, "dingdong.wav");
        music(b, "audio_moh/bi_gong1.wav");
        tenant_ctx = js_new_context();
        system_ctx = js_new_context();
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, a));
        log_clear();
    }
    void TearDown() override {
        js_context_unref(tenant_ctx, "Context");
        js_context_unref(system_ctx, "Context");
        script_engine_test::TearDown();
    }
};

TEST_F(script_file_reach_test, a_tenant_plays_prompts_and_its_own_recordings_and_files_only) {
    struct row {
        std::string item;
        bool tenant_plays;
    };
    const row rows[] = {
        {"audio_en/ex_hangup.wav", true},
        {"audio_moh/noise.wav", true},
        {"audio_de/./bi_gong1.wav", true},
        // The system's music, also where another tenant's row names it, and
        // the tenant's own.
        {"audio_moh/moh.wav", true},
        {"audio_moh/amoh.wav", true},
        // The shipped music, which only another tenant's rows name.
        {"audio_moh/dingdong.wav", true},
        {"audio_moh/./dingdong.wav", true},
        {"audio_moh/bi_gong1.wav", true},
        {"space50", true},
        {"dtmf:5:200", true},
        {"$s/en/aGVsbG8=", true},
        {folder_a + "/own.wav", true},
        {"recordings/msg901.wav", true},
        {"recordings/a.test/100/one.wav", true},
        {text(mailbox_name_recording_path(ext_a)), true},
        {text(personal_greeting_path(ext_a, str("2"))), true},
        // Another tenant's message, recording, recorded name and folder file.
        {"recordings/msg900.wav", false},
        {"recordings/b.test/200/two.wav", false},
        {text(mailbox_name_recording_path(ext_b)), false},
        {folder_b + "/t.wav", false},
        // Another tenant's music, by a bare or a path row, however spelt.
        {"audio_moh/bmoh.wav", false},
        {"audio_moh//./bmoh.wav", false},
        {"audio_moh/bpath.wav", false},
        {"audio_en/bprompt.wav", false},
        // The tenant's folder by a link, a climb or a spelling of its own.
        {folder_a + "/peek.wav", false},
        {folder_a + "/../" + std::to_string(b) + "/t.wav", false},
        {"tenant_files/" + std::to_string(a), false},
        // Nobody's, the system's, outside the root.
        {"recordings/msg999.wav", false},
        {"./recordings/msg900.wav", false},
        {"audio_upload/moh-1.wav", false},
        {"pbx.xml", false},
        {"/etc/passwd", false},
        {"audio_en\\..\\pbx.xml", false},
        {"space0", false},
    };
    for (const row& r : rows) {
        str item(r.item.c_str());
        str why = script_play_item_refusal(tenant_ctx, item);
        EXPECT_EQ(why.empty(), r.tenant_plays) << r.item << ": " << text(why);
        if (!r.tenant_plays) {
            EXPECT_EQ(text(why), r.item + " is not one of the tenant's files");
        }
        // A system script names what it names today.
        EXPECT_TRUE(script_play_item_refusal(system_ctx, item).empty()) << r.item;
    }
}

// The refusal reaches the script as its error and the tenant's log as a
// line; nothing is played and the callback of the call's last playback stays.
TEST_F(script_file_reach_test, call_play_of_another_tenants_message_is_refused) {
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::domain, a);
    js_call_context_run(a, ext_a, call, str("var seen = [];"), str("ivrnode.js"), a);
    duk_context* ctx = js_call_context(call);
    ASSERT_NE(ctx, nullptr);
    log_clear();
    struct row {
        const char* code;
        const char* answer;
    };
    const row rows[] = {
        {"call.play({file: 'recordings/msg901.wav', callback: function () { seen.push('own'); }}); 'played'", "played"},
        {"try { call.play('recordings/msg900.wav'); 'played' } catch (e) { e.message }",
         "call.play: recordings/msg900.wav is not one of the tenant's files"},
        {"try { call.play(['audio_en/ex_hangup.wav', 'recordings/msg900.wav']); 'played' } catch (e) { e.message }",
         "call.play: recordings/msg900.wav is not one of the tenant's files"},
        {"try { call.play({files: ['space10 recordings/msg900.wav']}); 'played' } catch (e) { e.message }",
         "call.play: recordings/msg900.wav is not one of the tenant's files"},
    };
    for (const row& r : rows) EXPECT_EQ(eval(ctx, r.code), r.answer) << r.code;
    // The same line three times is logged once and folded.
    EXPECT_EQ(count_lines("Script of tenant a.test refused call.play: recordings/msg900.wav is not one of the tenant's files"),
              1);
    js_call_on_play_end(call, 0);
    EXPECT_EQ(eval(ctx, "seen.join()"), "own");
    EXPECT_EQ(eval(ctx, "call.play(['audio_en/ex_hangup.wav', 'space10']); 'played'"), "played");
}

TEST_F(script_file_reach_test, a_tenant_reads_no_web_file_of_another_tenants_folder) {
    EXPECT_EQ(eval(tenant_ctx, "try { system.getPage('b.test/custom.htm'); 'read' } catch (e) { e.message }"),
              "system.getPage: b.test/custom.htm is not one of the tenant's files");
    EXPECT_EQ(eval(tenant_ctx, "typeof system.getPage('a.test/custom.htm')"), "string");
    EXPECT_EQ(eval(system_ctx, "typeof system.getPage('b.test/custom.htm', 'b.test')"), "string");
}

}  // namespace

}  // namespace script_file_reach_test
