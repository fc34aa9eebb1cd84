#include "util/tar.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/common/tar_blocks.h"
#include "tests/common/work_dir.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <unistd.h>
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

using tar_blocks::checksum_offset;
using tar_blocks::extended;
using tar_blocks::long_name_record;
using tar_blocks::record;
using tar_blocks::sealed;

str block_with(const std::string& name, char type, const std::string& size_field) {
    str b('\0', tar_block_size);
    b.put_at(t(name), 0);
    b.put_at(t(size_field), tar_size_offset);
    b.set_at(tar_type_offset, static_cast<unsigned char>(type));
    return sealed(b);
}

// Names of the writers' own files.
const std::string name_100 = "users/" + std::string(94, 'u');
const std::string name_115 = "recordings/" + std::string(74, 't') + "/201/20270103-180706-o-201.wav";
// Longer than any prefix and name of the POSIX layout: records only.
const std::string name_longest = "recordings/" + std::string(4 * 201, 'd').replace(200, 1, "/").replace(401, 1, "/")
                                                     .replace(602, 1, "/").replace(803, 1, "/") +
                                 std::string(tar_name_longest - 11 - 4 * 201 - 4, 'f') + ".wav";

// An entry of the POSIX layout, its name split into the prefix field and
// the name field.
str posix_entry(const std::string& prefix, const std::string& name, const std::string& content) {
    str h = tar_header(t(name), uint64_t(content.size()), 0);
    h.put_at(str("ustar\0" "00", 8), 257);
    h.put_at(t(prefix), 345);
    return sealed(h) + t(content) + str('\0', tar_padding(uint64_t(content.size())));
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
    EXPECT_EQ(tar_read_entries(archive, m), tar_step::end);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(s(m[str("a.xml")]), "again");
    EXPECT_EQ(m[str("b/c.xml")].length(), 700);
    EXPECT_TRUE(m[str("empty")].empty());
    EXPECT_TRUE(log_buffer_global().records.empty());
}

// The reader stops at what it cannot take and says why; the caller, which
// knows what the archive is for, writes the line.
TEST_F(tar_test, stops_at_what_it_cannot_read) {
    str unsealed = block_with("x", '0', "00000000001");
    unsealed.put_at(str("0000000\0"), checksum_offset);
    str not_octal = block_with("x", '0', "00000000001");
    not_octal.set_at(checksum_offset + 2, 'x');
    struct {
        const char* what;
        str tail;
        tar_step read;
    } cases[] = {
        {"directory", block_with("dir/", '5', "00000000000"), tar_step::not_file},
        {"size not octal", block_with("x", '0', "0000000009 "), tar_step::bad_size},
        {"symbolic link", block_with("link", '2', "00000000000"), tar_step::not_file},
        {"contiguous file", block_with("c.xml", '7', "00000000001"), tar_step::not_file},
        {"sparse file", block_with("s.xml", 'S', "00000000001"), tar_step::not_file},
        {"random block", str('\x7f', 512), tar_step::not_tar},
        {"checksum field not octal", not_octal, tar_step::not_tar},
        {"checksum that is not the sum", unsealed, tar_step::bad_checksum},
        {"a blank in the name", block_with("a b.xml", '0', "00000000001"), tar_step::bad_name},
        {"no name", block_with("", '0', "00000000001"), tar_step::bad_name},
        {"GNU's long link name before a link",
         long_name_record(std::string(200, 't') + '\0', 'K') + block_with("link", '2', "00000000000"), tar_step::not_file},
    };
    for (const auto& c : cases) {
        log_clear();
        str archive = entry(str("first"), str("kept"));
        archive += c.tail;
        archive += entry(str("after"), str("never"));
        archive += tar_end_blocks();
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(archive, m), c.read) << c.what;
        EXPECT_EQ(m.size(), 1u) << c.what;
        EXPECT_EQ(s(m[str("first")]), "kept") << c.what;
        EXPECT_TRUE(log_buffer_global().records.empty()) << c.what;
    }
}

// A header changed in any byte no longer matches its checksum: the archive is
// refused as damaged, not read with a changed name, size or type. GNU tar
// refuses such a header the same way.
TEST_F(tar_test, a_header_changed_in_one_byte_is_refused) {
    const str first = entry(str("extensions/1.xml"), str("one"));
    const str second = entry(str("extensions/2.xml"), str('z', 700));
    const str whole = first + second + entry(str("extensions/3.xml"), str("three")) + tar_end_blocks();
    std::map<str, str> m;
    ASSERT_EQ(tar_read_entries(whole, m), tar_step::end);
    ASSERT_EQ(m.size(), 3u);
    struct {
        const char* what;
        int header;   // offset of the changed header
        int at;       // the byte changed within it
        char to;
    } cases[] = {
        {"a byte of the name", first.length(), 11, '7'},   // extensions/7.xml
        {"the name's end", first.length(), 16, 'x'},
        {"a byte of the size", first.length(), tar_size_offset + 8, '0'},
        {"the type", first.length(), tar_type_offset, '5'},
        {"the mode", first.length(), 103, '7'},
        {"the modification time", first.length(), 140, '1'},
        {"the checksum field", first.length(), checksum_offset + 3, '1'},
        {"the first header's name", 0, 0, 'f'},
        {"the first header's size", 0, tar_size_offset + 10, '4'},
        {"a byte past the fields", first.length(), 400, 'q'},
    };
    for (const auto& c : cases) {
        str damaged = whole;
        ASSERT_NE(damaged.at(c.header + c.at), static_cast<unsigned char>(c.to)) << c.what;
        damaged.set_at(c.header + c.at, static_cast<unsigned char>(c.to));
        std::map<str, str> read;
        EXPECT_EQ(tar_read_entries(damaged, read), tar_step::bad_checksum) << c.what;
        EXPECT_EQ(int(read.size()), c.header == 0 ? 0 : 1) << c.what;
        int offset = c.header;
        tar_entry e;
        EXPECT_EQ(tar_next_entry(damaged, offset, e), tar_step::bad_checksum) << c.what;
    }
}

TEST_F(tar_test, checksum_fields_as_writers_fill_them) {
    str header = entry(str("users/1.xml"), str()).left(tar_block_size);
    unsigned sum = 0, high_sum = 0;
    int signed_high_sum = 0;
    str high = header;
    // Bytes above 127 (an owner's name in Latin-1) sum differently when
    // the writer's char is signed.
    high.put_at(str("J\xe9r\xf4me"), 265);
    for (int i = 0; i < tar_block_size; i++) {
        bool field = i >= checksum_offset && i < checksum_offset + 8;
        sum += field ? ' ' : unsigned(header.at(i));
        high_sum += field ? ' ' : unsigned(high.at(i));
        signed_high_sum += field ? ' ' : int(static_cast<signed char>(high.at(i)));
    }
    // The forms below end in "%c" for a NUL, or fill all eight bytes.
    auto octal = [](unsigned v, const char* form) {
        char b[16];
        snprintf(b, sizeof b, form, v, 0);
        return std::string(b, 8);
    };
    struct {
        const char* what;
        str block;
        std::string field;
        tar_step step;
    } cases[] = {
        {"six digits, NUL, blank", header, octal(sum, "%06o%c "), tar_step::entry},
        {"seven digits, NUL", header, octal(sum, "%07o%c"), tar_step::entry},
        {"leading blanks", header, octal(sum, "%6o%c "), tar_step::entry},
        {"eight digits", header, octal(sum, "%08o"), tar_step::entry},
        {"the unsigned sum with high bytes", high, octal(high_sum, "%06o%c "), tar_step::entry},
        {"the signed sum with high bytes", high, octal(unsigned(signed_high_sum), "%06o%c "), tar_step::entry},
        {"one more than the sum", header, octal(sum + 1, "%06o%c "), tar_step::bad_checksum},
        {"the sum without the field as blanks", header, octal(sum - 8 * ' ', "%06o%c "), tar_step::bad_checksum},
        {"a digit 8", header, std::string("000008\0 ", 8), tar_step::not_tar},
        {"a letter after the digits", header, octal(sum, "%06o%c ").substr(0, 6) + "x ", tar_step::not_tar},
        {"blanks only", header, "        ", tar_step::not_tar},
    };
    ASSERT_NE(high_sum, unsigned(signed_high_sum));
    for (const auto& c : cases) {
        str block = c.block;
        ASSERT_EQ(c.field.size(), 8u) << c.what;
        block.put_at(t(c.field), checksum_offset);
        str archive = block + tar_end_blocks();
        int offset = 0;
        tar_entry e;
        EXPECT_EQ(tar_next_entry(archive, offset, e), c.step) << c.what;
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
    scoped_work_dir dir;   // the file each archive is read from
    struct {
        const char* what;
        str archive;
        tar_step last_step;   // what tar_next_entry answers after the entries
        tar_step read;
        int entries;          // read by tar_read_entries
    } cases[] = {
        {"whole", a + b + end, tar_step::end, tar_step::end, 2},
        {"GNU tar's record filled with zeros", a + b + end + str('\0', 8192), tar_step::end, tar_step::end, 2},
        {"zero bytes that are no whole blocks", a + b + str('\0', 1100), tar_step::end, tar_step::end, 2},
        {"only the end blocks", end, tar_step::end, tar_step::end, 0},
        {"no end blocks", a + b, tar_step::no_end, tar_step::no_end, 2},
        {"one end block", a + b + end.left(512), tar_step::no_end, tar_step::no_end, 2},
        {"cut inside the end blocks", a + b + end.left(900), tar_step::no_end, tar_step::no_end, 2},
        {"cut in the padding of an entry", a + b.left(512 + 700 + 100), tar_step::no_end, tar_step::no_end, 2},
        {"cut exactly at a header", a, tar_step::no_end, tar_step::no_end, 1},
        {"zero blocks between entries, none after", a + end + b, tar_step::no_end, tar_step::no_end, 2},
        {"cut inside a header", a + b.left(300), tar_step::cut, tar_step::cut, 1},
        {"cut inside an entry's bytes", a + b.left(512 + 100), tar_step::entry, tar_step::cut, 2},
        {"a short block without a name", a + str('\x7f', 300), tar_step::not_tar, tar_step::not_tar, 1},
        {"nothing", str(), tar_step::no_end, tar_step::no_end, 0},
        {"less than the end blocks of zero bytes", str('\0', 600), tar_step::no_end, tar_step::no_end, 0},
        // GNU tar and bsdtar stop at the end blocks and take such a file; what
        // follows them here is read, and bytes that are no entry refuse it.
        {"bytes after the end blocks", a + b + end + str('\x7f', 512), tar_step::not_tar, tar_step::not_tar, 2},
        {"a second archive after the end blocks", a + end + b + end, tar_step::end, tar_step::end, 2},
    };
    for (const auto& c : cases) {
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(c.archive, m), c.read) << c.what;
        EXPECT_EQ(int(m.size()), c.entries) << c.what;
        // The same archive read where it lies in a file, a block at a time:
        // the same answer and the same entries at their places.
        ASSERT_TRUE(write_file(c.archive, str("source.tar")));
        int fd = open("source.tar", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::map<str, tar_place> places;
        tar_source source(fd, c.archive.length());
        EXPECT_EQ(tar_read_places(source, places), c.read) << c.what;
        EXPECT_FALSE(source.read_failed()) << c.what;
        EXPECT_EQ(places.size(), m.size()) << c.what;
        for (const auto& [name, place] : places)
            EXPECT_EQ(s(c.archive.substr(int(place.content_offset), int(place.size))), s(m[name])) << c.what;
        close(fd);
        // A file that cannot be read: whatever step the reader stops at, the
        // source says a read failed.
        int unreadable = open("source.tar", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(unreadable, 0);
        tar_source failing(unreadable, c.archive.length());
        places.clear();
        tar_read_places(failing, places);
        EXPECT_EQ(failing.read_failed(), c.archive.length() > 0) << c.what;
        close(unreadable);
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

// The POSIX layout: an extended header gives the next entry its name and
// size; a global one holds defaults no entry here needs. Every rule the
// callers apply to a name sees the record's name.
TEST_F(tar_test, extended_headers_of_the_posix_layout) {
    const str plain = entry(str("short-name"), str("abc"));
    str size_record = tar_header(str("f.xml"), 0, 0) + t("abc") + str('\0', tar_padding(3));
    std::string n98(98, 'n'), n99(99, 'n'), longest(tar_name_longest, 'n'), too_long(tar_name_longest + 1, 'n');
    str ustar = posix_entry("extensions", "1.xml", "one");
    str sparse_old = block_with("s.xml", 'S', "00000000000");
    struct {
        const char* what;
        str archive;
        tar_step read;
        std::string name;   // of the one entry read, when it is read
        std::string content;
    } cases[] = {
        {"a path record", extended(record("path", "extensions/2.xml")) + plain, tar_step::end, "extensions/2.xml",
         "abc"},
        {"a path record with other records", extended(record("mtime", "1700000000.5") + record("path", "users/9.xml") +
                                                      record("atime", "1700000000.25") + record("uid", "0")) + plain,
         tar_step::end, "users/9.xml", "abc"},
        {"a path that climbs out", extended(record("path", "extensions/../../evil.xml")) + plain, tar_step::end,
         "extensions/../../evil.xml", "abc"},
        {"an absolute path", extended(record("path", "/etc/passwd")) + plain, tar_step::end, "/etc/passwd", "abc"},
        {"a path of 98 bytes", extended(record("path", n98)) + plain, tar_step::end, n98, "abc"},
        {"an empty path record", extended(record("path", "")) + plain, tar_step::end, "short-name", "abc"},
        {"a size record", extended(record("size", "3")) + size_record, tar_step::end, "f.xml", "abc"},
        {"a global header first", extended(record("comment", "made by hand"), 'g') + plain, tar_step::end,
         "short-name", "abc"},
        {"a global header, then an extended one", extended(record("comment", "x"), 'g') +
                                                      extended(record("path", "a/b.xml")) + plain,
         tar_step::end, "a/b.xml", "abc"},
        {"records padded with NUL bytes", extended(record("path", "a/c.xml") + std::string(20, '\0')) + plain,
         tar_step::end, "a/c.xml", "abc"},
        {"a POSIX prefix", ustar, tar_step::end, "extensions/1.xml", "one"},
        {"a path of 99 bytes", extended(record("path", n99)) + plain, tar_step::end, n99, "abc"},
        {"the longest path", extended(record("path", longest)) + plain, tar_step::end, longest, "abc"},
        {"a path one byte longer", extended(record("path", too_long)) + plain, tar_step::bad_name, "", ""},
        {"a path with a blank", extended(record("path", "a b.xml")) + plain, tar_step::bad_name, "", ""},
        {"a path with a newline", extended(record("path", "a\nb.xml")) + plain, tar_step::bad_name, "", ""},
        {"a sparse file", extended(record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0")) + plain,
         tar_step::not_file, "", ""},
        {"GNU's old sparse type", sparse_old, tar_step::not_file, "", ""},
        {"a length one too long", extended("21 path=users/9.xml\n") + plain, tar_step::bad_extended, "", ""},
        {"a length one too short", extended("19 path=users/9.xml\n") + plain, tar_step::bad_extended, "", ""},
        {"a length past the content", extended("99 path=users/9.xml\n") + plain, tar_step::bad_extended, "", ""},
        {"no newline", extended("20 path=users/9.xmlx") + plain, tar_step::bad_extended, "", ""},
        {"no blank after the length", extended("20_path=users/9.xml\n") + plain, tar_step::bad_extended, "", ""},
        {"no length", extended(" path=users/9.xml\n") + plain, tar_step::bad_extended, "", ""},
        {"no equals sign", extended("19 pathusers/9.xml\n") + plain, tar_step::bad_extended, "", ""},
        {"an empty key", extended(record("", "users/9.xml")) + plain, tar_step::bad_extended, "", ""},
        {"a size that is not a number", extended(record("size", "12a")) + plain, tar_step::bad_extended, "", ""},
        {"a size of 19 digits", extended(record("size", std::string(19, '1'))) + plain, tar_step::bad_extended, "", ""},
        {"a record after NUL bytes", extended(std::string(3, '\0') + record("path", "a/c.xml")) + plain,
         tar_step::bad_extended, "", ""},
        {"a zero block after the extended header", extended(record("path", "a/c.xml")) + str('\0', 512) + plain,
         tar_step::bad_extended, "", ""},
        {"two extended headers in a row",
         extended(record("path", "a/c.xml")) + extended(record("path", "a/d.xml")) + plain, tar_step::bad_extended, "",
         ""},
        {"a global header after an extended one", extended(record("path", "a/c.xml")) + extended("", 'g') + plain,
         tar_step::bad_extended, "", ""},
    };
    for (const auto& c : cases) {
        str archive = c.archive + tar_end_blocks();
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(archive, m), c.read) << c.what;
        if (c.read == tar_step::end) {
            ASSERT_EQ(m.size(), 1u) << c.what;
            EXPECT_EQ(s(m.begin()->first), c.name) << c.what;
            EXPECT_EQ(s(m.begin()->second), c.content) << c.what;
        } else {
            EXPECT_TRUE(m.empty()) << c.what;
        }
    }
}

// An extended header is part of the entry's header: cut after or inside it,
// the archive is cut in that header.
TEST_F(tar_test, an_archive_cut_in_an_extended_header) {
    const str x = extended(record("path", "users/9.xml"));
    const str plain = entry(str("short-name"), str("abc"));
    struct {
        const char* what;
        str archive;
        std::string name;
    } cases[] = {
        {"after the extended header", entry(str("a.xml"), str("1")) + x, "users/9.xml"},
        {"inside the entry's header", x + plain.left(100), "users/9.xml"},
        {"inside the records", x.left(512 + 10), "././@PaxHeader"},
    };
    for (const auto& c : cases) {
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(c.archive, m), tar_step::cut) << c.what;
        int offset = 0;
        tar_entry e;
        tar_step step;
        while ((step = tar_next_entry(c.archive, offset, e)) == tar_step::entry) {
        }
        EXPECT_EQ(step, tar_step::cut) << c.what;
        EXPECT_EQ(s(e.name), c.name) << c.what;
        EXPECT_LE(offset, c.archive.length()) << c.what;
    }
}

// A name longer than a header's field reaches the reader in three forms:
// GNU's long name record before the header, an extended header's path record
// and the POSIX layout's prefix; a name of exactly the field's 100 bytes
// fills it without a NUL. Every rule for a name holds for the whole name, and
// a name refused comes with its fault.
TEST_F(tar_test, long_names_in_every_layout) {
    const std::string& n115 = name_115;
    ASSERT_EQ(n115.size(), 115u);
    const std::string& n100 = name_100;
    const std::string longest = "d/" + std::string(tar_name_longest - 2, 'n'), too_long = longest + "x";
    const str plain = entry(str("short-name"), str("abc"));
    // GNU tar's header after the record holds the name's first 100 bytes.
    auto gnu = [](const std::string& name) {
        return long_name_record(name + '\0') + entry(t(name.substr(0, 100)), str("abc"));
    };
    auto posix = [](const std::string& prefix, const std::string& name) { return posix_entry(prefix, name, "abc"); };
    const std::string blank_fault = "holds a blank, a control byte below 32 or a byte above 127";
    struct {
        const char* what;
        str archive;
        tar_step read;
        std::string name;    // of the entry read, or the fault of the name refused
    } cases[] = {
        {"GNU's long name", gnu(n115), tar_step::end, n115},
        {"GNU's long name, the longest", gnu(longest), tar_step::end, longest},
        {"GNU's long name without its NUL", long_name_record(n115) + plain, tar_step::end, n115},
        {"GNU's long name of 100 bytes", gnu(n100), tar_step::end, n100},
        {"a long link name, then a long name", long_name_record("target\0", 'K') + gnu(n115), tar_step::end, n115},
        {"an extended header's path counts before GNU's",
         long_name_record(n115 + '\0') + extended(record("path", "users/2.xml")) + plain, tar_step::end, "users/2.xml"},
        {"a POSIX prefix", posix(n115.substr(0, 89), n115.substr(90)), tar_step::end, n115},
        {"a name that fills the field", posix("", n100), tar_step::end, n100},
        {"a name that fills the field, after a prefix", posix("recordings", n100), tar_step::end, "recordings/" + n100},
        {"GNU's long name one byte longer than the longest", gnu(too_long), tar_step::bad_name,
         "is 1025 bytes long, more than the 1024 bytes a name in an archive may have"},
        {"GNU's long name with a blank", long_name_record("users/a b.xml") + plain, tar_step::bad_name, blank_fault},
        {"a POSIX prefix with a blank", posix("rec ordings", "a.wav"), tar_step::bad_name, blank_fault},
        {"an empty GNU long name", long_name_record(std::string(1, '\0')) + plain, tar_step::bad_long_name, ""},
        {"bytes after the NUL of a long name", long_name_record(n115 + '\0' + "x") + plain, tar_step::bad_long_name, ""},
        {"two long names in a row", long_name_record("a/b.xml\0") + long_name_record("a/c.xml\0") + plain,
         tar_step::bad_long_name, ""},
        {"a zero block after a long name", long_name_record(n115 + '\0') + str('\0', 512) + plain,
         tar_step::bad_long_name, ""},
        {"a global header after a long name", long_name_record(n115 + '\0') + extended("", 'g') + plain,
         tar_step::bad_long_name, ""},
    };
    for (const auto& c : cases) {
        str archive = c.archive + tar_end_blocks();
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(archive, m), c.read) << c.what;
        if (c.read == tar_step::end) {
            ASSERT_EQ(m.size(), 1u) << c.what;
            EXPECT_EQ(s(m.begin()->first), c.name) << c.what;
            EXPECT_EQ(s(m.begin()->second), "abc") << c.what;
            continue;
        }
        EXPECT_TRUE(m.empty()) << c.what;
        int offset = 0;
        tar_entry e;
        EXPECT_EQ(tar_next_entry(archive, offset, e), c.read) << c.what;
        if (c.read == tar_step::bad_name) {
            EXPECT_EQ(s(tar_name_fault(e.name)), c.name) << c.what;
        }
    }
    EXPECT_EQ(s(tar_name_fault(str())), "is empty");
    // Cut after or inside a long name record: the header it names is cut.
    const str record_115 = long_name_record(n115 + '\0');
    struct {
        const char* what;
        str archive;
        std::string name;
    } cuts[] = {
        {"after the record", entry(str("a.xml"), str("1")) + record_115, n115},
        {"inside the header it names", record_115 + plain.left(100), n115},
        {"inside the record", record_115.left(512 + 10), "././@LongLink"},
    };
    for (const auto& c : cuts) {
        int offset = 0;
        tar_entry e;
        tar_step step;
        while ((step = tar_next_entry(c.archive, offset, e)) == tar_step::entry) {
        }
        EXPECT_EQ(step, tar_step::cut) << c.what;
        EXPECT_EQ(s(e.name), c.name) << c.what;
    }
    EXPECT_EQ(s(tar_problem_text(tar_step::bad_long_name, "entry", str("after a.xml"), true)),
              "the long name record after a.xml is malformed, or no entry follows it");
}

// Our writer's long names: a name longer than the field goes before its
// header in an extended header, which our reader, GNU tar, bsdtar and
// python's tarfile read whole.
TEST_F(tar_test, our_writer_keeps_every_name_whole) {
    ASSERT_EQ(int(name_longest.size()), tar_name_longest);
    for (const std::string& name : {std::string("a"), std::string(99, 'b'), name_100, name_100 + "1", name_115,
                                    name_longest}) {
        for (int size : {0, 3, 700}) {
            str header = tar_member_header(t(name), uint64_t(size), 1700000000);
            EXPECT_EQ(header.length(), tar_member_header_size(t(name))) << name.size();
            EXPECT_EQ(header.length() % tar_block_size, 0) << name.size();
            if (name.size() <= 100) {
                EXPECT_EQ(s(header), s(tar_header(t(name), uint64_t(size), 1700000000)));
            }
            str archive = header + str('c', size) + str('\0', tar_padding(uint64_t(size))) + tar_end_blocks();
            std::map<str, str> m;
            EXPECT_EQ(tar_read_entries(archive, m), tar_step::end) << name.size();
            ASSERT_EQ(m.size(), 1u) << name.size();
            EXPECT_EQ(s(m.begin()->first), name) << name.size();
            EXPECT_EQ(m.begin()->second.length(), size) << name.size();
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

// The other writers and readers beside GNU tar: bsdtar and python's tarfile.
class tar_peers_test : public tar_gnu_test {
protected:
    std::string bsdtar;
    void SetUp() override {
        tar_gnu_test::SetUp();
        ASSERT_TRUE(test_peer::program("bsdtar", "libarchive-tools", bsdtar));
        ASSERT_TRUE(test_peer::python3());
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

// A settings file and three table files, one over a block, one of exactly
// one block, one of a byte.
std::map<std::string, std::string> sample_files() {
    return {
        {"pbx.xml", "<pbx-config><a>1</a></pbx-config>"},
        {"users/3.xml", std::string(2000, 'z')},
        {"users/4.xml", std::string(512, 'y')},
        {"extensions/5.xml", "x"},
    };
}

// Writes the files in the working folder; list gets their names for a command line.
bool write_sample_files(const std::map<std::string, std::string>& files, std::string& list) {
    for (const auto& [name, content] : files) {
        if (!write_file(t(content), t(name))) return false;
        list += " " + name;
    }
    return true;
}

TEST_F(tar_gnu_test, reads_gnu_tar_archives_of_a_file_list) {
    scoped_work_dir dir("quilm_tar_test");
    const std::map<std::string, std::string> files = sample_files();
    std::string list;
    ASSERT_TRUE(write_sample_files(files, list));
    for (const char* format : {"", "--format=v7 ", "--format=ustar ", "--format=gnu ", "--format=posix "}) {
        std::string out;
        ASSERT_EQ(test_shell::run(tar + " " + format + "-cf gnu.tar" + list, out), 0) << out;
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(load_file(str("gnu.tar")), m), tar_step::end) << format;
        ASSERT_EQ(m.size(), files.size()) << format;
        for (const auto& [name, content] : files) EXPECT_EQ(s(m[t(name)]), content) << format << name;
    }
}

// python's tarfile writing the named files: "python LAYOUT FILE..."; the
// layout "default" leaves it to tarfile, "gnu" is GNU_FORMAT.
std::string python_writer() {
    return std::string(test_peer::python3_path) +
           " -c 'import sys, tarfile; f = dict(gnu=tarfile.GNU_FORMAT); "
           "t = tarfile.open(\"out.tar\", \"w\", "
           "**({\"format\": f[sys.argv[1]]} if sys.argv[1] in f else {})); "
           "[t.add(n) for n in sys.argv[2:]]; t.close()' ";
}

// What the other common writers make of a file list: bsdtar in its own
// layouts (its default holds an extended header only where a name needs
// one) and python's tarfile in its default, the POSIX layout with extended
// headers for every entry, and in GNU's.
TEST_F(tar_peers_test, reads_what_bsdtar_and_python_write) {
    scoped_work_dir dir("quilm_tar_test");
    const std::map<std::string, std::string> files = sample_files();
    std::string list;
    ASSERT_TRUE(write_sample_files(files, list));
    const std::string python = python_writer();
    const std::string writers[] = {
        bsdtar + " -cf out.tar" + list,
        bsdtar + " --format pax -cf out.tar" + list,
        bsdtar + " --format ustar -cf out.tar" + list,
        bsdtar + " --format gnutar -cf out.tar" + list,
        python + "default" + list,
        python + "gnu" + list,
    };
    for (const std::string& writer : writers) {
        std::string out;
        ASSERT_EQ(test_shell::run(writer, out), 0) << writer << ": " << out;
        str archive = load_file(str("out.tar"));
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(archive, m), tar_step::end) << writer;
        ASSERT_EQ(m.size(), files.size()) << writer;
        for (const auto& [name, content] : files) EXPECT_EQ(s(m[t(name)]), content) << writer << name;
    }
    // Python's default layout has an extended header before every entry.
    std::string out;
    ASSERT_EQ(test_shell::run(python + "default" + list, out), 0) << out;
    str archive = load_file(str("out.tar"));
    ASSERT_GT(archive.length(), tar_block_size);
    EXPECT_EQ(archive.at(tar_type_offset), 'x');
}

// Long names as every layout of GNU tar, bsdtar and python's tarfile writes
// them (GNU's long name records, extended headers, the POSIX prefix), read
// whole; the POSIX layout without extended headers (ustar) holds the names
// that a prefix and a name field can.
TEST_F(tar_peers_test, reads_the_long_names_other_writers_write) {
    scoped_work_dir dir("quilm_tar_test");
    const std::map<std::string, std::string> files = {
        {"pbx.xml", "<pbx-config/>"},
        {name_100, std::string(600, 'h')},
        {name_115, std::string(1500, 'w')},
        {name_longest, "deep"},
    };
    std::string all, splittable;
    for (const auto& [name, content] : files) {
        make_parent_directories(t(name));
        ASSERT_TRUE(write_file(t(content), t(name))) << name.size();
        all += " " + name;
        if (name != name_longest) splittable += " " + name;
    }
    const std::string python = python_writer();
    const struct {
        std::string writer;
        bool every_name;   // else only the names a prefix and a name field hold
    } writers[] = {
        {tar + " --format=gnu -cf out.tar" + all, true},
        {tar + " --format=posix -cf out.tar" + all, true},
        {tar + " --format=ustar -cf out.tar" + splittable, false},
        {bsdtar + " -cf out.tar" + all, true},
        {bsdtar + " --format pax -cf out.tar" + all, true},
        {bsdtar + " --format ustar -cf out.tar" + splittable, false},
        {bsdtar + " --format gnutar -cf out.tar" + all, true},
        {python + "default" + all, true},
        {python + "gnu" + all, true},
    };
    for (const auto& w : writers) {
        std::string out;
        ASSERT_EQ(test_shell::run(w.writer, out), 0) << w.writer << ": " << out;
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(load_file(str("out.tar")), m), tar_step::end) << w.writer;
        EXPECT_EQ(m.size(), files.size() - (w.every_name ? 0 : 1)) << w.writer;
        for (const auto& [name, content] : files) {
            if (!w.every_name && name == name_longest) continue;
            EXPECT_EQ(s(m[t(name)]), content) << w.writer << " " << name.size();
        }
    }
}

// What our writer makes of long names, as GNU tar, bsdtar and python's
// tarfile list and extract it.
TEST_F(tar_peers_test, other_readers_take_our_long_names) {
    scoped_work_dir dir("quilm_tar_test");
    const std::map<std::string, std::string> files = {
        {"users/1.xml", "<row/>"},
        {name_100, std::string(600, 'h')},
        {name_100 + "1", "one more"},
        {name_115, std::string(1500, 'w')},
        {name_longest, "deep"},
    };
    str archive;
    std::string listed;   // in the order written
    for (const auto& [name, content] : files) {
        archive += tar_member_header(t(name), uint64_t(content.size()), 1700000000) + t(content) +
                   str('\0', tar_padding(uint64_t(content.size())));
        listed += name + "\n";
    }
    ASSERT_TRUE(write_file(archive + tar_end_blocks(), str("ours.tar")));
    const std::string python = std::string(test_peer::python3_path) +
                               " -c 'import tarfile; print(\"\\n\".join(tarfile.open(\"ours.tar\").getnames()))'";
    for (const std::string& lister : {tar + " -tf ours.tar", bsdtar + " -tf ours.tar", python}) {
        std::string out;
        ASSERT_EQ(test_shell::run(lister, out), 0) << lister << ": " << out;
        EXPECT_EQ(out, listed) << lister;
    }
    for (const std::string& extractor : {tar + " -C x -xf ours.tar", bsdtar + " -C x -xf ours.tar"}) {
        std::string out;
        ASSERT_EQ(test_shell::run("rm -rf x && mkdir x && " + extractor, out), 0) << extractor << ": " << out;
        for (const auto& [name, content] : files)
            EXPECT_EQ(s(load_file(t("x/" + name))), content) << extractor << " " << name.size();
    }
}

// The import's and the restore's lines word a damaged archive alike.
TEST(tar_problem, words_each_damage) {
    const struct {
        tar_step step;
        const char* import, * restore;
    } cases[] = {
        {tar_step::bad_checksum, "the header after a.xml does not match its checksum",
         "a header of the archive does not match its checksum"},
        {tar_step::bad_size, "the header after a.xml gives a size that is not an octal number",
         "a header of the archive gives a size that is not an octal number"},
        {tar_step::bad_extended, "the extended header after a.xml is malformed, or no entry follows it",
         "an extended header of the archive is malformed, or no member follows it"},
        {tar_step::not_tar, "the block after a.xml is no tar header", "a block of the archive is no tar header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(tar_problem_text(c.step, "entry", str("after a.xml"), true)), c.import);
        EXPECT_EQ(s(tar_problem_text(c.step, "member", str("of the archive"), false)), c.restore);
    }
}

}  // namespace

}  // namespace tar_test
