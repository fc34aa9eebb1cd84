#include "storage/save_log_applier.h"
#include "storage/save_log_record.h"
#include "storage/save_log_state.h"
#include "storage_fixture.h"
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace save_log_applier_test {

using namespace storage_test;
using namespace save_log_internal;

namespace {

class save_log_applier_test : public storage_dir_test {};

// A record as a pass holds it: encoded (in the earlier builds' form when
// bytewise), decoded from its malloc'd bytes.
record pass_record(uint64_t seq, const std::string& name, const std::string& text, bool bytewise) {
    size_t total = 0;
    char* bytes = encode_record(seq, kind_write, name.data(), name.size(), text.data(), text.size(), total);
    if (bytewise) {
        memcpy(bytes, &record_magic_bytewise, 4);
        uint64_t sum = fnv1a(bytes, total - trailer_bytes);
        memcpy(bytes + total - trailer_bytes, &sum, 8);
    }
    record r{};
    EXPECT_TRUE(decode(bytes, total, r));
    r.fresh = true;
    return r;
}

std::string name_of(const record& r) { return std::string(r.name, r.name_length); }
std::string text_of(const record& r) { return std::string(r.text, r.text_length); }

}  // namespace

// After a failed sync of the file system a pass's record goes back into the
// log file the callers fill: numbered anew behind the records there, in this
// build's form whatever form it had, as the file's replay then reads it.
TEST_F(save_log_applier_test, a_failed_record_goes_behind_the_current_file_numbered_anew) {
    struct {
        const char* what;
        bool bytewise;
    } cases[] = {
        {"a record of this build", false},
        {"a record an earlier build left", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As the pass holds it.
        checked_lock held(shared.lock);
        int fd = open("saves-1.log", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(start_file(fd, 5, 0));
        directory_log d;
        d.current = 1;
        d.fd[1] = fd;
        d.end[1] = d.size[1] = off_t(file_header_bytes);
        // A caller's save the file holds already.
        record there = pass_record(5, "1.xml", "one", false);
        ASSERT_TRUE(pwrite_all(fd, there.bytes, there.length, d.end[1]));
        d.end[1] += off_t(there.length);
        d.appended_seq[1] = 5;

        record r = pass_record(2, "2.xml", "two", c.bytewise);
        EXPECT_TRUE(append_again(&d, r, 9));
        EXPECT_EQ(r.seq, 9u);
        EXPECT_FALSE(r.fresh);   // its file may exist by now
        EXPECT_EQ(d.end[1], off_t(file_header_bytes + there.length + r.length));
        EXPECT_EQ(d.size[1], d.end[1]);
        EXPECT_EQ(d.appended_seq[1], 9u);

        mvector<char> content;
        mvector<record> found;
        log_file_read read;
        read_log_records(fd, content, found, read);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(read.start, 5u);
        EXPECT_EQ(read.end, d.end[1]);
        EXPECT_EQ(read.newest, 9u);
        EXPECT_EQ(found[0].seq, 5u);
        EXPECT_EQ(name_of(found[0]), "1.xml");
        EXPECT_EQ(found[1].seq, 9u);
        EXPECT_EQ(found[1].kind, kind_write);
        EXPECT_EQ(name_of(found[1]), "2.xml");
        EXPECT_EQ(text_of(found[1]), "two");
        uint32_t magic = 0;
        memcpy(&magic, found[1].bytes, 4);
        EXPECT_EQ(magic, record_magic);
        free_record(there);
        free_record(r);
        close(fd);
    }
}

// Where the current file cannot take it, the record still carries its new
// number (the pass queues it so for a later one) and the file is left as it was.
TEST_F(save_log_applier_test, a_failed_record_the_current_file_cannot_take_leaves_the_file_as_it_was) {
    checked_lock held(shared.lock);
    directory_log d;
    d.current = 0;
    d.end[0] = d.size[0] = off_t(file_header_bytes);
    d.appended_seq[0] = 4;
    record r = pass_record(3, "3.xml", "three", false);
    EXPECT_FALSE(append_again(&d, r, 7));
    EXPECT_EQ(r.seq, 7u);
    EXPECT_EQ(d.end[0], off_t(file_header_bytes));
    EXPECT_EQ(d.size[0], off_t(file_header_bytes));
    EXPECT_EQ(d.appended_seq[0], 4u);
    record again{};
    ASSERT_TRUE(decode(r.bytes, r.length, again));
    EXPECT_EQ(again.seq, 7u);
    EXPECT_EQ(text_of(again), "three");
    free_record(r);
}

}  // namespace save_log_applier_test
