// The file editor over REST: directory listings, reading with its size
// limit, writing and deleting, renaming, and the confinement of a system
// administrator to the root directory (symbolic links included).
#include "config/columns/extlog.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "storage/disk_table.h"
#include "rest/system_textedit.h"
#include "tests/rest/rest_test_util.h"
#include "clients/webclient.h"
#include "web/dictionary.h"
#include "web/web_services.h"
#include <filesystem>
#include <iterator>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace system_textedit_test {

namespace {

using test_log::logged;

// Tests the file editor against real files, with requests and direct file system calls using the
// same relative paths. Each test prepares files, sends requests and then checks both the answer
// and what is on the disk, while write notes are looked up in the event log. A second fixture
// further down covers the dictionary editor, whose state lives in the session and in the shared
// dictionary. Passwords, the download switch and the dictionary outlast a test and are reset in
// TearDown.
class system_textedit_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        settings_store_value(setting_pw_pass, str("rootpw-hash"));
        sign_in(session_level_admin, 0);
    }
    void TearDown() override {
        // One test switches downloads off for the whole process. Doing this here restores them
        // even if that test stops early.
        downloads_allowed_set(true);
        settings_store_value(setting_pw_pass, str());
        rest_test::TearDown();
    }
    static void file(const std::string& path, const std::string& text) {
        // A bare file name has an empty parent path, so the current directory is used in its
        // place.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                                ? std::filesystem::path(".")
                                                : std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static bool noted(const std::string& text) {
        // Row numbers are positive, so anything else means that no such note exists.
        return extlog::rows.first_where(extlog::m, str(text.c_str())) > 0;
    }
};

TEST_F(system_textedit_test, listings) {
    file("t/a", "twelve bytes");
    std::filesystem::create_directory("t/bin");
    // The size of a directory depends on the file system, so it is read at run time instead of
    // being fixed in the expected text.
    std::string dir_size = std::to_string(file_size(str("t/bin")));
    rest_response r = get("/rest/system/textedit?path=t");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("text/plain"), std::string::npos);
    // Sizes are right-aligned in seven columns. For the file "a" the line is two blanks, the name
    // padded to the three characters of "bin", one blank, and 12 with five blanks before it. The
    // last line has no line break.
    std::string size7 = std::string(7 - dir_size.size(), ' ') + dir_size;
    EXPECT_EQ(r.body, "  a        12\nD bin " + size7);
    std::filesystem::create_directory("empty");
    EXPECT_EQ(get("/rest/system/textedit?path=empty&format=json").body, "[]");
    r = get("/rest/system/textedit?path=t&format=json");
    // Each entry is searched for on its own, so neither the order nor the directory's size matters
    // here.
    EXPECT_NE(r.body.find("{\"dir\":false,\"name\":\"a\",\"size\":12}"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("{\"dir\":true,\"name\":\"bin\""), std::string::npos) << r.body;
}

TEST_F(system_textedit_test, read_write_delete_rename) {
    // Neither directory exists yet: writing a file also creates the path leading to it.
    EXPECT_EQ(post("/rest/system/textedit?path=new/dir/f.txt", "hello").body, "true");
    EXPECT_EQ(get("/rest/system/textedit?path=new/dir/f.txt").body, "hello");
    EXPECT_TRUE(noted("Write file new/dir/f.txt"));
    // A rename is a GET with a move parameter. The content is then read under the new name.
    EXPECT_EQ(get("/rest/system/textedit?path=new/dir/f.txt&move=new/g.txt").body, "true");
    EXPECT_EQ(get("/rest/system/textedit?path=new/g.txt").body, "hello");
    // A POST without a body deletes the file instead of leaving an empty one. The log still calls
    // it a write.
    rest_response r = call("POST", "/rest/system/textedit?path=new/g.txt");
    EXPECT_EQ(r.body, "true");
    EXPECT_FALSE(std::filesystem::exists("new/g.txt"));
    EXPECT_TRUE(noted("Write file new/g.txt"));
    // A missing file is not an error: it reads as an empty text with status 200, so a client
    // cannot tell it from an empty file.
    r = get("/rest/system/textedit?path=missing.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(call("PUT", "/rest/system/textedit?path=x", "x").status, 404);
}

TEST_F(system_textedit_test, big_files_are_not_read_whole) {
    {
        std::ofstream("big.txt") << "x";
    }
    // Changing the size makes a large file without writing its content. One byte over the limit is
    // refused, while a file of exactly the limit is delivered whole, so the limit itself is still
    // allowed.
    std::filesystem::resize_file("big.txt", uintmax_t(textedit_read_limit) + 1);
    EXPECT_EQ(get("/rest/system/textedit?path=big.txt").status, 413);
    std::filesystem::resize_file("big.txt", uintmax_t(textedit_read_limit));
    rest_response r = get("/rest/system/textedit?path=big.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), size_t(textedit_read_limit));
}

TEST_F(system_textedit_test, confined_to_the_root) {
    // This directory lies next to the test's own directory, not in it, and its name starts with
    // the same text.
    std::string outside = dir + "_outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/secret") << "s";
    // One link leads out of the root and the other, made below, back into it. Refusing every link
    // would therefore be as wrong as following every link.
    std::filesystem::create_directory_symlink(outside, "out");
    std::filesystem::create_directory("in");
    std::filesystem::create_directory_symlink(std::filesystem::current_path() / "in", "inside");
    file("in/f", "f");
    struct path_case {
        const char* target;
        const char* method;
        int status;
    };
    // Covers parent steps, an absolute path and links, each as a source and some as the target of
    // a move. The file out/new.txt does not exist yet, so the check has to resolve its directory
    // rather than the file. The link "inside" ends within the root and is allowed.
    const path_case cases[] = {
        {"/rest/system/textedit?path=../x", "GET", 403},
        {"/rest/system/textedit?path=in/../../x", "GET", 403},
        {"/rest/system/textedit?path=/etc/hostname", "GET", 403},
        {"/rest/system/textedit?path=in/f&move=../f", "GET", 403},
        {"/rest/system/textedit?path=out/secret", "GET", 403},
        {"/rest/system/textedit?path=out", "GET", 403},
        {"/rest/system/textedit?path=out/new.txt", "POST", 403},
        {"/rest/system/textedit?path=in/f&move=out/f", "GET", 403},
        {"/rest/system/textedit?path=inside/f", "GET", 200},
        {"/rest/system/textedit?path=in/f", "GET", 200},
    };
    for (const path_case& c : cases)
        EXPECT_EQ(call(c.method, c.target, std::string(c.method) == "POST" ? "x" : "").status, c.status) << c.target;
    // A status of 403 alone would not prove that nothing happened: the refused write must not have
    // created a file, and the refused moves must have left their source in place.
    EXPECT_FALSE(std::filesystem::exists(outside + "/new.txt"));
    EXPECT_TRUE(std::filesystem::exists("in/f"));
    sign_in(session_level_root);
    // The root level is not confined and may follow the link that was refused to the
    // administrator.
    EXPECT_EQ(get("/rest/system/textedit?path=out/secret").body, "s");
    // Switching downloads off overrules the level: a file that could be read before is now
    // refused, even to root.
    downloads_allowed_set(false);
    EXPECT_EQ(get("/rest/system/textedit?path=in/f").status, 403);
    sign_in(session_level_admin, 0);
    EXPECT_EQ(get("/rest/system/textedit?path=in/f").status, 403);
    // Removed by hand, because this directory lies beside the test's own one.
    std::filesystem::remove_all(outside);
}

TEST_F(system_textedit_test, tenant_administrators_are_refused) {
    int t = tenant("t.test");
    sign_in(session_level_tenant, 0, t);
    // The path is the root directory itself, so the refusal is due to the caller's level and not
    // to confinement.
    EXPECT_EQ(get("/rest/system/textedit?path=.").status, 403);
}

// For the dictionary editor. Texts set by a test go into the shared dictionary, so they are
// cleared afterwards.
class system_langedit_test : public rest_test {
protected:
    void TearDown() override {
        dict_clear();
        rest_test::TearDown();
    }
    static std::string file_text(const char* path) {
        // A file that cannot be opened gives an empty text, so a test that expects content fails
        // without an exception.
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(system_langedit_test, edit_mode_lives_in_the_session) {
    // The texts cover each case once for German: "hello" and the menu text are missing, "bye"
    // exists in both languages, and "orphan" has no English counterpart.
    dict_set_translation(str("en"), str("g"), str("hello"), str("Hello 'you'"));
    dict_set_translation(str("en"), str("ivr1"), str("menu"), str("Press one"));
    dict_set_translation(str("en"), str("g"), str("bye"), str("Bye"));
    dict_set_translation(str("de"), str("g"), str("bye"), str("Tschuess"));
    dict_set_translation(str("de"), str("g"), str("orphan"), str("Waise"));
    // A real session is started because the edit mode is stored in it and has to last from one
    // request to the next. Its language decides which work files are written.
    web_session s;
    s.level = session_level_admin;
    s.attributes[str("lang")] = str("de");
    s.attributes[str("login_name")] = str("tester");
    str key = web_session_new_key();
    connection().start_session(s, key);
    // What the connection remembers is cleared, so the following requests have to find the session
    // through the cookie.
    connection().cookies.clear();
    connection().session_id.clear();
    cookie = std::string(key.data(), size_t(key.length()));
    EXPECT_EQ(get("/rest/system/langedit").body, "false");
    // Switching the mode on also writes the work files that are examined next.
    EXPECT_EQ(post("/rest/system/langedit", R"({"editmode":"true"})").body, "true");
    EXPECT_EQ(get("/rest/system/langedit").body, "true");
    std::string sql = file_text("missing-all-de.sql");
    // A single quote is doubled for SQL, so 'you' becomes ''you''. The CSV file puts the text in
    // double quotes and leaves it as it is.
    EXPECT_NE(sql.find("VALUES ('de', 'g', 'hello', 'Hello ''you''');"), std::string::npos) << sql;
    // A text that is already translated must not be listed as missing. The check above has shown
    // that the file is not empty, so this one cannot pass by accident.
    EXPECT_EQ(sql.find("bye"), std::string::npos);
    EXPECT_NE(file_text("missing-all-de.csv").find("\"g\",\"hello\",\"Hello 'you'\""), std::string::npos);
    // Texts of the ivr sections get a file of their own, with section and key joined by a hash
    // sign. Comparing the whole content shows that "hello" from section g is not in it.
    EXPECT_EQ(file_text("missing-ivr-de.json"), "{\"ivr1#menu\":\"Press one\"}");
    EXPECT_NE(file_text("coded-texts.htm").find("g#hello"), std::string::npos);
    EXPECT_TRUE(logged("Skipping unreferenced item g#orphan"));
    EXPECT_EQ(post("/rest/system/langedit", R"({"editmode":"false"})").body, "true");
    EXPECT_EQ(get("/rest/system/langedit").body, "false");
    // The mode has to be the string "true" or "false". A JSON boolean is refused.
    EXPECT_EQ(post("/rest/system/langedit", R"({"editmode":true})").status, 400);
    EXPECT_EQ(call("DELETE", "/rest/system/langedit").status, 404);
    sign_in(session_level_tenant, 0, tenant("t.test"));
    EXPECT_EQ(get("/rest/system/langedit").status, 403);
}

TEST_F(system_langedit_test, work_files_need_a_plain_language) {
    dict_set_translation(str("en"), str("g"), str("hello"), str("Hello"));
    // The language becomes part of the file names, so path characters, blanks and an empty name
    // are refused before a file is written.
    for (const char* language : {"../x", "", "a/b", "x y"}) {
        EXPECT_FALSE(dictionary_write_missing(str(language))) << language;
    }
    EXPECT_TRUE(dictionary_write_missing(str("fr")));
    EXPECT_TRUE(std::filesystem::exists("missing-all-fr.sql"));
}

TEST_F(system_langedit_test, a_fetched_dictionary_replaces_the_loaded_one) {
    dict_set_translation(str("en"), str("g"), str("old"), str("Old"));
    struct answer_case {
        int code;
        const char* body;
        const char* old_text;
        const char* new_text;
    };
    // The cases run in order on the same dictionary, and the first three must leave it untouched:
    // an error code, an object instead of an array, and an array without its closing bracket,
    // whose complete first entry must not be applied either. Only the last one is taken over, and
    // it replaces everything, so the old text is then gone.
    const answer_case cases[] = {
        {500, R"([{"lang":"en","section":"g","key":"new","text":"New"}])", "Old", ""},
        {200, R"({"lang":"en"})", "Old", ""},
        {200, R"([{"lang":"en","section":"g","key":"new","text":"New"})", "Old", ""},
        {200, R"([{"lang":"en","section":"g","key":"new","text":"New"}])", "", "New"},
    };
    for (const answer_case& c : cases) {
        // Called directly in place of the web client, with just the status code and the body
        // filled in.
        dictionary_received(str(), str(), str(), c.code, str(c.body), http_headers());
        EXPECT_EQ(s(dict_lookup(str("g"), str("old"), str("en"))), c.old_text) << c.body;
        EXPECT_EQ(s(dict_lookup(str("g"), str("new"), str("en"))), c.new_text) << c.body;
    }
}

}  // namespace

}  // namespace system_textedit_test
