#include "util/tar.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/common/work_dir.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tar_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// One entry as the system writes it: header, bytes, padding.
str entry(const str& name, const str& content, int64_t mtime = 1700000000) {
    str out = tar_header(name, uint64_t(content.length()), mtime);
    out += content;
    int pad = (tar_block_size - content.length() % tar_block_size) % tar_block_size;
    out += str('\0', pad);
    return out;
}

str block_with(const std::string& name, char type, const std::string& size_field) {
    str b('\0', tar_block_size);
    b.put_at(t(name), 0);
    b.put_at(t(size_field), tar_size_offset);
    b.set_at(tar_type_offset, static_cast<unsigned char>(type));
    return b;
}

bool logged(const std::string& line) {
    for (const log_record& r : log_buffer_global().records)
        if (s(r.text) == line) return true;
    return false;
}

class tar_test : public ::testing::Test {
protected:
    void SetUp() override {
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        log_clear();
    }
};

TEST_F(tar_test, header_fields) {
    str h = tar_header(str("users/17.xml"), 100, 0);
    ASSERT_EQ(h.length(), tar_block_size);
    EXPECT_EQ(s(h.substr(0, 12)), "users/17.xml");
    EXPECT_EQ(s(h.substr(100, 8)), std::string("0100644\0", 8));
    EXPECT_EQ(s(h.substr(108, 8)), std::string("0000764\0", 8));
    EXPECT_EQ(s(h.substr(116, 8)), std::string("0000144\0", 8));
    EXPECT_EQ(s(h.substr(124, 12)), std::string("00000000144\0", 12));
    EXPECT_EQ(s(h.substr(136, 12)), std::string("00000000000\0", 12));
    EXPECT_EQ(h.at(155), ' ');
    EXPECT_EQ(h.at(154), 0);
    EXPECT_EQ(h.at(156), '0');
    // The checksum is the byte sum with its own field read as eight blanks.
    unsigned sum = 0;
    for (int i = 0; i < tar_block_size; i++) sum += (i >= 148 && i < 156) ? ' ' : unsigned(h.at(i));
    EXPECT_EQ(tar_octal_value(h.substr(148, 6)), int64_t(sum));
}

TEST_F(tar_test, octal_texts_and_values) {
    EXPECT_EQ(s(tar_octal(100, 11)), "00000000144");
    EXPECT_EQ(s(tar_octal(500, 7)), "0000764");
    EXPECT_EQ(s(tar_octal(8, 1)), "0");   // only the lowest digits
    struct {
        std::string field;
        int64_t value;
    } cases[] = {
        {"     1234 ", 01234},
        {"00000000144", 0144},
        {"", 0},
        {std::string("0000\0" "0000144", 11), -1},   // a NUL among the digits
        {"0000000009", -1},
        {"1234x", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(tar_octal_value(t(c.field)), c.value) << c.field;
}

TEST_F(tar_test, entry_names) {
    std::string n98(98, 'a'), n99(99, 'a');
    struct {
        std::string block;
        std::string name;
    } cases[] = {
        {s(block_with("users/1.xml", '0', "00000000001")), "users/1.xml"},
        {s(block_with(n98, '0', "00000000001")), n98},
        {s(block_with(n99, '0', "00000000001")), ""},      // no NUL within 99 bytes
        {s(block_with("a b", '0', "00000000001")), ""},    // a blank
        {s(block_with("a\x80" "b", '0', "00000000001")), ""},
        {std::string(512, '\0'), ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(tar_entry_name(t(c.block))), c.name) << c.name;
}

TEST_F(tar_test, block_counts_of_entries) {
    EXPECT_EQ(entry(str("a"), str()).length(), 512);
    EXPECT_EQ(entry(str("a"), str('x', 512)).length(), 1024);
    EXPECT_EQ(entry(str("a"), str('x', 513)).length(), 1536);
}

TEST_F(tar_test, reads_entries_skipping_zero_blocks) {
    str archive = entry(str("a.xml"), str("one"));
    archive += str('\0', 1024);
    archive += entry(str("b/c.xml"), str('z', 700));
    archive += entry(str("a.xml"), str("again"));
    archive += entry(str("empty"), str());
    archive += str('\0', 1024);
    std::map<str, str> m;
    EXPECT_EQ(tar_read_entries(archive, m), tar_read::whole);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(s(m[str("a.xml")]), "again");
    EXPECT_EQ(m[str("b/c.xml")].length(), 700);
    EXPECT_TRUE(m[str("empty")].empty());
    EXPECT_TRUE(log_buffer_global().records.empty());
}

TEST_F(tar_test, stops_at_what_it_cannot_read) {
    struct {
        const char* what;
        str tail;
        const char* line;
    } cases[] = {
        // The same line twice in a row is folded into a repeat count: the
        // cases alternate their lines.
        {"directory", block_with("dir/", '5', "00000000000"), "Configuration: Cannot read tar file dir/"},
        {"size not octal", block_with("x", '0', "0000000009 "), "Configuration: This is not a tar file"},
        {"symbolic link", block_with("link", '2', "00000000000"), "Configuration: Cannot read tar file link"},
        {"random block", str('\x7f', 512), "Configuration: This is not a tar file"},
    };
    for (const auto& c : cases) {
        log_clear();
        str archive = entry(str("first"), str("kept"));
        archive += c.tail;
        archive += entry(str("after"), str("never"));
        std::map<str, str> m;
        tar_read_entries(archive, m);
        EXPECT_EQ(m.size(), 1u) << c.what;
        EXPECT_EQ(s(m[str("first")]), "kept") << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
    }
}

TEST_F(tar_test, truncated_content_is_what_remains) {
    str archive = entry(str("cut"), str('q', 1000)).left(512 + 300);
    std::map<str, str> m;
    tar_read_entries(archive, m);
    EXPECT_EQ(m[str("cut")].length(), 300);
    int offset = 0;
    tar_entry e;
    ASSERT_EQ(tar_next_entry(archive, offset, e), tar_step::entry);
    EXPECT_TRUE(e.truncated);
    EXPECT_EQ(e.size, 1000);
    // Nothing follows the cut: no end blocks either.
    EXPECT_EQ(tar_next_entry(archive, offset, e), tar_step::no_end);
}

// Only the two zero blocks after the last entry show that nothing was cut
// off: an archive that stops after an entry, in its padding or in its end
// blocks reads like a whole one up to there.
TEST_F(tar_test, the_end_blocks_tell_a_whole_archive_from_a_cut_one) {
    const str a = entry(str("a.xml"), str("one"));
    const str b = entry(str("b.xml"), str('z', 700));   // 512 + 700 + 324 padding
    const str end = tar_end_blocks();
    ASSERT_EQ(end.length(), 1024);
    ASSERT_EQ(s(end), std::string(1024, '\0'));
    struct {
        const char* what;
        str archive;
        tar_step last_step;   // what tar_next_entry answers after the entries
        tar_read read;
        int entries;          // read by tar_read_entries
    } cases[] = {
        {"whole", a + b + end, tar_step::end, tar_read::whole, 2},
        {"GNU tar's record filled with zeros", a + b + end + str('\0', 8192), tar_step::end, tar_read::whole, 2},
        {"zero bytes that are no whole blocks", a + b + str('\0', 1100), tar_step::end, tar_read::whole, 2},
        {"only the end blocks", end, tar_step::end, tar_read::whole, 0},
        {"no end blocks", a + b, tar_step::no_end, tar_read::no_end, 2},
        {"one end block", a + b + end.left(512), tar_step::no_end, tar_read::no_end, 2},
        {"cut inside the end blocks", a + b + end.left(900), tar_step::no_end, tar_read::no_end, 2},
        {"cut in the padding of an entry", a + b.left(512 + 700 + 100), tar_step::no_end, tar_read::no_end, 2},
        {"cut exactly at a header", a, tar_step::no_end, tar_read::no_end, 1},
        {"zero blocks between entries, none after", a + end + b, tar_step::no_end, tar_read::no_end, 2},
        {"cut inside a header", a + b.left(300), tar_step::cut, tar_read::cut, 1},
        {"cut inside an entry's bytes", a + b.left(512 + 100), tar_step::entry, tar_read::cut, 2},
        {"a short block without a name", a + str('\x7f', 300), tar_step::not_tar, tar_read::not_tar, 1},
        {"nothing", str(), tar_step::no_end, tar_read::no_end, 0},
        {"less than the end blocks of zero bytes", str('\0', 600), tar_step::no_end, tar_read::no_end, 0},
    };
    for (const auto& c : cases) {
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(c.archive, m), c.read) << c.what;
        EXPECT_EQ(int(m.size()), c.entries) << c.what;
        int offset = 0;
        tar_entry e;
        tar_step step;
        int read = 0;
        while ((step = tar_next_entry(c.archive, offset, e)) == tar_step::entry && !e.truncated) read++;
        EXPECT_EQ(step, c.last_step) << c.what;
        if (step == tar_step::cut) {
            EXPECT_EQ(s(e.name), "b.xml") << c.what;
        }
        if (step == tar_step::entry) {
            EXPECT_TRUE(e.truncated) << c.what;
            EXPECT_EQ(s(m[str("b.xml")]), std::string(100, 'z')) << c.what;
        }
        if (step == tar_step::end || step == tar_step::no_end) {
            EXPECT_EQ(offset, c.archive.length()) << c.what;
        }
    }
}

// ---- with GNU tar ----

class tar_gnu_test : public tar_test {
protected:
    std::string tar;
    void SetUp() override {
        tar_test::SetUp();
        ASSERT_TRUE(test_peer::program("tar", "tar", tar));
    }
};

TEST_F(tar_gnu_test, gnu_tar_lists_and_extracts_our_archive) {
    scoped_work_dir dir("quilm_tar_test");
    const std::map<std::string, std::string> files = {
        {"pbx.xml", "<pbx-config/>"},
        {"users/1.xml", std::string(100, 'u')},
        {"users/index.txt", "2"},
        {"recordings/a.wav", std::string(513, '\x01')},
        {"cdr/block512", std::string(512, '\xff')},
    };
    str archive;
    for (const auto& [name, content] : files) archive += entry(t(name), t(content), 1700000000);
    ASSERT_TRUE(write_file(archive, str("ours.tar")));
    std::string out;
    ASSERT_EQ(test_shell::run(tar + " -tvf ours.tar", out), 0) << out;
    for (const auto& [name, content] : files) {
        EXPECT_NE(out.find(" " + std::to_string(content.size()) + " "), std::string::npos) << name << out;
        EXPECT_NE(out.find(name), std::string::npos) << out;
    }
    EXPECT_NE(out.find("2023-11-14"), std::string::npos) << out;   // 1700000000
    ASSERT_EQ(test_shell::run("mkdir x && " + tar + " -C x -xf ours.tar", out), 0) << out;
    for (const auto& [name, content] : files) EXPECT_EQ(s(load_file(t("x/" + name))), content) << name;
}

TEST_F(tar_gnu_test, reads_gnu_tar_archives_of_a_file_list) {
    scoped_work_dir dir("quilm_tar_test");
    const std::map<std::string, std::string> files = {
        {"pbx.xml", "<pbx-config><a>1</a></pbx-config>"},
        {"users/3.xml", std::string(2000, 'z')},
        {"users/4.xml", std::string(512, 'y')},
        {"extensions/5.xml", "x"},
    };
    std::string list;
    for (const auto& [name, content] : files) {
        ASSERT_TRUE(write_file(t(content), t(name)));
        list += " " + name;
    }
    for (const char* format : {"", "--format=v7 ", "--format=ustar "}) {
        std::string out;
        ASSERT_EQ(test_shell::run(tar + " " + format + "-cf gnu.tar" + list, out), 0) << out;
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(load_file(str("gnu.tar")), m), tar_read::whole) << format;
        ASSERT_EQ(m.size(), files.size()) << format;
        for (const auto& [name, content] : files) EXPECT_EQ(s(m[t(name)]), content) << format << name;
    }
}

}  // namespace

}  // namespace tar_test
