/*
 * Drives the file functions against the real file system and compares what they leave on disk with
 * what they report. The fixture makes a temporary directory, steps into a subdirectory of it and
 * removes it all afterwards, so the relative paths in the tests never touch the tree the program
 * was started in. Many checks come in pairs: the result of a call, then a sorted directory listing
 * that would show a stray temporary file. Working directory, umask, file-size limit, log settings
 * and the installed sync functions belong to the whole process, so a test that changes one has to
 * put it back before the next test runs.
 */
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/log.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace file_test {

namespace {

// The length is passed explicitly, so zero bytes inside a text survive and binary contents compare
// in full.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// The size is narrowed to int, so a text has to stay below 2 GiB; the longest here has 1,000,000
// bytes.
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Every test runs in a fresh directory that stands for the root directory.
class file_test : public ::testing::Test {
protected:
    // The tests work in dir + "/root", so "../outside.txt" lies in dir: a real, writable place
    // that TearDown removes with the rest. old_cwd is the way back.
    std::string dir, old_cwd;
    mode_t old_umask = 0;

    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/quilm_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(mkdir((dir + "/root").c_str(), 0755), 0);
        ASSERT_EQ(chdir((dir + "/root").c_str()), 0);
        // A fixed mask makes the mode checks independent of the shell that started the tests. 022
        // takes nothing from 0750 or 0640, so those modes show up as requested, while a file
        // created with 0666 would show as 0644.
        old_umask = umask(022);
    }
    void TearDown() override {
        umask(old_umask);
        // Leave the directory before deleting it; otherwise the process would stay in a removed
        // directory and getcwd in the next SetUp would fail.
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static std::vector<std::string> names(const char* path) {
        std::vector<dir_entry> list;
        list_directory(list, str(path));
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(s(e.name));
        // The system returns directory entries in no fixed order; sorting lets the tests compare
        // whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// An empty result means the path is refused. For "a/../../x" the first ".." returns from a to the
// root directory and the second would leave it, so the answer is empty; an absolute path stops at
// "/" instead. Only a component that is exactly ".." steps up: "..." and "..b" are ordinary names.
TEST(file_path, normalize) {
    struct { std::string in, out; } cases[] = {
        {"a\\b\\c.xml", "a/b/c.xml"},
        {"a//b/./c/", "a/b/c"},
        {"./x", "x"},
        {"a/b/../c", "a/c"},
        {"a/..", "."},
        {".", "."},
        {"...", "..."},
        {"a/..b", "a/..b"},
        {".hidden/f", ".hidden/f"},
        {std::string("a\0b", 3), "ab"},                // zero bytes dropped
        {std::string(".\0./x", 5), ""},                // ... also before ".." is seen
        {"../x", ""},                                  // leaves the root directory
        {"a/../../x", ""},
        {"..\\x", ""},
        {"recordings/../../etc/passwd", ""},
        {"/", "/"},
        {"/etc/resolv.conf", "/etc/resolv.conf"},      // a system path stays as asked
        {"/a/../../etc", "/etc"},                      // "/.." is "/"
        {"\\x\\.\\y\\", "/x/y"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(normalize_path(t(c.in))), c.out) << c.in;
}

TEST_F(file_test, write_and_load) {
    ASSERT_TRUE(write_file(str("hello"), str("a/b/c.txt")));   // parents created
    EXPECT_EQ(s(load_file(str("a/b/c.txt"))), "hello");
    EXPECT_EQ(s(load_file(str("a\\b\\c.txt"))), "hello");     // backslashes read the same file
    EXPECT_TRUE(file_not_empty(str("a/b/c.txt")));
    EXPECT_EQ(file_size(str("a/b/c.txt")), 5);
    EXPECT_TRUE(is_directory(str("a/b")));
    EXPECT_FALSE(is_directory(str("a/b/c.txt")));

    ASSERT_TRUE(write_file(str(), str("empty.txt")));           // empty text, empty file
    EXPECT_EQ(file_size(str("empty.txt")), 0);
    EXPECT_FALSE(file_not_empty(str("empty.txt")));
    EXPECT_EQ(load_file(str("empty.txt")).length(), 0);

    std::string big(1000000, 'x');
    // Marks at every 997th byte make a lost or misplaced block visible, which a run of equal bytes
    // would hide: byte 0 becomes 'a', byte 997 becomes 'j' (997 % 26 is 9), byte 1994 becomes 's'.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
    ASSERT_TRUE(write_file(t(big), str("big.bin")));
    EXPECT_EQ(s(load_file(str("big.bin"))), big);

    // replacing leaves the new content and no temporary file beside it
    ASSERT_TRUE(write_file(str("second"), str("a/b/c.txt")));
    EXPECT_EQ(s(load_file(str("a/b/c.txt"))), "second");
    EXPECT_EQ(names("a/b"), std::vector<std::string>{"c.txt"});
}

// A new file never takes the place of what is there, a file that came
// meanwhile included; a range of an open file is copied whole in pieces.
TEST_F(file_test, new_files_never_replace_one) {
    ASSERT_TRUE(write_file(str("old"), str("d/taken.txt")));
    ASSERT_EQ(mkdir("d/folder", 0755), 0);
    // The target does not exist, so a check that followed the link would take the name for free.
    ASSERT_EQ(symlink("nowhere", "d/link"), 0);
    EXPECT_EQ(write_new_file(str("new"), str("d/taken.txt")), new_file_result::exists);
    EXPECT_EQ(write_new_file(str("new"), str("d/folder")), new_file_result::exists);
    EXPECT_EQ(write_new_file(str("new"), str("d/link")), new_file_result::exists);
    EXPECT_EQ(s(load_file(str("d/taken.txt"))), "old");
    EXPECT_TRUE(path_exists(str("d/link"))) << "a link that leads nowhere is something";
    EXPECT_FALSE(path_exists(str("d/free.txt")));
    // The missing parent d/e is created on the way, which is why "e" appears in the listing at the
    // end.
    EXPECT_EQ(write_new_file(str("new"), str("d/e/free.txt")), new_file_result::written);
    EXPECT_EQ(s(load_file(str("d/e/free.txt"))), "new");
    EXPECT_EQ(write_new_file(str("x"), str("../outside.txt")), new_file_result::failed);

    std::string big(300000, 'y');
    for (size_t i = 0; i < big.size(); i += 991) big[i] = char('a' + i % 26);
    // The range to copy lies between two four-byte ends, so a copy that ignored the offset or ran
    // on to the end of the file would differ from big.
    ASSERT_TRUE(write_file(t("head" + big + "tail"), str("source.bin")));
    int fd = open("source.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(copy_to_new_file(fd, 4, int64_t(big.size()), str("d/copy.bin")), new_file_result::written);
    EXPECT_EQ(s(load_file(str("d/copy.bin"))), big);
    EXPECT_EQ(copy_to_new_file(fd, 0, 4, str("d/copy.bin")), new_file_result::exists);
    EXPECT_EQ(s(load_file(str("d/copy.bin"))), big);
    // The source has 300,008 bytes and 1,048,576 are asked for. A short copy counts as a failure,
    // and the part already read must not appear under the target name.
    EXPECT_EQ(copy_to_new_file(fd, 0, 1 << 20, str("d/short.bin")), new_file_result::failed) << "past the file's end";
    EXPECT_FALSE(path_exists(str("d/short.bin")));
    close(fd);
    EXPECT_EQ(names("d"), (std::vector<std::string>{"copy.bin", "e", "folder", "link", "taken.txt"}))
        << "no temporary file left";
}

// The sync function receives nothing but a descriptor, so the error it should report reaches it
// through this variable, set before each copy.
int sync_error = 0;
// Fails the way the system call does, with -1 and errno, without touching the disk.
int failing_sync(int) {
    errno = sync_error;
    return -1;
}

// A new file that could not be made says why: a name the file system
// refuses (longer than a name may be there) for its caller to choose
// another, a full disk or quota, any other failure; none leaves a file or a
// temporary one behind.
TEST_F(file_test, a_new_file_says_why_it_failed) {
    ASSERT_TRUE(write_file(str("0123456789"), str("source.bin")));
    int fd = open("source.bin", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The last component has 304 characters, more than the 255 bytes that the usual Linux file
    // systems allow for one name.
    std::string long_name = "d/" + std::string(300, 'n') + ".wav";
    EXPECT_EQ(write_new_file(str("x"), t(long_name)), new_file_result::name_refused);
    EXPECT_EQ(copy_to_new_file(fd, 0, 10, t(long_name)), new_file_result::name_refused);
    struct {
        int error;
        new_file_result result;
    } syncs[] = {{ENOSPC, new_file_result::no_room}, {EDQUOT, new_file_result::no_room}, {EIO, new_file_result::failed}};
    for (const auto& c : syncs) {
        sync_error = c.error;
        file_sync_install({nullptr, failing_sync, nullptr, nullptr});
        new_file_result r = copy_to_new_file(fd, 0, 10, str("d/copy.bin"));
        // Restored before the checks, so the failing sync is in place for this one copy only.
        file_sync_restore();
        EXPECT_EQ(r, c.result) << c.error;
        EXPECT_FALSE(path_exists(str("d/copy.bin"))) << c.error;
    }
    close(fd);
    // A directory that does not exist also lists as empty, so this holds whether or not the failed
    // calls created d.
    EXPECT_EQ(names("d"), std::vector<std::string>{}) << "no temporary file left";
}

// The no-replace rename itself, past the look before it: a name taken by a
// file, a directory or a link that leads nowhere refuses it, the target and
// the file to be renamed staying as they were; a free name takes it.
TEST_F(file_test, rename_no_replace_never_replaces) {
    ASSERT_TRUE(write_file(str("old"), str("d/taken.txt")));
    ASSERT_EQ(mkdir("d/folder", 0755), 0);
    ASSERT_EQ(symlink("nowhere", "d/link"), 0);
    ASSERT_TRUE(write_file(str("temporary"), str("d/tmp")));
    // One temporary file serves all three targets, which works only because a refused rename
    // leaves it in place.
    for (const char* target : {"d/taken.txt", "d/folder", "d/link"}) {
        EXPECT_EQ(rename_no_replace(str("d/tmp"), str(target)), new_file_result::exists) << target;
        EXPECT_EQ(s(load_file(str("d/tmp"))), "temporary") << target << ": the temporary stays";
    }
    EXPECT_EQ(s(load_file(str("d/taken.txt"))), "old");
    EXPECT_TRUE(is_directory(str("d/folder")));
    // readlink adds no terminator. The zeroed array, with one byte held back from the call,
    // supplies it for the string comparison below; 7 is the length of "nowhere".
    char to[64] = {};
    EXPECT_EQ(readlink("d/link", to, sizeof to - 1), 7);
    EXPECT_STREQ(to, "nowhere");
    EXPECT_EQ(rename_no_replace(str("d/tmp"), str("../outside.txt")), new_file_result::failed);
    EXPECT_EQ(rename_no_replace(str("d/missing"), str("d/free.txt")), new_file_result::failed);
    EXPECT_EQ(rename_no_replace(str("d/tmp"), str("d/free.txt")), new_file_result::written);
    EXPECT_EQ(s(load_file(str("d/free.txt"))), "temporary");
    EXPECT_EQ(names("d"), (std::vector<std::string>{"folder", "free.txt", "link", "taken.txt"}));
}

// Reads to the count or to the file's end, at an offset or from the
// descriptor's position.
TEST_F(file_test, read_fully_at_an_offset_and_from_the_position) {
    ASSERT_TRUE(write_file(str("0123456789"), str("r.txt")));
    int fd = open("r.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    // The count comes before the offset: 4 bytes from offset 3 are "3456".
    EXPECT_EQ(read_fully(fd, buf, 4, 3), 4);
    EXPECT_EQ(std::string(buf, 4), "3456");
    // Of the 16 bytes asked for from offset 6, the ten-byte file has 10 - 6 = 4; the shorter count
    // is the answer, not an error.
    EXPECT_EQ(read_fully(fd, buf, 16, 6), 4) << "the file ends";
    EXPECT_EQ(std::string(buf, 4), "6789");
    // Offset -1 selects the descriptor's own position. It is still 0 after the two reads above, so
    // the text starts again at "01".
    EXPECT_EQ(read_fully(fd, buf, 2, -1), 2) << "from the position, which pread leaves";
    EXPECT_EQ(std::string(buf, 2), "01");
    close(fd);
}

// The status without times stands in for fstat where a descriptor's identity,
// size and links decide what to do next: each field as fstat gives it, and a
// removed file shows no links.
TEST_F(file_test, status_without_times_matches_fstat) {
    ASSERT_TRUE(write_file(str("twelve bytes"), str("status.txt")));
    // O_APPEND sends the three bytes behind the twelve already there, giving 15. Without it they
    // would overwrite the start and the size would stay 12.
    int fd = open("status.txt", O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "+3.", 3), 3);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    file_status status;
    ASSERT_TRUE(file_status_of(fd, status));
    EXPECT_EQ(status.device, uint64_t(st.st_dev));
    EXPECT_EQ(status.inode, uint64_t(st.st_ino));
    EXPECT_EQ(status.size, 15);
    EXPECT_EQ(status.links, 1u);
    EXPECT_EQ(status.mode, uint32_t(st.st_mode));
    // The open descriptor keeps the inode alive after its last name is gone, so the status can
    // still be read and shows zero links.
    ASSERT_EQ(unlink("status.txt"), 0);
    ASSERT_TRUE(file_status_of(fd, status));
    EXPECT_EQ(status.links, 0u);
    close(fd);
    // Not the closed number itself: the flusher's threads may reuse it meanwhile.
    EXPECT_FALSE(file_status_of(-1, status));
}

TEST_F(file_test, missing_and_empty_paths) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_general, str("9"));
    // The checks below count records, so entries from earlier work have to go first.
    log_clear();
    EXPECT_EQ(load_file(str("nothing.txt")).length(), 0);
    EXPECT_FALSE(remove_file(str("nothing.txt"), true));
    EXPECT_TRUE(log_buffer_global().records.empty());   // a missing file is normal
    ASSERT_TRUE(create_directory(str("dir")));
    // A directory cannot be opened for writing, which gives a failure that does not depend on the
    // permissions of the user running the tests.
    EXPECT_FALSE(append_file(str("x"), str("dir")));     // a failure that matters is logged
    ASSERT_EQ(log_buffer_global().records.size(), 1u);
    EXPECT_EQ(s(log_buffer_global().records.back().text), "Could not open dir for writing");
    log_set_level(log_general, str("0"));
    log_end();

    EXPECT_EQ(load_file(str()).length(), 0);
    EXPECT_FALSE(write_file(str("x"), str()));
    EXPECT_FALSE(append_file(str("x"), str()));
    EXPECT_FALSE(file_not_empty(str()));
    // Zero is the answer for an empty path, a missing file and an empty file alike, so a caller
    // cannot tell them apart by size.
    EXPECT_EQ(file_size(str()), 0);
    EXPECT_EQ(file_mtime(str()), 0);
    EXPECT_FALSE(is_directory(str()));
    EXPECT_EQ(file_size(str("nothing.txt")), 0);
    EXPECT_EQ(file_mtime(str("nothing.txt")), 0);
}

TEST_F(file_test, created_files_and_directories_are_not_world_accessible) {
    ASSERT_TRUE(write_file(str("x"), str("d1/d2/f.txt")));
    ASSERT_TRUE(append_file(str("x"), str("d3/g.txt")));
    struct { const char* path; unsigned mode; } cases[] = {
        {"d1", 0750}, {"d1/d2", 0750}, {"d1/d2/f.txt", 0640}, {"d3", 0750}, {"d3/g.txt", 0640}};
    for (const auto& c : cases) {
        struct stat st;
        ASSERT_EQ(stat(c.path, &st), 0) << c.path;
        // The mask drops the file type but keeps the set-id and sticky bits, so one of those set
        // by accident would fail the check too.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
    ASSERT_TRUE(create_directory(str("d4")));
    // The call passes flags but no mode, so the 0640 expected below has to come from the function
    // itself.
    int fd = open_file_create(str("d4/h.txt"), O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat("d4", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat("d4/h.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(file_test, failed_write_keeps_the_old_content) {
    ASSERT_TRUE(write_file(str("old content"), str("row.xml")));

    // A real write failure: the file-size limit stops the write half-way.
    struct sigaction ignore{}, old_action{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
    // error, which is the case under test.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Only the soft limit is lowered; an unprivileged process may raise that again up to the hard
    // limit, but could not raise a lowered hard limit.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The 100,000 bytes cannot fit under a limit of 4,096, so the write fails after part of the
    // data may have reached the disk.
    bool ok = write_file(t(std::string(100000, 'n')), str("row.xml"));
    // The limit goes back before the signal action: with the default action restored first, a
    // write past 4,096 bytes would kill the process.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_FALSE(ok);
    EXPECT_EQ(s(load_file(str("row.xml"))), "old content");
    EXPECT_EQ(names("."), std::vector<std::string>{"row.xml"});   // no temporary file left
}

TEST_F(file_test, failed_rename_keeps_the_target) {
    ASSERT_TRUE(write_file(str("inside"), str("target/keep.txt")));
    // The new content can be written in full here; what fails is the last step, putting a plain
    // file in the place of a directory.
    EXPECT_FALSE(write_file(str("x"), str("target")));   // a directory cannot be replaced by a file
    EXPECT_TRUE(is_directory(str("target")));
    EXPECT_EQ(s(load_file(str("target/keep.txt"))), "inside");
    EXPECT_EQ(names("."), std::vector<std::string>{"target"});
}

TEST_F(file_test, paths_cannot_leave_the_root) {
    // Makes sure the name is free at the start, so that finding nothing there after the refused
    // writes means something.
    ASSERT_EQ(access("../outside.txt", F_OK), -1);
    EXPECT_FALSE(write_file(str("x"), str("../outside.txt")));
    EXPECT_FALSE(write_file(str("x"), str("a/../../outside.txt")));
    EXPECT_FALSE(append_file(str("x"), str("..\\outside.txt")));
    EXPECT_FALSE(rename_file(str("nothing"), str("../outside.txt")));
    EXPECT_EQ(access("../outside.txt", F_OK), -1);
    // The shell creates the file, so it really exists and is readable: the refusals below come
    // from the path and not from a missing file.
    ASSERT_EQ(system("echo secret > ../outside.txt"), 0);
    EXPECT_EQ(load_file(str("../outside.txt")).length(), 0);
    EXPECT_EQ(file_size(str("../outside.txt")), 0);
    EXPECT_FALSE(remove_file(str("../outside.txt"), true));
    EXPECT_EQ(access("../outside.txt", F_OK), 0);
    // an absolute path is a system path the caller chose
    std::string abs = dir + "/outside.txt";
    // echo ends its output with a newline, hence the "\n".
    EXPECT_EQ(s(load_file(t(abs))), "secret\n");
    EXPECT_GT(load_file(str("/proc/self/status")).length(), 0);   // size 0 in its status
}

TEST_F(file_test, append) {
    ASSERT_TRUE(append_file(str("one "), str("logs/x.log")));
    // Appending an empty text succeeds and changes nothing; the pieces around it join as "one
    // two".
    ASSERT_TRUE(append_file(str(), str("logs/x.log")));
    ASSERT_TRUE(append_file(str("two"), str("logs/x.log")));
    EXPECT_EQ(s(load_file(str("logs/x.log"))), "one two");
}

TEST_F(file_test, load_range) {
    std::string content;
    for (int i = 0; i < 50; i++) content += char('A' + i % 26);
    ASSERT_TRUE(write_file(t(content), str("f.bin")));
    // An offset past the end, 60 in a file of 50 bytes, is a success with empty text, while a
    // limit of zero or less is refused. Offset 49 with limit 1 gives exactly the last byte.
    struct { int64_t offset, most; bool ok; std::string text; } cases[] = {
        {10, 100, true, content.substr(10)},
        {60, 100, true, ""},
        {0, 10, true, content.substr(0, 10)},
        {49, 1, true, content.substr(49)},
        {0, 0, false, ""},
        {0, -5, false, ""},
    };
    for (const auto& c : cases) {
        // Starting at -1, a value no successful call may leave, shows that both results are really
        // set.
        int64_t total = -1, mtime = -1;
        str text;
        EXPECT_EQ(load_file_range(str("f.bin"), c.offset, c.most, total, mtime, text), c.ok) << c.offset;
        EXPECT_EQ(s(text), c.text) << c.offset;
        if (c.ok) {
            EXPECT_EQ(total, 50);
            EXPECT_GT(mtime, 0);
        }
    }
    int64_t total = 0, mtime = 0;
    str text;
    EXPECT_FALSE(load_file_range(str("missing"), 0, 10, total, mtime, text));
    EXPECT_FALSE(load_file_range(str(), 0, 10, total, mtime, text));
    // a file whose size the system does not report
    ASSERT_TRUE(load_file_range(str("/proc/self/status"), 0, 5, total, mtime, text));
    EXPECT_EQ(s(text), "Name:");
    // The status of a /proc file gives size 0, so a total above 5 cannot have come from there.
    EXPECT_GT(total, 5);
}

TEST_F(file_test, sizes_offsets_and_times_are_64_bit) {
    // The cast has to come before the shift: 5 << 30 is 5,368,709,120, too large for a 32-bit int.
    const int64_t five_gib = int64_t(5) << 30;
    int fd = open("sparse.bin", O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "END", 3, five_gib), 3);   // sparse: takes no space
    close(fd);
    EXPECT_EQ(file_size(str("sparse.bin")), five_gib + 3);
    int64_t total = 0, mtime = 0;
    str text;
    // The limit of 100 reaches past the end; only the three bytes behind the hole come back.
    ASSERT_TRUE(load_file_range(str("sparse.bin"), five_gib, 100, total, mtime, text));
    EXPECT_EQ(s(text), "END");
    EXPECT_EQ(total, five_gib + 3);
    std::vector<dir_entry> list;
    list_directory(list, str("."));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].size, five_gib + 3);

    // 2100-01-01, past the 32-bit signed limit of 2038
    timeval times[2] = {{4102444800, 0}, {4102444800, 0}};
    ASSERT_EQ(utimes("sparse.bin", times), 0);
    EXPECT_EQ(file_mtime(str("sparse.bin")), 4102444800ll);
}

TEST_F(file_test, list_directory) {
    ASSERT_TRUE(write_file(str("12345"), str("d/one.txt")));
    ASSERT_TRUE(write_file(str("x"), str("d/sub/two.txt")));
    // From the working directory "one.txt" leads nowhere, so an entry looked up by its bare name
    // instead of through d would be taken for dangling.
    ASSERT_EQ(symlink("one.txt", "d/link_file"), 0);     // relative to the listed directory
    ASSERT_EQ(symlink("sub", "d/link_dir"), 0);
    ASSERT_EQ(symlink("missing", "d/dangling"), 0);
    std::vector<dir_entry> list;
    list_directory(list, str("d"));
    std::vector<dir_entry> again;
    list_directory(again, str("d/"));
    EXPECT_EQ(list.size(), again.size());
    // One file, one subdirectory and three links; "." and ".." are left out.
    ASSERT_EQ(list.size(), 5u);
    for (const auto& e : list) {
        std::string n = s(e.name);
        EXPECT_NE(n, ".");
        EXPECT_NE(n, "..");
        if (n == "one.txt" || n == "link_file") {
            EXPECT_FALSE(e.is_directory) << n;
            // For link_file the 5 shows that the link was followed: its own size would be 7, the
            // length of "one.txt".
            EXPECT_EQ(e.size, 5) << n;
        } else if (n == "sub" || n == "link_dir") {
            EXPECT_TRUE(e.is_directory) << n;
        } else {
            EXPECT_EQ(n, "dangling");
            EXPECT_FALSE(e.is_directory);
            EXPECT_EQ(e.size, 7);   // the link's own size: the length of its target text
        }
    }
    // the list is appended to, not cleared
    list_directory(list, str("d/sub"));
    EXPECT_EQ(list.size(), 6u);
    size_t before = list.size();
    list_directory(list, str("no_such_dir"));
    EXPECT_EQ(list.size(), before);
}

TEST_F(file_test, remove_and_rename) {
    ASSERT_TRUE(write_file(str("x"), str("a.txt")));
    EXPECT_TRUE(rename_file(str("a.txt"), str("b.txt")));
    EXPECT_EQ(s(load_file(str("b.txt"))), "x");
    EXPECT_FALSE(rename_file(str("a.txt"), str("c.txt")));
    EXPECT_TRUE(remove_file(str("b.txt")));
    EXPECT_EQ(access("b.txt", F_OK), -1);
    EXPECT_FALSE(remove_file(str("b.txt"), true));
}

// The context comes back as an untyped pointer, so the caller must pass a vector of exactly this
// type. Each piece is copied into a string of its own and stays valid after the call.
void collect(void* context, const str& piece) {
    static_cast<std::vector<std::string>*>(context)->push_back(s(piece));
}

TEST_F(file_test, read_in_pieces) {
    std::string content(200000, 0);
    // The i / 251 term keeps the pieces distinct. i * 7 alone repeats every 256 bytes, and 65,280
    // is a multiple of 256, so full pieces would be equal and a swap would go unseen. With the
    // term, byte 0 is 0 and byte 65,280 is 4 (65280 / 251 is 260, modulo 256).
    for (size_t i = 0; i < content.size(); i++) content[i] = char(i * 7 + i / 251);
    ASSERT_TRUE(write_file(t(content), str("p.bin")));
    std::vector<std::string> pieces;
    ASSERT_TRUE(read_file_pieces(str("p.bin"), collect, &pieces, false));
    // Three full pieces make 195,840 bytes, which leaves 4,160 for the fourth.
    ASSERT_EQ(pieces.size(), 4u);   // 3 x 65,280 and the rest
    EXPECT_EQ(pieces[0].size(), 65280u);
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, content);
    pieces.clear();
    EXPECT_FALSE(read_file_pieces(str("missing"), collect, &pieces, true));
    EXPECT_FALSE(read_file_pieces(str(), collect, &pieces, true));
    // A file that cannot be opened must not reach the callback, not even with an empty piece.
    EXPECT_TRUE(pieces.empty());
}

}  // namespace

}  // namespace file_test
