/*
 * Checks which files a script reaches through the file and audio natives, once as a system script
 * and once as a script owned by a tenant. SetUp lays out real files, folders and links on disk and
 * makes one context for each kind of script. The tables hold JavaScript expressions that run()
 * evaluates in both contexts, with the text expected from each. Rows run from top to bottom and
 * build on files written by earlier rows, so their order matters. Afterwards the tests read the
 * disk from C++ to see that refused calls changed nothing.
 */
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/file.h"
#include "script/js_crypto_natives.h"
#include "script/js_file_natives.h"
#include "tests/script/script_test_util.h"
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace js_file_natives_test {

using script_test::count_lines;
using script_test::eval;

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// A file that cannot be opened gives an empty string, the same as an empty file, which is why
// SetUp asserts that the audio fixture is not empty.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text) {
    // An output stream creates the file but not the folders above it.
    make_parent_directories(str(path.c_str()));
    std::ofstream(path, std::ios::binary) << text;
}

// Tenants a and b with files of their own, the system's files below the
// root, a folder outside the root, and links that lead from the tenant's
// folder into the other's and out of the root.
class file_natives_test : public script_engine_test {
protected:
    int a = 0, b = 0;
    std::string folder_a, folder_b, outside;
    duk_context* system_ctx = nullptr;
    duk_context* tenant_ctx = nullptr;

    void SetUp() override {
        script_engine_test::SetUp();
        ASSERT_EQ(text_of(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text_of(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        folder_a = text_of(script_tenant_folder(a));
        folder_b = text_of(script_tenant_folder(b));
        // mkdtemp writes the final name into this array, so it must be writable and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/quilm_outside_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outside = tmpl;
        put(outside + "/secret.txt", "outside secret");
        // A relative name lands in the working directory, which is also where the system script's
        // names start.
        put("notes.txt", "system notes");
        put(folder_a + "/greeting.txt", "hello a");
        put(folder_b + "/secret.txt", "b's secret");
        // The target of a link is resolved from the folder that holds the link. "../" and the id
        // of b therefore lead from a's folder to the folder beside it.
        ASSERT_EQ(symlink(("../" + std::to_string(b)).c_str(), (folder_a + "/to_b").c_str()), 0);
        ASSERT_EQ(symlink(("../" + std::to_string(b) + "/secret.txt").c_str(), (folder_a + "/peek.txt").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (folder_a + "/out").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), "sys_out"), 0);
        std::string wav = slurp(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/audio/sentence_8k.wav");
        ASSERT_FALSE(wav.empty());
        system_ctx = js_new_context();
        tenant_ctx = js_new_context();
        // The owner is what sets the two contexts apart: from here on names in tenant_ctx start at
        // a's folder, while system_ctx stays without an owner.
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, a));
        for (duk_context* ctx : {system_ctx, tenant_ctx}) {
            // The audio bytes become a global Uint8Array in both contexts, so the rows can pass
            // them by the name wav.
            js_push_str_uint8array(ctx, str(wav.data(), int(wav.size())));
            duk_put_global_string(ctx, "wav");
        }
        // Lines logged while the tenants were created must not count in the tests.
        log_clear();
    }
    void TearDown() override {
        js_context_unref(system_ctx, "Context");
        js_context_unref(tenant_ctx, "Context");
        // The outside folder does not lie below the root, so it is removed here by its own path.
        std::string cmd = "rm -rf '" + outside + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        script_engine_test::TearDown();
    }
    // Puts the ids and a's folder into a row, as they are known only at run time: with b = 2,
    // '../{b}/secret.txt' becomes '../2/secret.txt'. The search starts over after each
    // replacement, so a value must not contain its own placeholder.
    std::string fill(std::string code) const {
        const std::pair<const char*, std::string> names[] = {
            {"{a}", std::to_string(a)}, {"{b}", std::to_string(b)}, {"{fa}", folder_a}};
        for (const auto& [name, value] : names)
            for (size_t at; (at = code.find(name)) != std::string::npos;) code.replace(at, strlen(name), value);
        return code;
    }
    std::string run(duk_context* ctx, const char* code) {
        // The inner parentheses turn a row such as "call(), 'ok'" into one comma expression, of
        // which String gets the last value; without them it would take the call's result. A thrown
        // error gives its message, so refusals are compared like results, and a missing file reads
        // as "undefined".
        std::string wrapped = "try { String((" + fill(code) + ")) } catch (e) { e.message }";
        return eval(ctx, wrapped.c_str());
    }
};

// The same names as a system script (below the root) and as tenant a's
// script (below its folder); "outside" marks the refusal of a name whose
// links lead out of the script's folder.
TEST_F(file_natives_test, names_reach_only_below_the_scripts_folder) {
    // Marks a row by its address, not by its text, so rows must use this variable; a literal
    // "outside" would not surely match.
    const char* const outside_folder = "outside";
    struct row {
        const char* code;
        const char* as_system;
        const char* as_tenant;
    } rows[] = {
        {"system.readFile('greeting.txt')", "undefined", "hello a"},
        {"system.readFile('{fa}/greeting.txt')", "hello a", "undefined"},
        {"system.readFile('notes.txt')", "system notes", "undefined"},
        {"system.readFile('{fa}/greeting.txt', true) instanceof Uint8Array", "true", "false"},
        {"String.fromCharCode.apply(null, system.readFile('greeting.txt', true) || [])", "", "hello a"},
        {"system.readFile('to_b/secret.txt')", "undefined", outside_folder},
        {"system.readFile('peek.txt')", "undefined", outside_folder},
        {"system.readFile('out/secret.txt')", "undefined", outside_folder},
        {"system.readFile('sys_out/secret.txt')", outside_folder, "undefined"},
        {"system.readFile('{fa}/out/secret.txt')", outside_folder, "undefined"},
        // The system's script may follow a link that stays below the root.
        {"system.readFile('{fa}/peek.txt')", "b's secret", "undefined"},
        {"system.readFile('../{b}/secret.txt')", "system.readFile: the file name climbs with ..",
         "system.readFile: the file name climbs with .."},
        {"system.readFile('x/../../notes.txt')", "system.readFile: the file name climbs with ..",
         "system.readFile: the file name climbs with .."},
        {"system.readFile('/etc/passwd')", "system.readFile: an absolute path is not taken",
         "system.readFile: an absolute path is not taken"},
        {"system.readFile('s3main:/bucket/key')", "system.readFile: the file name holds a colon",
         "system.readFile: the file name holds a colon"},
        {"system.readFile('a\\\\b')", "system.readFile: the file name holds a backslash",
         "system.readFile: the file name holds a backslash"},
        {"system.readFile('a\\nb')", "system.readFile: the file name holds a control byte",
         "system.readFile: the file name holds a control byte"},
        {"system.readFile('')", "system.readFile: no file name given", "system.readFile: no file name given"},
        {"system.writeFile('new/dir/file.txt', 'made')", "true", "true"},
        {"system.readFile('new/dir/file.txt')", "made", "made"},
        {"system.writeFile('bytes.bin', new Uint8Array([0, 1, 2]))", "true", "true"},
        {"system.writeFile('to_b/evil.txt', 'x')", "true", outside_folder},
        {"system.writeFile('peek.txt', 'x')", "true", outside_folder},
        {"system.writeFile('out/evil.txt', 'x')", "true", outside_folder},
        {"system.writeFile('sys_out/evil.txt', 'x')", outside_folder, "true"},
        {"system.writeFile('../evil.txt', 'x')", "system.writeFile: the file name climbs with ..",
         "system.writeFile: the file name climbs with .."},
        {"system.writeFile('/tmp/evil.txt', 'x')", "system.writeFile: an absolute path is not taken",
         "system.writeFile: an absolute path is not taken"},
        {"system.writeFile('big.bin', new Uint8Array(16777217))",
         "system.writeFile: 16777217 bytes are more than the 16777216 a file may have",
         "system.writeFile: 16777217 bytes are more than the 16777216 a file may have"},
        {"system.writeFile('x.txt', 5)", "buffer required, found 5 (stack index 1)",
         "buffer required, found 5 (stack index 1)"},
        {"system.deleteFile('out/secret.txt')", "false", outside_folder},
        {"system.deleteFile('missing.txt')", "false", "false"},
        {"system.deleteFile('bytes.bin')", "true", "true"},
        {"system.deleteFile('bytes.bin')", "false", "false"},
    };
    // Both contexts run a row before the next one starts. new/dir/file.txt is written before it is
    // read, and bytes.bin is deleted once with true and then with false. The links to_b, peek.txt
    // and out lie in a's folder, so the system script writing to those names makes plain files and
    // folders below the root.
    for (const row& r : rows) {
        for (auto [ctx, want, who] : {std::tuple{system_ctx, r.as_system, "system"}, std::tuple{tenant_ctx, r.as_tenant, "tenant"}}) {
            std::string expected = fill(want);
            if (want == outside_folder) {
                // Skips the seven characters of "system." and cuts at the parenthesis, so
                // "system.readFile('peek.txt')" gives "readFile". A row with the marker has to
                // begin with "system.".
                std::string native = r.code + 7;
                native = native.substr(0, native.find('('));
                expected = "system." + native + ": the file lies outside the script's folder";
            }
            EXPECT_EQ(run(ctx, r.code), expected) << who << ": " << r.code;
        }
    }
    // What the refusals kept: the other tenant's files and the outside folder.
    EXPECT_EQ(slurp(folder_b + "/secret.txt"), "b's secret");
    // access gives -1 when there is no such file, so the refused writes through the links created
    // nothing at the other end.
    EXPECT_EQ(access((folder_b + "/evil.txt").c_str(), F_OK), -1);
    EXPECT_EQ(access((outside + "/evil.txt").c_str(), F_OK), -1);
    EXPECT_EQ(slurp(outside + "/secret.txt"), "outside secret");
    // One byte over the limit of 16777216 is refused before a file is created, so not even an
    // empty one is left.
    EXPECT_EQ(access("big.bin", F_OK), -1);
    // The same name gave two separate files, one in the tenant's folder and one below the root.
    EXPECT_EQ(slurp(folder_a + "/new/dir/file.txt"), "made");
    EXPECT_EQ(slurp("new/dir/file.txt"), "made");
    // The log line names the tenant, or the system script, along with the native. Several rows
    // lead to the same line, so the test asks for at least one and not for a fixed number.
    EXPECT_GT(count_lines("Script of tenant a.test refused system.readFile: the file lies outside the script's folder"), 0);
    EXPECT_GT(count_lines("System script refused system.readFile: the file lies outside the script's folder"), 0);
}

TEST_F(file_natives_test, audio_files_are_written_where_calls_play_them) {
    // addAudioFile returns the path from the root, so the tenant gets its folder in front of the
    // name it gave, and false for bytes that are no audio. invalidateCache takes such a path
    // together with a tenant id: a tenant's script is refused for another id and for a path
    // outside its own folder.
    struct row {
        const char* code;
        const char* as_system;
        const char* as_tenant;
    } rows[] = {
        {"system.hasAudioFile('hello.wav')", "false", "false"},
        {"system.addAudioFile('hello.wav', wav)", "hello.wav", "{fa}/hello.wav"},
        {"system.hasAudioFile('hello.wav')", "true", "true"},
        {"system.addAudioFile('noise.wav', 'not audio')", "false", "false"},
        {"system.addAudioFile('../hello.wav', wav)", "system.addAudioFile: the file name climbs with ..",
         "system.addAudioFile: the file name climbs with .."},
        {"system.addAudioFile('out/hello.wav', wav)", "out/hello.wav",
         "system.addAudioFile: the file lies outside the script's folder"},
        {"system.invalidateCache({a}, '{fa}/hello.wav', true), 'ok'", "ok", "ok"},
        {"system.invalidateCache({a}, 'recordings/name7.wav', true), 'ok'", "ok",
         "system.invalidateCache: the file is not in the script's folder"},
        {"system.invalidateCache({a}, '{fa}/../{b}/x.wav', true), 'ok'", "system.invalidateCache: the file name climbs with ..",
         "system.invalidateCache: the file name climbs with .."},
        {"system.invalidateCache({b}, 'tenant_files/{b}/x.wav', true), 'ok'", "ok",
         "system.invalidateCache: tenant {b} is not the script's tenant"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run(system_ctx, r.code), fill(r.as_system)) << "system: " << r.code;
        EXPECT_EQ(run(tenant_ctx, r.code), fill(r.as_tenant)) << "tenant: " << r.code;
    }
    std::string wav = slurp(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/audio/sentence_8k.wav");
    // The bytes are stored as they came in, without being converted.
    EXPECT_EQ(slurp(folder_a + "/hello.wav"), wav);
    EXPECT_EQ(slurp("hello.wav"), wav);
    // The system script's out/hello.wav went into a plain folder below the root, and the tenant's
    // attempt through its link was refused, so nothing arrived here.
    EXPECT_EQ(access((outside + "/hello.wav").c_str(), F_OK), -1);
}

// A tenant's folder that is itself a link out of the root reaches nothing.
TEST_F(file_natives_test, a_folder_that_is_a_link_out_is_refused) {
    std::string cmd = "rm -rf '" + folder_b + "'";
    // The whole folder of b is replaced by a link. A check that takes the tenant's folder as given
    // and looks just at the names below it would let these calls through.
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), folder_b.c_str()), 0);
    duk_context* ctx = js_new_context();
    ASSERT_TRUE(js_context_take_owner(ctx, b));
    // secret.txt does exist behind the link, so the message comes from the refusal and not from a
    // missing file.
    EXPECT_EQ(run(ctx, "system.readFile('secret.txt')"), "system.readFile: the file lies outside the script's folder");
    EXPECT_EQ(run(ctx, "system.writeFile('evil.txt', 'x')"), "system.writeFile: the file lies outside the script's folder");
    EXPECT_EQ(access((outside + "/evil.txt").c_str(), F_OK), -1);
    js_context_unref(ctx, "Context");
}

// A deleted tenant's files go with it; another tenant's stay.
TEST_F(file_natives_test, a_deleted_tenants_files_go) {
    // a's folder still holds links to b's folder and to the outside one. Deleting has to remove
    // the links themselves and not follow them, or the files checked below would be gone too.
    script_tenant_files_forget(a);
    EXPECT_EQ(access((folder_a + "/greeting.txt").c_str(), F_OK), -1);
    EXPECT_EQ(slurp(folder_b + "/secret.txt"), "b's secret");
    EXPECT_EQ(slurp(outside + "/secret.txt"), "outside secret");
}

}  // namespace

}  // namespace js_file_natives_test
