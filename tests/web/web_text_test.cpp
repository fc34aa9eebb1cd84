// Tables of the web server's text pieces: request arguments, escaping, content
// types, the 304 date compare, the data file's two forms and its refusals.
#include "core/file.h"
#include "core/str.h"
#include "net/framing.h"
#include "util/deflate.h"
#include "web/file_replies.h"
#include "web/http_replies.h"
#include "web/program_data_file.h"
#include "web/request_args.h"
#include "web/request_dispatch.h"
#include "web/web_files.h"
#include "web/web_text.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace web_text_test {

namespace {

std::string t(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(parse_request_args, rows) {
    struct row {
        const char* text;
        std::vector<std::pair<const char*, const char*>> want;
    };
    // Names are lowered but not trimmed, values are trimmed. A part without "=" is dropped, and a
    // question mark parts arguments as "&" does. A repeated name keeps its last value, unless it
    // ends in [], where the values are joined with a blank before each. An escape cut short, such
    // as %4, stays as it is.
    const row rows[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"A=1", {{"a", "1"}}},
        {"x=hello+world%21", {{"x", "hello world!"}}},
        {"x=%zz", {{"x", ""}}},   // a blank, trimmed as every value is
        {"x=%4", {{"x", "%4"}}},
        {"flag&x=1", {{"x", "1"}}},
        {"c[]=red&c[]=blue", {{"c", " red blue"}}},
        {"x=1&x=2", {{"x", "2"}}},
        {"a=b=c", {{"b", "c"}}},
        {" n =  v \t", {{" n ", "v"}}},
        {"?q=1?r=2", {{"q", "1"}, {"r", "2"}}},
        {"", {}},
    };
    for (const row& r : rows) {
        std::map<str, str> args;
        parse_request_args(str(r.text), args);
        // Compared as whole maps, so an argument too many fails like a missing one, and plain
        // strings make a failure readable.
        std::map<std::string, std::string> got, want;
        for (auto& [k, v] : args) got[t(k)] = t(v);
        for (auto& [k, v] : r.want) want[k] = v;
        EXPECT_EQ(got, want) << r.text;
    }
}

TEST(web_text, escaping) {
    struct row {
        const char* in;
        const char* text;
        const char* attribute;
    };
    // Quotes are escaped for attributes alone. In text, blanks at the start of a line become
    // &nbsp;, while a single one between words stays. Line ends become <br> followed by a line
    // feed, and a run of them gives one break: "a\n\nb" turns into "a<br>\nb".
    const row rows[] = {
        {"plain", "plain", "plain"},
        {"a<b>&c", "a&#60;b&#62;&#38;c", "a&#60;b&#62;&#38;c"},
        {"\"q\" 'a'", "\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
        {"  x\r\n y", "&nbsp;&nbsp;x<br>\n&nbsp;y", "  x\r\n y"},
        {"a\n\nb", "a<br>\nb", "a\n\nb"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(t(html_escape_text(str(r.in))), r.text) << r.in;
        EXPECT_EQ(t(html_attribute_escape(str(r.in))), r.attribute) << r.in;
    }
}

TEST(web_text, content_types_by_name) {
    // The last ending decides, so app.js.map is a map and not a script. The compare heeds case and
    // knows .htm but not .html: a.PNG and index.html fall to the general binary type, as a name
    // without an ending does.
    const std::pair<const char*, const char*> rows[] = {
        {"welcome.htm", "text/html; charset=utf-8"},
        {"index.html", "application/octet-stream"},
        {"css/pbx.css", "text/css; charset=utf-8"},
        {"pbx.js", "text/javascript; charset=utf-8"},
        {"app.js.map", "application/json; charset=utf-8"},
        {"img/logo.svg", "image/svg+xml"},
        {"img/a.PNG", "application/octet-stream"},
        {"favicon.ico", "image/x-icon"},
        {"site.webmanifest", "application/manifest+json; charset=utf-8"},
        {"noext", "application/octet-stream"},
    };
    for (auto& [name, type] : rows) EXPECT_EQ(t(mime_type_for_name(str(name))), type) << name;
    EXPECT_TRUE(is_compressible_type(str("image/svg+xml")));
    EXPECT_TRUE(is_compressible_type(str("text/plain")));
    // Types with parameters are compared whole: never deflated.
    EXPECT_FALSE(is_compressible_type(str("text/html; charset=utf-8")));
    EXPECT_FALSE(is_compressible_type(str("image/png")));
}

// Texts that trimming and lowering leave alone, and the media type of the
// request view from Content-Type values either way.
TEST(web_text, trimmed_lower_ascii_and_media_types) {
    // A true answer promises that trimming and lowering would change nothing, which the loop
    // checks. The reverse is not promised: the word with the accent is lower case already, yet
    // gives false because it is not ASCII. The byte 7F still is ASCII.
    const struct {
        const char* text;
        bool plain;
    } words[] = {
        {"", true}, {"application/json", true}, {"127.0.0.1:8080", true}, {"a b", true},
        {" a", false}, {"a\t", false}, {"a\r\n", false}, {"Host", false}, {"pbx.EXAMPLE", false},
        {"caf\xc3\xa9", false}, {"\x7f", true},
    };
    for (const auto& w : words) {
        str text(w.text);
        EXPECT_EQ(is_trimmed_lower_ascii(text), w.plain) << w.text;
        if (w.plain) { EXPECT_EQ(t(text.trim(str(" \t\r\n")).to_lower()), w.text); }
    }
    // Parameters are cut off at the semicolon, with or without a blank behind it. Lowering reaches
    // beyond ASCII here: the bytes C3 84 are a capital A with two dots, and C3 A4 the small one.
    const std::pair<const char*, const char*> types[] = {
        {"application/json", "application/json"},
        {"Application/JSON; charset=utf-8", "application/json"},
        {"text/plain;charset=x", "text/plain"},
        {" text/plain ", "text/plain"},
        {"TEXT/\xc3\x84", "text/\xc3\xa4"},
        {"", ""},
    };
    for (const auto& [type, media] : types) {
        request_view v = request_view_of(str("POST /rest/x HTTP/1.1\r\nContent-Type: ") + type + "\r\n\r\n");
        EXPECT_EQ(t(v.media_type), media) << type;
    }
}

// The request view's head and body are those of the framing functions, with
// leading blank lines, bare line feeds, a body and no blank line at all.
TEST(request_view, head_and_body_as_framed) {
    // The expected parts are taken from the framing functions and not written out, so the view has
    // to agree with them even on a stray carriage return in the blank line, as in the fifth
    // request.
    const char* requests[] = {
        "POST /rest/x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nbody",
        "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET / HTTP/1.1\nHost: a\n\nrest",
        "GET / HTTP/1.1\r\nHost: a\r\n",
        "GET / HTTP/1.1\r\n\r\r\nx",
        "",
    };
    for (const char* r : requests) {
        str request(r);
        request_view v = request_view_of(request);
        EXPECT_EQ(t(v.head), t(message_header_part(request))) << r;
        EXPECT_EQ(t(v.body), t(message_body_after_blank_line(request))) << r;
    }
}

TEST(web_files, path_is_safe) {
    // The leading blank of the last name is cut before the first character is judged. A slash,
    // backslash or dot in that place refuses the name, as do a drive letter and two dots anywhere.
    const std::pair<const char*, bool> rows[] = {
        {"welcome.htm", true},   {"css/pbx.css", true}, {"", false},         {"  ", false},
        {"/etc/passwd", false},  {"\\x", false},        {".hidden", false},  {"a/../b", false},
        {"c:/x", false},         {"a/b..c", false},     {" img/a.png", true},
    };
    for (auto& [name, safe] : rows) EXPECT_EQ(path_is_safe(str(name)), safe) << name;
}

TEST(file_replies, not_modified_compare) {
    struct row {
        const char* file;
        const char* since;
        bool same;
    };
    // The dates are compared word by word over the first five words, so GMT against UTC in sixth
    // place makes no difference. A run of blanks parts words like a single one, and the day 02
    // equals 2. It is a test for equality, not for order: one second later does not match, and an
    // empty date on either side never does.
    const row rows[] = {
        {"Oct,  2 2025 15:47:56 GMT", "Oct,  2 2025 15:47:56 GMT", true},
        {"Oct, 2 2025 15:47:56 GMT", "Oct, 2 2025 15:47:56 GMT +0000", true},   // the sixth word is not compared
        {"Thu, 02 Oct 2025 15:47:56 GMT", "Thu, 02 Oct 2025 15:47:56 UTC", true},
        {"Oct, 2 2025 15:47:56 GMT", "Oct, 2 2025 15:47:57 GMT", false},  // later is not equal
        {"Oct, 2 2025 15:47:56 GMT", "", false},
        {"", "Oct, 2 2025 15:47:56 GMT", false},
        // A date kept from before, with its one-digit (or blank-padded) day,
        // asks for the same time as the two-digit form the file now carries.
        {"Oct, 02 2025 15:47:56 GMT", "Oct, 2 2025 15:47:56 GMT", true},
        {"Oct, 02 2025 15:47:56 GMT", "Oct,  2 2025 15:47:56 GMT", true},
        {"Oct, 02 2025 15:47:56 GMT", "Oct, 02 2025 15:47:56 GMT", true},
        {"Oct, 02 2025 15:47:56 GMT", "Oct, 3 2025 15:47:56 GMT", false},
        {"Thu, 02 Oct 2025 15:47:56 GMT", "Thu, 2 Oct 2025 15:47:56 GMT", true},
        {"Oct, 31 2025 15:47:56 GMT", "Oct, 31 2025 15:47:56 GMT", true},
    };
    for (const row& r : rows) EXPECT_EQ(modified_dates_match(str(r.file), str(r.since)), r.same) << r.since;
    EXPECT_EQ(t(if_modified_since_value(str("GET / HTTP/1.1\r\nIf-Modified-Since: Oct, 2 2025\r\n\r\n"))),
              "Oct, 2 2025");
    EXPECT_EQ(t(if_modified_since_value(str("GET / HTTP/1.1\r\nHost: a\r\n\r\n"))), "");
}

// The built-in files and the tag of the loaded data file are process-wide, so both are emptied
// after a test.
class data_file_test : public ::testing::Test {
protected:
    void SetUp() override { builtin_files().clear(); }
    void TearDown() override {
        builtin_files().clear();
        set_data_file_tag(str());
    }
    // The last entry has no content. It must survive packing and loading as a file of length 0.
    const std::vector<std::pair<str, str>> files{
        {str("welcome.htm"), str("<html>sign in</html>")},
        {str("css/pbx.css"), str("body{}")},
        {str("empty.txt"), str()},
    };
};

TEST_F(data_file_test, both_forms_load_every_entry) {
    for (str data : {data_file_pack(files), data_file_pack_plain(files)}) {
        // Emptied between the two forms, or the second could pass on the entries that the first
        // had loaded.
        builtin_files().clear();
        ASSERT_TRUE(load_data_file_bytes(data, false));
        // The number is checked before the names are read: indexing adds a name that is missing,
        // and a lost empty.txt would then look equal to its empty content.
        ASSERT_EQ(builtin_files().size(), files.size());
        for (auto& [name, content] : files) EXPECT_EQ(t(builtin_files()[name]), t(content)) << t(name);
        EXPECT_EQ(data_file_tag().length(), 8);
    }
    // The two forms are told apart by their first four bytes.
    EXPECT_TRUE(data_file_pack(files).starts_with("QXD2"));
    EXPECT_TRUE(data_file_pack_plain(files).starts_with("QXDT"));
}

TEST_F(data_file_test, a_broken_file_changes_nothing) {
    ASSERT_TRUE(load_data_file_bytes(data_file_pack(files), false));
    str tag = data_file_tag();
    // The broken files are made from packs that hold another text for welcome.htm. If one of them
    // were applied in part before the refusal, "other" would show up below.
    str deflated = data_file_pack({{str("welcome.htm"), str("other")}});
    str plain = data_file_pack_plain({{str("welcome.htm"), str("other")}});
    str corrupt = deflated;
    // Changes a byte behind the four of the magic, so the file is recognised and must be refused
    // for what follows. An exclusive or with a value that is not zero alters any byte.
    corrupt.writable_data()[6] ^= 0x55;
    std::vector<str> broken = {
        str(),
        str("QXD"),
        str("XXXX") + plain.substr(4),
        deflated.left(deflated.length() - 3),   // truncated deflated data
        plain.left(plain.length() - 2),         // truncated last entry
        corrupt,
    };
    for (const str& b : broken) {
        EXPECT_FALSE(load_data_file_bytes(b, false)) << b.length();
        EXPECT_EQ(t(builtin_files()[str("welcome.htm")]), "<html>sign in</html>");
        EXPECT_EQ(t(data_file_tag()), t(tag));
    }
}

// The file is looked for in the working directory (the root directory) and
// named there in full; a missing one or one of another magic is refused.
TEST_F(data_file_test, the_file_of_the_working_directory_is_named_in_full) {
    // Nothing has put a data file into this directory yet, so the first load meets a missing file.
    scoped_work_dir work("quilm_data_file_test");
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_general, str("1"));
    log_clear();
    // The same line of an earlier test would only be counted as repeated.
    log_buffer_global().last_text = str();
    log_buffer_global().repeat_count = 0;
    EXPECT_EQ(t(data_file_path()), work.path + "/quilmd.dat");
    EXPECT_FALSE(load_data_file(false));
    EXPECT_TRUE(test_log::logged("Could not read dictionary"));
    // A failed load leaves the files marked as missing. The mark goes once the good file further
    // down has been read.
    EXPECT_TRUE(web_files_missing());
    write_file(str("XXXX"), str("quilmd.dat"));
    EXPECT_FALSE(load_data_file(false));
    write_file(data_file_pack(files), str("quilmd.dat"));
    EXPECT_TRUE(load_data_file(false));
    EXPECT_FALSE(web_files_missing());
}

TEST_F(data_file_test, entries_beyond_the_limits_are_refused) {
    // A name may have 255 characters. With one more the whole pack comes back empty; the entry is
    // not cut or left out on its own.
    EXPECT_TRUE(data_file_pack({{str(std::string(256, 'n').c_str()), str("x")}}).empty());
    EXPECT_FALSE(data_file_pack({{str(std::string(255, 'n').c_str()), str("x")}}).empty());
}

}  // namespace

}  // namespace web_text_test
