/*
 * Checks that queued texts, files and generated members come out as one byte stream, and that the
 * stream is a valid tar archive when the chunks are named. The tests push chunks, then drain the
 * buffer at once, into a descriptor or piece by piece, and parse the result back with
 * tar_read_entries. Draining by pieces lets a test alter or remove a file between two calls, which
 * is how the cases of growing, shrinking and vanishing files are produced. Failures show in the
 * global log, so tests that look for a line depend on the log having been cleared beforehand.
 */
#include "net/chunk_buffer.h"
#include "web/tar_writer.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/common/work_dir.h"
#include "util/encoding.h"
#include "util/tar.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace chunk_buffer_test {

namespace {

// Both conversions pass the length along, so zero bytes inside archive data survive; stopping at
// the first zero would cut a tar block short.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Matches the whole text of a record, not a part of it, and looks at all records since the last
// log_clear. A loop that expects the same line again must clear the log first, or the earlier
// round would satisfy it.
bool logged(const std::string& line) {
    for (const log_record& r : log_buffer_global().records)
        if (s(r.text) == line) return true;
    return false;
}

// Each call appends to out and returns false once nothing more is produced, so out ends up holding
// the pieces in the order they were pushed.
str stream_all(chunk_buffer& b) {
    str out;
    while (b.append_next_piece(out)) {
    }
    return out;
}

class chunk_buffer_test : public ::testing::Test {
protected:
    std::unique_ptr<scoped_work_dir> dir;
    void SetUp() override {
        dir = std::make_unique<scoped_work_dir>("quilm_chunk_test");
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        // Comes last so that nothing logged during the set-up can match a later search.
        log_clear();
    }
    void TearDown() override { dir.reset(); }
};

TEST_F(chunk_buffer_test, tar_writer_blocks_and_count) {
    // A member takes one 512-byte header plus its content rounded up to whole blocks: 513 bytes
    // need two content blocks, so 512 + 1024 = 1536, while an empty file is its header alone.
    struct {
        int size;
        int bytes;
    } cases[] = {{0, 512}, {1, 1024}, {512, 1024}, {513, 1536}, {1024, 1536}};
    for (const auto& c : cases) {
        tar_writer w;
        w.add_file(str("f"), str('a', c.size));
        str archive = w.pieces.join();
        EXPECT_EQ(archive.length(), c.bytes) << c.size;
        EXPECT_EQ(int(w.count), c.bytes) << c.size;
        std::map<str, str> m;
        // Without finish() there are no end blocks; the entries still parse, but the reader
        // reports that the archive has no end.
        EXPECT_EQ(tar_read_entries(archive, m), tar_step::no_end) << c.size;
        EXPECT_EQ(m[str("f")].length(), c.size);
        // Finished, the archive ends with its two end blocks, counted too.
        tar_writer done;
        // The two archives are compared byte for byte below, header included, so both writers must
        // stamp the same time even if the clock moves on between them.
        done.archive_time = w.archive_time;
        done.add_file(str("f"), str('a', c.size));
        done.finish();
        str whole = done.pieces.join();
        EXPECT_EQ(whole.length(), c.bytes + 1024) << c.size;
        EXPECT_EQ(int(done.count), c.bytes + 1024) << c.size;
        EXPECT_EQ(s(whole.left(c.bytes)), s(archive.left(c.bytes))) << c.size;
        m.clear();
        EXPECT_EQ(tar_read_entries(whole, m), tar_step::end) << c.size;
        EXPECT_EQ(m[str("f")].length(), c.size);
    }
}

TEST_F(chunk_buffer_test, join_takes_texts_and_files) {
    ASSERT_TRUE(write_file(str("middle"), str("f.txt")));
    chunk_buffer b;
    b.push(str("a-"));
    // With false the file goes out as bare content, without header or padding, which is why the
    // join is exactly the three texts in a row.
    b.push_file(str("f.txt"), false);
    b.push(str("-z"));
    EXPECT_FALSE(b.empty());
    EXPECT_TRUE(b.needs_streaming());
    EXPECT_EQ(s(b.join()), "a-middle-z");
    // Joining consumes the chunks, the file among them.
    EXPECT_TRUE(b.empty());
}

TEST_F(chunk_buffer_test, named_chunks_stream_as_tar_entries) {
    // 30001 is no multiple of 512: the content fills 58 blocks and 305 bytes of a 59th, so the
    // length check below also covers the padding.
    ASSERT_TRUE(write_file(t(std::string(30001, 'x')), str("d/big.xml")));
    ASSERT_TRUE(write_file(str("1"), str("d/one.xml")));
    ASSERT_TRUE(write_file(str(), str("d/empty")));
    chunk_buffer b;
    b.push_file(str("d/big.xml"), true);
    b.push_file(str("d/missing.xml"), true);
    b.push_file(str("d/one.xml"), true);
    b.push_file(str("d/empty"), true);
    b.tar_mtime = 1700000000;
    b.push_named(str("note.txt"), str("text chunk"));
    str archive = stream_all(b);
    EXPECT_TRUE(logged("Could not open file d/missing.xml"));
    EXPECT_EQ(archive.length() % 512, 0);
    std::map<str, str> m;
    tar_read_entries(archive, m);
    // Must come before the lookups: operator[] creates an absent entry as empty, so a lost d/empty
    // would otherwise go unnoticed. The count also shows that the missing file left no entry and
    // did not stop the ones after it.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[str("d/big.xml")].length(), 30001);
    EXPECT_EQ(s(m[str("d/one.xml")]), "1");
    EXPECT_TRUE(m[str("d/empty")].empty());
    EXPECT_EQ(s(m[str("note.txt")]), "text chunk");

    std::string tar, out;
    ASSERT_TRUE(test_peer::program("tar", "tar", tar));
    ASSERT_TRUE(write_file(archive, str("stream.tar")));
    // The listing prints local time, so the zone is fixed to make the expected 22:13 hold on any
    // machine.
    ASSERT_EQ(test_shell::run("TZ=UTC " + tar + " -tvf stream.tar", out), 0) << out;
    EXPECT_NE(out.find("30001"), std::string::npos) << out;
    // A member held in memory carries the buffer's tar time.
    EXPECT_NE(out.find("2023-11-14 22:13 note.txt"), std::string::npos) << out;
    ASSERT_EQ(test_shell::run("mkdir x && " + tar + " -C x -xf stream.tar", out), 0) << out;
    EXPECT_EQ(load_file(str("x/d/big.xml")), load_file(str("d/big.xml")));
    EXPECT_EQ(s(load_file(str("x/note.txt"))), "text chunk");
}

TEST_F(chunk_buffer_test, a_file_that_changes_keeps_its_announced_size) {
    for (bool grow : {true, false}) {
        log_clear();
        // Large enough that the first piece does not exhaust it, so the change below hits a file
        // whose header is already out and whose content is only partly sent.
        ASSERT_TRUE(write_file(t(std::string(70000, 'g')), str("moving.wav")));
        chunk_buffer b;
        b.push_file(str("moving.wav"), true);
        str out;
        ASSERT_TRUE(b.append_next_piece(out));   // header and the first piece
        int fd = open("moving.wav", O_WRONLY | (grow ? O_APPEND : O_TRUNC));
        ASSERT_GE(fd, 0);
        if (grow) { ASSERT_EQ(write(fd, "more", 4), 4); }
        else { ASSERT_EQ(write(fd, "short", 5), 5); }
        close(fd);
        while (b.append_next_piece(out)) {
        }
        std::map<str, str> m;
        tar_read_entries(out, m);
        EXPECT_EQ(m[str("moving.wav")].length(), 70000) << grow;
        // 70000 bytes pad to 137 blocks, with the header 138. Sending the appended bytes, or
        // stopping early after the truncation, would put whatever follows off its block boundary.
        EXPECT_EQ(out.length() % 512, 0);
        EXPECT_TRUE(logged(grow ? "File moving.wav has grown in size during transmission"
                                : "File moving.wav has shrunk in size during transmission"));
    }
}

// What a made member sees: every member sent before it, in order, with the
// size its header announced and the digest of the bytes that went out; a
// file that could not be opened sent nothing and is not there.
str listing(const str&, const std::vector<sent_member>& sent) {
    str out;
    for (const sent_member& m : sent)
        out += m.name + " " + str(long(m.size)) + " " + hex_encode(m.sha256, false) + (m.whole ? "\n" : " short\n");
    return out;
}

TEST_F(chunk_buffer_test, recorded_members_feed_a_made_member) {
    ASSERT_TRUE(write_file(t(std::string(70000, 'f')), str("big.wav")));
    ASSERT_TRUE(write_file(str(), str("empty.wav")));
    chunk_buffer b;
    b.push_named(str("before"), str("sent before the recording began"));
    str archive;
    // Drains this member before recording starts, so it is in the archive but must not appear in
    // the list.
    ASSERT_TRUE(b.append_next_piece(archive));
    b.record_members();
    b.push_named(str("a"), str("abc"));
    b.push_member_file(str("big"), str("big.wav"));
    b.push_member_file(str("gone"), str("missing.wav"));
    b.push_member_file(str("empty"), str("empty.wav"));
    // Its content can only be made when its turn comes, since the sizes and digests it lists are
    // known once the earlier members have gone out.
    b.push_made_member(str("list"), str(), listing);
    b.push(tar_end_blocks());
    // Appended to what was already drained, so that the reader gets one continuous archive
    // starting at the first header.
    archive += stream_all(b);
    std::map<str, str> m;
    ASSERT_EQ(tar_read_entries(archive, m), tar_step::end);
    std::string want = "a 3 " + s(hex_encode(sha256_digest(str("abc")), false)) + "\n" + "big 70000 " +
                       s(hex_encode(sha256_digest(t(std::string(70000, 'f'))), false)) + "\n" + "empty 0 " +
                       s(hex_encode(sha256_digest(str()), false)) + "\n";
    EXPECT_EQ(s(m[str("list")]), want);
    EXPECT_EQ(m.count(str("gone")), 0u);

    // Without record_members a made member sees nothing.
    chunk_buffer plain;
    plain.push_named(str("a"), str("abc"));
    plain.push_made_member(str("list"), str(), listing);
    m.clear();
    tar_read_entries(plain.join(), m);
    EXPECT_TRUE(m[str("list")].empty());
}

// A file that shrinks while it is sent is filled with zero bytes to the size
// its header announced: recorded as not whole, its digest of what went out.
// One that grows is sent at the size it had when opened, whole.
TEST_F(chunk_buffer_test, a_file_that_shrinks_is_recorded_as_not_whole) {
    for (bool grow : {false, true}) {
        ASSERT_TRUE(write_file(t(std::string(70000, 'g')), str("moving.wav")));
        chunk_buffer b;
        b.record_members();
        b.push_member_file(str("moving"), str("moving.wav"));
        b.push_made_member(str("list"), str(), listing);
        str out;
        ASSERT_TRUE(b.append_next_piece(out));
        int fd = open("moving.wav", O_WRONLY | (grow ? O_APPEND : O_TRUNC));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "more", 4), 4);
        close(fd);
        while (b.append_next_piece(out)) {
        }
        std::map<str, str> m;
        tar_read_entries(out, m);
        // Taken from the archive instead of being rebuilt: how many real bytes precede the zero
        // fill depends on the piece size, which the test need not know.
        str sent = m[str("moving")];
        ASSERT_EQ(sent.length(), 70000);
        EXPECT_EQ(s(m[str("list")]),
                  "moving 70000 " + s(hex_encode(sha256_digest(sent), false)) + (grow ? "\n" : " short\n"));
    }
}

TEST_F(chunk_buffer_test, write_all_streams_to_a_descriptor) {
    // Sizes run from 100 to 4853 bytes, so members of one block and of several are mixed, with
    // different padding.
    for (int i = 0; i < 50; i++) ASSERT_TRUE(write_file(t(std::string(100 + i * 97, char('a' + i % 26))), t("t/" + std::to_string(i) + ".xml")));
    chunk_buffer b;
    for (int i = 0; i < 50; i++) b.push_file(t("t/" + std::to_string(i) + ".xml"), true);
    int fd = open("all.tar", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(b.write_all(fd));
    close(fd);
    std::map<str, str> m;
    tar_read_entries(load_file(str("all.tar")), m);
    ASSERT_EQ(m.size(), 50u);
    for (int i = 0; i < 50; i++) EXPECT_EQ(m[t("t/" + std::to_string(i) + ".xml")].length(), 100 + i * 97);
}

// Longer than a header's name field: the member goes out under a record.
const std::string long_name = "recordings/" + std::string(120, 'r') + "/1.wav";

// A member its archive is not whole without breaks the output where it
// cannot be read (gone, or shrunk while it is sent): nothing after it is
// produced, its end blocks neither, and the line says which file and why.
TEST_F(chunk_buffer_test, a_whole_member_that_cannot_be_read_breaks_the_output) {
    struct {
        const char* what;
        bool shrink;
        std::string line;
    } cases[] = {
        {"gone", false, "Could not open file d/gone.wav (No such file or directory): the archive is cut off before it"},
        {"shrunk", true, "File d/gone.wav has shrunk in size during transmission (fewer bytes than its header "
                         "announced): the archive is cut off in it"},
    };
    for (const auto& c : cases) {
        log_clear();
        ASSERT_TRUE(write_file(str("first"), t(long_name)));
        ASSERT_TRUE(write_file(t(std::string(70000, 'g')), str("d/gone.wav")));
        chunk_buffer b;
        // The file is opened when its turn comes, not when it is pushed; that is why removing it
        // after the first piece still makes the second member fail.
        b.push_whole_member(t(long_name));
        b.push_whole_member(str("d/gone.wav"));
        // Stands behind the failing member, and like the end blocks must never be sent.
        b.push_whole_member(t(long_name));
        b.push(tar_end_blocks());
        str out;
        ASSERT_TRUE(b.append_next_piece(out));   // the first member whole
        if (c.shrink) {
            ASSERT_TRUE(b.append_next_piece(out));   // the header and the first piece
            // The header has already promised 70000 bytes. Here the gap is not filled with zeros
            // as for an ordinary member; the output stops instead.
            ASSERT_EQ(truncate("d/gone.wav", 10), 0);
        } else {
            ASSERT_TRUE(remove_file(str("d/gone.wav")));
        }
        while (b.append_next_piece(out)) {
        }
        EXPECT_TRUE(b.broken) << c.what;
        EXPECT_TRUE(b.empty()) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
        std::map<str, str> m;
        EXPECT_NE(tar_read_entries(out, m), tar_step::end) << c.what;
        EXPECT_EQ(s(m[t(long_name)]), "first") << c.what;
        EXPECT_FALSE(b.write_all(-1)) << c.what;   // nothing is left, and it broke
        // The broken state outlasts the emptied queue, and only this call clears it here.
        b.reset();
        EXPECT_FALSE(b.broken);
    }
}

// A long name in memory or from a file takes its extended header, which
// the writer's count holds too.
TEST_F(chunk_buffer_test, long_member_names_are_whole_in_every_form) {
    ASSERT_TRUE(write_file(str("from a file"), t(long_name)));
    tar_writer w;
    w.add_file(t(long_name), str("in memory"));
    w.finish();
    str written = w.pieces.join();
    EXPECT_EQ(int(w.count), written.length());
    chunk_buffer b;
    b.push_whole_member(t(long_name));
    b.push(tar_end_blocks());
    str streamed = stream_all(b);
    for (const auto& [archive, content] : {std::pair{written, "in memory"}, std::pair{streamed, "from a file"}}) {
        std::map<str, str> m;
        EXPECT_EQ(tar_read_entries(archive, m), tar_step::end) << content;
        // The extended header belongs to the member that follows it and must not show up as an
        // entry of its own.
        ASSERT_EQ(m.size(), 1u) << content;
        EXPECT_EQ(s(m[t(long_name)]), content);
    }
}

}  // namespace

}  // namespace chunk_buffer_test
