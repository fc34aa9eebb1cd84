/*
 * Drives the export and import of the configuration as a tar archive against a real root
 * directory: rows are saved, streamed into an archive, changed or deleted, and imported again,
 * then compared with the files and the tables. The process runs inside the root, so relative paths
 * such as users/1.xml mean the files the product code works on. The archives and trees made for a
 * test lie in a second directory beside the root, where tree() doesn't see them. Most tests start
 * with populate() and compare a snapshot of the files taken before an import with one taken after
 * it. GNU tar, bsdtar and Python serve as independent writers and readers of the format.
 */
#include "web/config_archive.h"
#include "app/data_migrations.h"
#include "app/startup_data_pass.h"
#include "app_test_util.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/billcfg.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/integrations.h"
#include "config/columns/ipeis.h"
#include "config/columns/smsprovider.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "tests/common/forked_child.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/common/tar_blocks.h"
#include "util/tar.h"
#include "net/chunk_buffer.h"
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace config_archive_test {

using app_test::logged;
using app_test::s;

namespace {

namespace fs = std::filesystem;
// Passes the length along instead of relying on a closing NUL, because tar headers hold NUL bytes
// in the middle.
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Every file below the root with its content.
std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(".", fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
        // is_regular_file() follows a link to its target, so links are sorted out first; FIFOs,
        // sockets and directories drop out by the second test. A snapshot therefore doesn't show
        // an empty directory that was added or removed.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        std::string p = it->path().lexically_relative(".").string();
        out[p] = s(load_file(t(p), true));
    }
    return out;
}

// The row files of the tables and the settings file: what a load reads.
std::map<std::string, std::string> row_files() {
    std::map<std::string, std::string> out;
    // Takes every path ending in .xml wherever it lies, so users/1.xml counts and
    // users/saves-0.log doesn't. Rows still lying in the import's staging directory would count
    // too.
    for (const auto& [p, content] : tree())
        if (p == "pbx.xml" || (p.size() > 4 && p.compare(p.size() - 4, 4, ".xml") == 0)) out[p] = content;
    return out;
}

// A directory of its own beside the root for the archives and trees a test
// keeps outside the root (the system's file functions refuse ".." paths).
std::string side;
str beside(const char* name) { return t(side + "/" + name); }

// Lists the files first and then pulls the archive out piece by piece, as a connection sending it
// would. The result of the listing isn't looked at here: a refused export shows up as an empty
// string in the calling test.
str export_archive() {
    chunk_buffer b;
    config_archive_export_files(b);
    str out;
    while (b.append_next_piece(out)) {
    }
    return out;
}

// The archive without its first entry (the settings file).
str without_first_entry(const str& archive) {
    int offset = 0;
    tar_entry e;
    EXPECT_EQ(tar_next_entry(archive, offset, e), tar_step::entry);
    return archive.substr(offset);
}

// Where each entry of an archive lies, in order.
struct entry_place {
    std::string name;
    int header = 0;    // offset of its header block
    int content = 0;   // offset of its bytes
    int size = 0;
};
// Ends at the first step that is no entry, whether that is the end of the archive or a fault; a
// test that needs the whole list has to check it against the archive's length. The header offset
// is the one block directly before the content, so a long name record or extended header in front
// of an entry isn't part of its place.
std::vector<entry_place> places_of(const str& archive) {
    std::vector<entry_place> out;
    int offset = 0;
    tar_entry e;
    for (;;) {
        // Zero blocks between entries are skipped by the reader: the header
        // is the block before the content.
        if (tar_next_entry(archive, offset, e) != tar_step::entry) break;
        out.push_back({s(e.name), e.content_offset - tar_block_size, e.content_offset, int(e.size)});
    }
    return out;
}

// The names and contents of an archive's entries, in order.
std::vector<std::pair<std::string, std::string>> entries_of(const str& archive) {
    std::vector<std::pair<std::string, std::string>> out;
    int offset = 0;
    tar_entry e;
    // The reader moves offset itself, while content_offset and size in the entry say where the
    // bytes lie; the padding isn't copied.
    while (tar_next_entry(archive, offset, e) == tar_step::entry)
        out.push_back({s(e.name), s(archive.substr(e.content_offset, int(e.size)))});
    return out;
}

// The save log in force while the object lives, as in the daemon.
struct save_log_on {
    save_log_on() { save_log_set_enabled(true); }
    ~save_log_on() {
        // A test that fails between holding and releasing the applier would leave it held, so the
        // hold is lifted before the wait for it; switching the log off comes last, once its saves
        // are in their files.
        save_log_hold_applier(false);
        save_log_settle();
        save_log_set_enabled(false);
    }
};

// A directory entry (type '5') as GNU tar writes one.
str directory_entry(const str& name) {
    std::string h = s(tar_header(name, 0, 0));
    h[tar_type_offset] = '5';
    // The checksum of a tar header is taken as if its own field, eight bytes at offset 148, held
    // blanks. The blanks must go in after the type is changed and before the sum is computed, or a
    // reader would refuse the header.
    h.replace(148, 8, std::string(8, ' '));
    std::string sum = s(tar_checksum_text(t(h)));
    h.replace(148, sum.size(), sum);
    return t(h);
}

// Answers 0 for a path that can't be examined, so a caller comparing two results must first make
// sure that one of them isn't 0.
ino_t inode_of(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

// One header, the content and its padding, without end blocks, so that several can be joined and
// the caller decides how the archive ends.
str single_entry(const str& name, const str& content) {
    str out = tar_header(name, uint64_t(content.length()), 0);
    out += content;
    // Fills the last block up with NUL bytes: the six bytes of "<row/>" get 506. The outer
    // remainder turns 512 into 0 for a content that is empty or ends exactly on a block.
    out += str('\0', (512 - content.length() % 512) % 512);
    return out;
}

using tar_blocks::damaged;
using tar_blocks::sealed;

// Gives every test of the file its root, the directory beside it and the path of the system's tar.
// Tests call populate() themselves when they need a filled configuration.
class config_archive_test : public app_test::app_dir_test {
protected:
    std::string tar;

    void SetUp() override {
        app_test::app_dir_test::SetUp();
        // The name derives from the root's path, which the base class has set by now. A directory
        // left behind by a run that broke off is cleared first, since its files could be taken for
        // this run's.
        side = dir + ".side";
        fs::remove_all(side);
        fs::create_directory(side);
        ASSERT_TRUE(test_peer::program("tar", "tar", tar));
    }

    void TearDown() override {
        // With the error code given, a directory that can't be removed raises no exception, and
        // the base class still gets to clean up.
        std::error_code ignored;
        fs::remove_all(side, ignored);
        app_test::app_dir_test::TearDown();
    }

    // Sets the cells by their column names and saves the row once at the end, so that its file, or
    // its record while the save log is on, is written with all cells together. The returned id is
    // also the number in the file name, as in admins/3.xml for row 3.
    int add(table& tb, std::initializer_list<std::pair<const char*, const char*>> cells) {
        int id = tb.new_row(false);
        for (const auto& [c, v] : cells) tb.set(id, column_named(tb, str(c)), str(v), false, false);
        tb.save_row(id, true);
        return id;
    }

    // A configuration with rows in tables the long-standing list left out.
    void populate() {
        // The rows refer to each other by number: the account names tenant 1, extension 1 and
        // alias 1 as plain text. That holds only in fresh tables, where each first row gets id 1.
        int tenant = add(domains::rows, {{"name", "example.com"}});
        add(domain_alias::rows, {{"domain", "1"}, {"name", "example.com"}});
        int ext = add(extensions::rows, {{"first_name", "Ann"}});
        int alias = add(user_alias::rows, {{"name", "40"}, {"domain", "1"}, {"user", "1"}, {"type", "acc"}});
        int account = add(users::rows, {{"type", "extensions"}, {"id", "1"}, {"domain", "1"}, {"alias", "1"}});
        // Checks the numbers the texts above rely on. An ASSERT in a helper leaves just the
        // helper, so after a failure here the calling test goes on with the rows made so far.
        ASSERT_EQ(tenant, 1);
        ASSERT_EQ(ext, 1);
        ASSERT_EQ(alias, 1);
        ASSERT_EQ(account, 1);
        add(apptokens::rows, {{"token", "tok"}});
        add(admins::rows, {{"name", "boss"}, {"domain", "1"}, {"password", "Boss-Secret-1"}});
        add(ipeis::rows, {{"name", "handset"}, {"domain", "1"}});
        add(btmpl::rows, {{"name", "layout"}});
        add(smsprovider::rows, {{"domain", "1"}, {"name", "sms"}});
        add(billcfg::rows, {{"name", "rates"}});
        add(integrations::rows, {{"name", "crm"}});
        int c = cdr::rows.new_row(false);
        cdr::rows.set(c, cdr::d, str("1"), false);
        cdr::rows.set(c, cdr::t0, str("1700000000.000"), true);
        // The setting that the restore test changes after its export, to see the import bring this
        // value back.
        ctrl_write_registry(setting_sys_adr, str("pbx.example.com"), true);
        // One load's repairs first, so that the state is the one a load leaves.
        startup_data_pass();
        // After these two calls the tenant has its default group. Without them the import's own
        // repairs would add rows, and comparing the row files before and after would fail although
        // nothing was lost.
        migrate_groups_at_start();
    }
};

// A full round: snapshot, export, changes of several kinds, import, and then the settings, the
// tables in memory and the files on disk are each compared, as the import has to bring all three
// into line.
TEST_F(config_archive_test, export_then_import_restores_rows_and_settings) {
    populate();
    ASSERT_EQ(groups::rows.size(), 1);   // the tenant's default group
    // Taken before the export and before any change, as the state the import must lead back to.
    std::map<std::string, std::string> before = row_files();
    str archive = export_archive();
    // Searches the raw bytes of the archive for the start of an entry's name, so a table whose
    // directory was left out is reported by its name.
    for (const char* dir : {"admins/", "groups/", "group_permissions/", "apptokens/", "ipeis/", "btmpl/", "smsprovider/",
                            "billcfg/", "integrations/", "cdr/", "users/"})
        EXPECT_GE(archive.find(str(dir)), 0) << dir;

    // Changes after the export, which the import takes back.
    ctrl_write_registry(setting_sys_adr, str("other.example.com"), true);
    // A row the archive doesn't know: the count of one tenant below shows that the import replaces
    // the rows and doesn't merge them with those present.
    add(domains::rows, {{"name", "later.com"}});
    groups::rows.delete_all_rows();
    apptokens::rows.delete_all_rows();
    admins::rows.delete_all_rows();
    // write_file takes the content first and the path second. Neither of these two files is in the
    // archive, as both are made after the export; they differ in whether the import may delete
    // them.
    ASSERT_TRUE(write_file(str("sound"), str("audio_en/prompt.wav")));
    ASSERT_TRUE(write_file(str("old"), str("recordings/old.wav")));

    ASSERT_TRUE(config_archive_import(archive));
    EXPECT_TRUE(logged("Configuration: Successfully loaded configuration"));
    EXPECT_EQ(s(setting_value(setting_sys_adr)), "pbx.example.com");
    EXPECT_EQ(domains::rows.size(), 1);
    EXPECT_EQ(groups::rows.size(), 1);
    EXPECT_EQ(apptokens::rows.size(), 1);
    ASSERT_EQ(admins::rows.size(), 1) << "a hidden table comes back like the others";
    EXPECT_EQ(s(admins::rows.get(admins::rows.first(), admins::password)), "Boss-Secret-1");
    EXPECT_EQ(ipeis::rows.size(), 1);
    // Read by row number: rows keep the ids they had at the export, on which the references
    // between tables depend.
    EXPECT_EQ(s(btmpl::rows.get(1, btmpl::name)), "layout");
    EXPECT_EQ(smsprovider::rows.size(), 1);
    EXPECT_EQ(billcfg::rows.size(), 1);
    EXPECT_EQ(integrations::rows.size(), 1);
    EXPECT_EQ(cdr::rows.row_count(), 1);
    EXPECT_EQ(s(users::rows.get(1, users::type)), "extensions");
    // Beyond the counts above, this catches a row file that stayed on disk without its row, such
    // as the later tenant's, and any byte that differs in a restored one.
    EXPECT_EQ(row_files(), before);
    // Audio of the prompts stays; older recordings go with the data files.
    EXPECT_EQ(s(load_file(str("audio_en/prompt.wav"))), "sound");
    EXPECT_FALSE(file_not_empty(str("recordings/old.wav")));
    // The import unpacks into a staging directory first; after a success nothing of it may be left
    // in the root.
    EXPECT_FALSE(fs::exists(config_import_staging));
}

TEST_F(config_archive_test, a_tenant_without_group_gets_its_default_group_after_import) {
    populate();
    // Both tables are emptied before the export, so the archive holds no group and no permission,
    // and whatever is found afterwards was made by the import's repairs.
    groups::rows.delete_all_rows();
    group_permissions::rows.delete_all_rows();
    str archive = export_archive();
    ASSERT_TRUE(config_archive_import(archive));
    ASSERT_EQ(groups::rows.size(), 1);
    // The quotation marks belong to the stored value, a quoted member name, and aren't an effect
    // of printing it.
    EXPECT_EQ(s(groups::rows.get(groups::rows.first(), groups::members)), "\"public\"");
    EXPECT_EQ(group_permissions::rows.size(), 8);
}

// Checks the writer with a reader that shares no code with it: a mistake made alike in the export
// and in the import would pass a round trip but not GNU tar.
TEST_F(config_archive_test, gnu_tar_lists_and_extracts_the_export) {
    populate();
    ASSERT_TRUE(write_file(export_archive(), beside("export.tar")));
    std::string out;
    // A listing succeeds only if tar accepts every header and the end of the archive, and its
    // output goes into the failure message.
    ASSERT_EQ(test_shell::run(tar + " -tvf " + side + "/export.tar", out), 0) << out;
    EXPECT_NE(out.find("pbx.xml"), std::string::npos);
    EXPECT_NE(out.find("users/1.xml"), std::string::npos);
    ASSERT_EQ(test_shell::run("mkdir " + side + "/x && " + tar + " -C " + side + "/x -xf " + side + "/export.tar", out), 0) << out;
    for (const auto& [p, content] : row_files()) {
        // rfind with position 0 asks whether the path starts with the staging directory's name;
        // files there are the import's working copies and belong to no export.
        if (p.rfind(config_import_staging, 0) == 0) continue;
        EXPECT_EQ(s(load_file(t(side + "/x/" + p), true)), content) << p;
    }
}

// The export writes plain file entries, while an administrator's own archive usually also holds
// directories. Each archive here is made by another program or layout from the same tree, and all
// must restore the same rows.
TEST_F(config_archive_test, imports_gnu_tar_archives_of_whole_directories) {
    populate();
    std::map<std::string, std::string> before = row_files();
    std::string out;
    // Two tars joined by a pipe copy the settings and the named directories out of the root.
    // Tables such as admins are left behind on purpose or not, but the import takes an archive
    // without them.
    ASSERT_EQ(test_shell::run("mkdir " + side + "/src && " + tar + " -cf - pbx.xml users user_alias domains "
                              "domain_alias extensions groups group_permissions | " + tar + " -C " + side + "/src -xf -", out), 0)
        << out;
    // Lies in the root and in none of the archives. Entries such as "./" name the root as a
    // directory, and a directory entry empties what it names, so this file tells whether the root
    // was spared.
    ASSERT_TRUE(write_file(str("keep"), str("keep.txt")));
    struct {
        const char* what;
        std::string command;
    } archives[] = {
        {"directories", "cd " + side + "/src && " + tar + " -cf " + side + "/dirs.tar pbx.xml users user_alias domains domain_alias "
                        "extensions groups group_permissions"},
        {"the root as ./", tar + " -C " + side + "/src -cf " + side + "/dirs.tar ."},
        {"v7 of the root", tar + " --format=v7 -C " + side + "/src -cf " + side + "/dirs.tar ."},
        // An extended header before every entry, named "./PaxHeaders/...".
        {"POSIX of the root", tar + " --format=posix -C " + side + "/src -cf " + side + "/dirs.tar ."},
        {"python's default layout", "cd " + side + "/src && " + test_peer::python3_path +
                                        " -c 'import tarfile; t = tarfile.open(\"" + side + "/dirs.tar\", \"w\"); "
                                        "t.add(\".\"); t.close()'"},
    };
    // Every command writes the same dirs.tar anew. The tenants are deleted before each round, so a
    // round can't pass on rows that the one before it restored.
    for (const auto& a : archives) {
        domains::rows.delete_all_rows();
        ASSERT_EQ(test_shell::run(a.command, out), 0) << out;
        ASSERT_TRUE(config_archive_import(load_file(beside("dirs.tar")))) << a.what;
        EXPECT_EQ(domains::rows.size(), 1) << a.what;
        EXPECT_EQ(users::rows.size(), 1) << a.what;
        EXPECT_EQ(s(load_file(str("keep.txt"))), "keep") << a.what;   // the root itself is never emptied
        for (const char* p : {"users/1.xml", "domains/1.xml", "pbx.xml"})
            EXPECT_EQ(s(load_file(str(p))), before[p]) << a.what << p;
    }
}

// One good archive is bent in many ways, and each import must be refused with its own log line and
// refusal word while files and rows stay as they were. The good archive is imported last, which
// shows that the refusals came from the damage and not from the archive underneath.
TEST_F(config_archive_test, a_bad_archive_changes_no_file_and_no_row) {
    populate();
    // Some cases simply append to this archive. That works because the reader skips the zero
    // blocks at its end and goes on to what follows them; a case that needs its block directly
    // behind the last entry cuts the end blocks off first.
    str good = export_archive();
    std::string out;
    ASSERT_TRUE(test_peer::python3());
    // Python's tarfile writes the name as it is given, whereas GNU tar strips a leading "../" on
    // its own unless told otherwise.
    ASSERT_EQ(test_shell::run(std::string(test_peer::python3_path) +
                              " -c \"import tarfile,io; a=tarfile.open('" + side + "/dots.tar','w',format=tarfile.GNU_FORMAT); "
                              "i=tarfile.TarInfo('../x.xml'); d=b'<row/>'; i.size=len(d); a.addfile(i, io.BytesIO(d)); "
                              "a.close()\"", out), 0) << out;
    // The POSIX layout's own name of an entry, in its extended header,
    // climbing out of a table's directory while the header names one inside.
    ASSERT_EQ(test_shell::run(std::string(test_peer::python3_path) +
                              " -c \"import tarfile,io; a=tarfile.open('" + side + "/pax-dots.tar','w'); "
                              "i=tarfile.TarInfo('users/8.xml'); i.pax_headers={'path': 'users/../../x.xml'}; "
                              "d=b'<row/>'; i.size=len(d); a.addfile(i, io.BytesIO(d)); a.close()\"", out), 0) << out;
    ASSERT_TRUE(write_file(str("<row/>"), beside("abs.xml")));
    std::string abs_name = side + "/abs.xml";
    // -P keeps the leading slash, which tar would otherwise remove, and with it the very thing the
    // case is about.
    ASSERT_EQ(test_shell::run(tar + " -P -cf " + side + "/abs.tar " + abs_name, out), 0) << out;
    // tar stores a link as a link when it isn't asked to follow it. The link is removed again at
    // once, so that it exists in the archive but not in the root.
    ASSERT_EQ(test_shell::run("ln -s 1.xml users/link.xml && " + tar + " -cf " + side + "/link.tar users/link.xml && "
                              "rm users/link.xml", out), 0) << out;
    // The cuts: inside an entry's bytes, inside a header, exactly at a
    // header (the first of the tenants' table), in an entry's padding, in the
    // end blocks, and without them; and a whole archive without a table.
    std::vector<entry_place> places = places_of(good);
    ASSERT_GT(places.size(), 3u);
    // The last entry's end, its padding and the end blocks must add up to the whole length. This
    // proves that places_of read to the end, so the offsets used for the cuts below are exact.
    ASSERT_EQ(places.back().content + places.back().size + tar_padding(uint64_t(places.back().size)) + tar_end_size,
              good.length());
    // Three entries to work on: the first tenant row, one of at least 100 bytes, so that a cut 10
    // bytes in lies inside it, and one that needs padding.
    size_t first_domain = 0, big = 0, padded = 0;
    // Starts at 1 so that 0 can mean "not found", and so that each chosen entry has one before it:
    // a line about a cut or a bad header names the entry before.
    for (size_t i = 1; i < places.size(); i++) {
        if (!first_domain && places[i].name.rfind("domains/", 0) == 0) first_domain = i;
        if (!big && places[i].size >= 100) big = i;
        if (!padded && places[i].size % tar_block_size != 0) padded = i;
    }
    ASSERT_TRUE(first_domain && big && padded);
    str without_users;
    // Copies each remaining entry with its header and padding. The slash in the prefix matters,
    // though user_alias/ wouldn't match either way; what is left is a well-formed archive that
    // lacks one table.
    for (const entry_place& p : places)
        if (p.name.rfind("users/", 0) != 0)
            without_users += good.substr(p.header, p.content - p.header + p.size + tar_padding(uint64_t(p.size)));
    without_users += tar_end_blocks();
    const std::string no_end = " without its end blocks: it is cut short or was not written whole";
    // Ends halfway through the last entry's bytes. It is imported after the table of cases, where
    // the log line is checked by its beginning only.
    str truncated = good.left(places.back().content + places.back().size / 2);
    // Six bytes of "users/" and 1019 of "n" make 1025, one more than the 1024 that
    // tar_name_longest allows.
    const std::string too_long = "users/" + std::string(tar_name_longest - 5, 'n');
    str symlink_header = tar_header(str("users/link.xml"), 0, 0);
    // Type '2' is a symbolic link. The header is sealed after the change; with a stale checksum it
    // would be refused as damaged before its type mattered.
    symlink_header.set_at(tar_type_offset, '2');
    symlink_header = sealed(symlink_header);
    // Taken once all helper files are made, since from here on nothing in the root may change, not
    // even by a leftover of the staging directory.
    std::map<std::string, std::string> before = tree();
    int rows_before = domains::rows.size() + users::rows.size() + groups::rows.size() + extensions::rows.size();
    str settings = load_file(str("pbx.xml"));
    // Each case pairs an archive with the log line for the administrator and the short word for
    // the calling code. Several differ by one byte or one block from a valid archive, so that a
    // single check of the reader answers for each.
    struct {
        const char* what;
        // Sizes in the cases are counted by hand. "6 a=b" with its newline is six bytes long and
        // so a valid extended record, while "9 a=bc" claims nine and has six. The header with a
        // bad size has 5 bytes of name and 119 NULs, which put the eleven nines at offset 124, the
        // size field; 377 more fill the 512 bytes. The long name record of 13 bytes has an "x"
        // behind the NUL that ends the name.
        str archive;
        // The whole text as logged, or just its beginning when it ends in a blank, as for the
        // settings cases, where a position and the parser's words follow.
        std::string line;
        // Several causes share a word: damaged_archive covers bad checksums, malformed records and
        // cuts inside an entry, while a cut that leaves whole entries is no_end_blocks. The log
        // line tells them apart.
        const char* refusal;
    } cases[] = {
        {"../ name", good + load_file(beside("dots.tar")),
         "Configuration: The entry ../x.xml lies outside the configuration's directories", "refused_entry"},
        {"../ in an extended header's path", good + load_file(beside("pax-dots.tar")),
         "Configuration: The entry users/../../x.xml lies outside the configuration's directories", "refused_entry"},
        {"absolute name", good + load_file(beside("abs.tar")),
         "Configuration: The entry " + abs_name + " lies outside the configuration's directories", "refused_entry"},
        {"symbolic link", good + load_file(beside("link.tar")),
         "Configuration: The entry users/link.xml is no file (a link, a directory with content or another kind)",
         "refused_entry"},
        {"empty file", good + single_entry(str("users/9.xml"), str()),
         "Configuration: The entry users/9.xml is an empty file", "refused_entry"},
        {"outside the tables", good + single_entry(str("quilmd"), str("binary")),
         "Configuration: The entry quilmd lies outside the configuration's directories", "refused_entry"},
        {"a name with a blank", good + single_entry(str("users/a b.xml"), str("<row/>")),
         "Configuration: The name of the entry after " + places.back().name +
             " holds a blank, a control byte below 32 or a byte above 127",
         "refused_entry"},
        {"a GNU long name longer than the longest", good + tar_blocks::long_name_record(too_long) +
                                                        single_entry(t(too_long.substr(0, 100)), str("<row/>")),
         "Configuration: The name of the entry after " + places.back().name +
             " is 1025 bytes long, more than the 1024 bytes a name in an archive may have",
         "refused_entry"},
        {"an extended header's path longer than the longest",
         good.left(good.length() - tar_end_size) + tar_blocks::extended(tar_blocks::record("path", too_long)) +
             single_entry(str("users/7.xml"), str("<row/>")) + tar_end_blocks(),
         "Configuration: The name of the entry after " + places.back().name +
             " is 1025 bytes long, more than the 1024 bytes a name in an archive may have",
         "refused_entry"},
        {"a malformed GNU long name", good.left(good.length() - tar_end_size) +
                                          tar_blocks::long_name_record(std::string("users/7.xml\0x", 13)) +
                                          single_entry(str("users/7.xml"), str("<row/>")) + tar_end_blocks(),
         "Configuration: The archive is damaged: the long name record after " + places.back().name +
             " is malformed, or no entry follows it",
         "damaged_archive"},
        {"GNU's long link name before a link", good + tar_blocks::long_name_record(too_long, 'K') + symlink_header,
         "Configuration: The entry users/link.xml is no file (a link, a directory with content or another kind)",
         "refused_entry"},
        {"random first block", str('\x5a', 512) + good, "Configuration: The upload is not a tar archive",
         "not_an_archive"},
        {"a block that is no header after the entries", good.left(good.length() - tar_end_size) + str('\x5a', 512) +
                                                             tar_end_blocks(),
         "Configuration: The archive is damaged: the block after " + places.back().name + " is no tar header",
         "damaged_archive"},
        {"size not octal", good + sealed(str("x.xml") + str('\0', 119) + str("99999999999") + str('\0', 377)),
         "Configuration: The archive is damaged: the header after " + places.back().name +
             " gives a size that is not an octal number",
         "damaged_archive"},
        {"a name byte changed in a header", damaged(good, places[padded].header + 1),
         "Configuration: The archive is damaged: the header after " + places[padded - 1].name +
             " does not match its checksum",
         "damaged_archive"},
        {"a size byte changed in a header", damaged(good, places[big].header + tar_size_offset + 5),
         "Configuration: The archive is damaged: the header after " + places[big - 1].name +
             " does not match its checksum",
         "damaged_archive"},
        {"the type changed in a header", damaged(good, places[first_domain].header + tar_type_offset),
         "Configuration: The archive is damaged: the header after " + places[first_domain - 1].name +
             " does not match its checksum",
         "damaged_archive"},
        {"the settings file's header changed", damaged(good, 2),
         "Configuration: The archive is damaged: the header at its start does not match its checksum",
         "damaged_archive"},
        {"an extended header without its entry", good.left(good.length() - tar_end_size) + tar_blocks::extended("6 a=b\n") +
                                                      tar_end_blocks(),
         "Configuration: The archive is damaged: the extended header after " + places.back().name +
             " is malformed, or no entry follows it",
         "damaged_archive"},
        {"a malformed extended header", good.left(good.length() - tar_end_size) + tar_blocks::extended("9 a=bc") +
                                             single_entry(str("users/7.xml"), str("<row/>")) + tar_end_blocks(),
         "Configuration: The archive is damaged: the extended header after " + places.back().name +
             " is malformed, or no entry follows it",
         "damaged_archive"},
        {"no settings file", without_first_entry(good),
         "Configuration: The archive holds no settings file pbx.xml", "no_settings_file"},
        {"settings that do not parse", single_entry(str("pbx.xml"), str("garbage")) + without_first_entry(good),
         "Configuration: The settings file of the archive is damaged at line 1, column 1: ", "damaged_settings_file"},
        {"settings cut short", single_entry(str("pbx.xml"), settings.left(settings.length() / 2)) +
                                   without_first_entry(good),
         "Configuration: The settings file of the archive is damaged at line ", "damaged_settings_file"},
        {"settings without secret, with tenants",
         single_entry(str("pbx.xml"), settings.replace_all(str("<random>") + setting_value(setting_random) + "</random>",
                                                           str("<random/>"))) +
             without_first_entry(good),
         "Configuration: The settings file pbx.xml of the archive holds no per-installation secret, and the archive "
         "holds tenants",
         "settings_without_secret"},
        {"nothing", str(), "Configuration: No tar file specified", "no_archive"},
        {"cut inside an entry's bytes", good.left(places[big].content + 10),
         "Configuration: The archive is cut short in the entry " + places[big].name, "damaged_archive"},
        {"cut inside a header", good.left(places[first_domain].header + 200),
         "Configuration: The archive is cut short in the header of " + places[first_domain].name, "damaged_archive"},
        {"cut exactly at a header", good.left(places[first_domain].header),
         "Configuration: The archive ends after " + places[first_domain - 1].name + no_end, "no_end_blocks"},
        {"cut in the padding after an entry", good.left(places[padded].content + places[padded].size + 1),
         "Configuration: The archive ends after " + places[padded].name + no_end, "no_end_blocks"},
        {"cut inside the end blocks", good.left(good.length() - 600),
         "Configuration: The archive ends after " + places.back().name + no_end, "no_end_blocks"},
        {"without the end blocks", good.left(good.length() - tar_end_size),
         "Configuration: The archive ends after " + places.back().name + no_end, "no_end_blocks"},
        {"without a table", without_users,
         "Configuration: The archive holds nothing of the table users, which every export holds", "missing_table"},
    };
    for (const auto& c : cases) {
        // A line of its own between the cases: equal lines in a row are folded.
        log_message(log_general, 0, 0, str(c.what));
        // Cleared after the separating line is logged, so that the checks below can find only what
        // this case's import wrote.
        log_clear();
        str refusal;
        EXPECT_FALSE(config_archive_import(c.archive, &refusal)) << c.what;
        EXPECT_EQ(s(refusal), c.refusal) << c.what;
        // A line given up to a blank is the beginning of the one logged.
        EXPECT_TRUE(c.line.back() == ' ' ? app_test::logged_prefix(c.line) : logged(c.line))
            << c.what << ": " << (app_test::log_texts().empty() ? "" : app_test::log_texts().back());
        EXPECT_FALSE(logged("Configuration: Successfully loaded configuration")) << c.what;
        // Compares every file with its content, so it also fails when the import left staged files
        // behind or touched a file before it noticed the fault.
        EXPECT_EQ(tree(), before) << c.what;
        // The files alone wouldn't show rows that were dropped from or added to the tables in
        // memory.
        EXPECT_EQ(domains::rows.size() + users::rows.size() + groups::rows.size() + extensions::rows.size(), rows_before) << c.what;
    }
    // A truncated archive: its last entry is short.
    log_clear();
    str refusal;
    EXPECT_FALSE(config_archive_import(truncated, &refusal));
    EXPECT_EQ(s(refusal), "damaged_archive");
    EXPECT_TRUE(app_test::logged_prefix("Configuration: The archive is cut short in the entry "));
    EXPECT_EQ(tree(), before);
    // The whole archive is still taken.
    EXPECT_TRUE(config_archive_import(good, &refusal));
    // The same variable still held damaged_archive from the import before, so an import that
    // succeeds has to empty it.
    EXPECT_EQ(s(refusal), "");
}

// The recordings of a tenant with a long name lie at paths longer than a tar
// header's name field: the export holds each under its whole path (GNU tar
// and bsdtar list it so), and the import puts each back byte for byte, up to
// the longest name the import takes.
TEST_F(config_archive_test, long_paths_survive_the_export_and_the_import) {
    populate();
    std::string bsdtar;
    // A second lister, as readers differ in how they take names that don't fit the header's field;
    // it comes from a package of its own.
    ASSERT_TRUE(test_peer::program("bsdtar", "libarchive-tools", bsdtar));
    const std::string tenant = "a-tenant-name-of-seventy-four-bytes-for-the-archive." + std::string(17, 'x') + ".test";
    // The lengths are asserted because the test depends on them: with "recordings/", the
    // extension's directory and the file name, 74 grow to 115 bytes, more than the 100 of a tar
    // header's name field.
    ASSERT_EQ(tenant.size(), 74u);
    const std::string recording = "recordings/" + tenant + "/201/20270103-180706-o-201.wav";
    ASSERT_EQ(recording.size(), 115u);
    // Built from directories of 200 bytes because a single file name may have at most 255 on
    // Linux. The start is 11 + 4 * 201 = 815 bytes long, so 205 times "h" and ".wav" bring it to
    // 1024.
    std::string longest = "recordings/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                          std::string(200, 'f') + "/" + std::string(200, 'g') + "/";
    longest += std::string(tar_name_longest - longest.size() - 4, 'h') + ".wav";
    ASSERT_EQ(int(longest.size()), tar_name_longest);
    // 70001 bytes are 136 whole blocks and 369 bytes, so this entry also needs 143 bytes of
    // padding; "RIFF" is merely a small content for the longest name.
    const std::map<std::string, std::string> files = {{recording, std::string(70001, '\x55')}, {longest, "RIFF"}};
    for (const auto& [name, content] : files) {
        make_parent_directories(t(name));
        ASSERT_TRUE(write_file(t(content), t(name)));
    }
    str archive = export_archive();
    // The closing zero blocks show that the export ran to its end and didn't break off at one of
    // the long names.
    ASSERT_EQ(s(archive.right(tar_end_size)), std::string(tar_end_size, '\0'));
    ASSERT_TRUE(write_file(archive, beside("export.tar")));
    for (const std::string& lister : {tar, bsdtar}) {
        std::string out;
        ASSERT_EQ(test_shell::run(lister + " -tf " + side + "/export.tar", out), 0) << lister << ": " << out;
        // The newlines on both sides demand the whole path on a line of its own, so a name cut at
        // 100 bytes wouldn't match. The one in front is there since the settings file is listed
        // first.
        for (const auto& [name, content] : files)
            EXPECT_NE(out.find("\n" + name + "\n"), std::string::npos) << lister << " " << name.size();
    }
    // Without this the files would still lie in the root, and the comparison at the end could pass
    // on the old ones.
    for (const auto& [name, content] : files) ASSERT_TRUE(remove_file(t(name)));
    ASSERT_TRUE(config_archive_import(archive));
    for (const auto& [name, content] : files) EXPECT_EQ(s(load_file(t(name), true)), content) << name.size();
}

// An export that cannot put one of the files it lists into the archive
// adds nothing and says which file and why, as an error: a name the import
// would not take, a FIFO, a socket.
TEST_F(config_archive_test, an_export_that_cannot_hold_a_file_adds_nothing) {
    populate();
    const std::string too_long = "recordings/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                 std::string(200, 'f') + "/" + std::string(200, 'g') + "/" + std::string(206, 'h') +
                                 ".wav";
    // The same pattern as the longest name in the test before, with 206 instead of 205 times "h".
    ASSERT_EQ(int(too_long.size()), tar_name_longest + 1);
    enum made_as { regular_file, fifo, unix_socket };
    struct {
        const char* what;
        made_as kind;
        std::string path;
        std::string fault;
    } cases[] = {
        {"a name one byte longer than the longest", regular_file, too_long,
         "its name is 1025 bytes long, more than the 1024 bytes a name in an archive may have"},
        {"a name with a blank", regular_file, "recordings/a b.wav",
         "its name holds a blank, a control byte below 32 or a byte above 127"},
        {"a FIFO", fifo, "recordings/pipe.wav", "it is not a regular file"},
        {"a socket", unix_socket, "users/s.sock", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        log_clear();
        // Each case makes one file the export can't hold, tries the export, and removes the file
        // again, so that the next case fails for its own file.
        make_parent_directories(t(c.path));
        if (c.kind == fifo) {
            ASSERT_EQ(mkfifo(c.path.c_str(), 0640), 0) << c.what;
        } else if (c.kind == unix_socket) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // The path is relative to the root and short, since sun_path has room for about a
            // hundred bytes.
            snprintf(a.sun_path, sizeof a.sun_path, "%s", c.path.c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << c.what;
            // Closing the descriptor doesn't remove the socket's file, which is what the export
            // then comes upon.
            close(fd);
        } else {
            ASSERT_TRUE(write_file(str("RIFF"), t(c.path))) << c.what;
        }
        chunk_buffer b;
        // A piece that was in the buffer before the export, standing for what a caller has already
        // queued. The count of 1 and the text below show that it is neither lost nor followed by
        // part of an archive.
        b.push(str("before"));
        str fault;
        EXPECT_FALSE(config_archive_export_files(b, &fault)) << c.what;
        EXPECT_EQ(s(fault), c.path + ": " + c.fault) << c.what;
        EXPECT_EQ(b.count(), 1) << c.what;
        EXPECT_EQ(s(b.join()), "before") << c.what;
        // Walks the log records itself, because the level has to be checked together with the
        // text.
        bool error = false;
        for (const log_record& r : log_buffer_global().records)
            error = error || (r.level == 0 && s(r.text) == "Configuration: Cannot export " + c.path + ": " + c.fault);
        EXPECT_TRUE(error) << c.what << ": " << (app_test::log_texts().empty() ? "" : app_test::log_texts().back());
        ASSERT_EQ(unlink(c.path.c_str()), 0) << c.what;
    }
    str fault;
    chunk_buffer b;
    // With all of the offending files gone, the same configuration can be exported, so none of the
    // refusals had another cause.
    EXPECT_TRUE(config_archive_export_files(b, &fault));
    EXPECT_EQ(s(fault), "");
}

// A file the daemon's user may not read is answered before the archive,
// with the system's words, and one of another owner that it may read goes
// in: as root, by a child that takes another user's id (a file of root's it
// may not read, one of its own whose owner's bits deny it); as any other
// user, by files of its own whose bits deny it.
TEST_F(config_archive_test, a_file_the_daemon_may_not_read_is_named_before_the_archive) {
    // One directory for each file, as an export of a directory stops at a file it can't read; each
    // directory thus gives its own answer.
    const char* const files[] = {"recordings/a/theirs.wav", "recordings/b/mine.wav", "recordings/c/open.wav"};
    for (const char* f : files) {
        make_parent_directories(str(f));
        ASSERT_TRUE(write_file(str("RIFF"), str(f)));
    }
    // The child gives up its user id, which must not happen to the test process. Its findings come
    // back as text, and the parent does the comparing.
    std::string got = text_from_forked_child([&files] {
        const uid_t other = 65534;
        bool root = geteuid() == 0;
        // The way in for the other user.
        for (const char* d : {".", "recordings", "recordings/a", "recordings/b", "recordings/c"})
            if (root && chmod(d, 0755) != 0) return std::string("cannot open ") + d;
        // The modes and the owner are changed first and seteuid comes last, since the other user
        // could no longer change files of root. The second file, mode 0200, belongs to the other
        // user itself, which may write but not read it. Without root the first two files simply
        // lose all of their permission bits.
        bool ready = root ? chmod(files[0], 0600) == 0 && chown(files[1], other, 0) == 0 &&
                                chmod(files[1], 0200) == 0 && chmod(files[2], 0644) == 0 && seteuid(other) == 0
                          : chmod(files[0], 0) == 0 && chmod(files[1], 0) == 0;
        if (!ready) return std::string("no other user or modes");
        std::string out;
        for (const char* d : {"recordings/a", "recordings/b", "recordings/c"}) {
            chunk_buffer b;
            str fault;
            // A directory that can be exported reports its number of pieces, 1 for the single
            // file, and a refused one the fault text.
            out += export_directory(b, str(d), fault) ? "exported " + std::to_string(b.count()) + "\n" : s(fault) + "\n";
        }
        return out;
    });
    // Asks the system for its wording, so that the expectation matches whatever text this C
    // library has for a denied access.
    const std::string denied = strerror(EACCES);
    EXPECT_EQ(got, std::string(files[0]) + ": " + denied + "\n" + files[1] + ": " + denied + "\nexported 1\n");
}

// A file the export listed that is gone when the archive streams cannot be
// in it: the archive breaks off before it, without its end blocks, so that
// the import refuses what was sent.
TEST_F(config_archive_test, a_file_gone_while_the_export_streams_cuts_the_archive_off) {
    populate();
    ASSERT_TRUE(write_file(str("RIFF-late"), str("recordings/gone.wav")));
    chunk_buffer b;
    ASSERT_TRUE(config_archive_export_files(b));
    // Removed after the listing has succeeded and before any piece is pulled, since the files are
    // opened while the archive streams.
    ASSERT_TRUE(remove_file(str("recordings/gone.wav")));
    str out;
    // The loop ends at the missing file just as it would at a regular end; the broken flag is what
    // tells the two apart.
    while (b.append_next_piece(out)) {
    }
    EXPECT_TRUE(b.broken);
    // The pieces behind the missing file are dropped as well, so a sender can't go on with them
    // and deliver an archive with a hole.
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(logged("Could not open file recordings/gone.wav (No such file or directory): the archive is cut off "
                       "before it"));
    str refusal;
    EXPECT_FALSE(config_archive_import(out, &refusal));
    // Either word will do: which one it is depends on whether the break lies between two entries
    // or within one.
    EXPECT_TRUE(refusal == "no_end_blocks" || refusal == "damaged_archive") << s(refusal);
}

// Wherever an export is cut, between two entries or inside one, its import
// is refused and nothing changes: a cut that leaves every entry whole is no
// less a cut.
TEST_F(config_archive_test, every_cut_of_an_export_is_refused) {
    populate();
    str good = export_archive();
    std::vector<entry_place> places = places_of(good);
    // Makes sure that the cuts cover a fair number of entries, as a short list would let the test
    // pass while trying little.
    ASSERT_GT(places.size(), 10u);
    std::map<std::string, std::string> before = tree();
    int rows_before = domains::rows.size() + users::rows.size() + extensions::rows.size();
    std::vector<int> cuts;
    // Seven cuts for an entry: before its header, inside it, at the start, middle and end of the
    // content, one byte further, and after the padding. For an entry of 6 bytes at content offset
    // 1024 the last five are 1024, 1027, 1030, 1031 and 1536.
    for (const entry_place& p : places) {
        int end = p.content + p.size;
        for (int at : {p.header, p.header + 100, p.content, p.content + p.size / 2, end, end + 1,
                       end + tar_padding(uint64_t(p.size))})
            if (at > 0) cuts.push_back(at);
    }
    // Counted from the end, to cut within and around the end blocks. Taking off 512 bytes leaves
    // whole zero blocks but too few of them, which is no complete end either.
    for (int back : {1, 511, 512, 513, tar_end_size}) cuts.push_back(good.length() - back);
    for (int at : cuts) {
        str refusal;
        EXPECT_FALSE(config_archive_import(good.left(at), &refusal)) << at;
        EXPECT_TRUE(refusal == "no_end_blocks" || refusal == "damaged_archive") << at << ": " << s(refusal);
    }
    // The log isn't cleared between the cuts, so this one check speaks for all of them.
    EXPECT_FALSE(logged("Configuration: Successfully loaded configuration"));
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(domains::rows.size() + users::rows.size() + extensions::rows.size(), rows_before);
    str refusal;
    EXPECT_TRUE(config_archive_import(good, &refusal));
}

// With the daemon's save log: the export holds every save that returned,
// also one whose file the log still holds, and never the logs themselves.
TEST_F(config_archive_test, the_export_holds_what_the_log_confirmed_and_no_log) {
    populate();
    // Switched on after populate(), whose rows were thus written straight to their files; the rows
    // added from here on go through the log.
    save_log_on log;
    int late = add(admins::rows, {{"name", "late"}, {"password", "Late-Secret-2"}});
    // The writer has two log names, and either may be the current one. Without a log file the
    // search for "saves-" below would prove nothing.
    ASSERT_TRUE(fs::exists("admins/saves-0.log") || fs::exists("admins/saves-1.log"));
    // A save the applier has not taken: only the log has it.
    save_log_hold_applier(true);
    int held = add(admins::rows, {{"name", "held"}, {"password", "Held-Secret-3"}});
    std::string held_file = "admins/" + std::to_string(held) + ".xml";
    // Confirms the situation the test is about: the save has returned, yet the row has no file of
    // its own.
    ASSERT_FALSE(fs::exists(held_file));
    std::map<std::string, std::string> members;
    for (const auto& [name, content] : entries_of(export_archive())) {
        EXPECT_EQ(name.find("saves-"), std::string::npos) << name;
        members[name] = content;
    }
    // The archive is complete by now. The applier is let go so that it writes the held row's file,
    // against which the exported bytes are compared.
    save_log_hold_applier(false);
    save_log_settle();
    std::string late_file = "admins/" + std::to_string(late) + ".xml";
    ASSERT_TRUE(members.count(late_file));
    EXPECT_EQ(members[late_file], s(load_file(t(late_file))));
    ASSERT_TRUE(members.count(held_file));
    EXPECT_EQ(members[held_file], s(load_file(t(held_file))));
    // Equality with the file alone would also hold for two equally wrong contents, so the row's
    // own name is looked for.
    EXPECT_NE(members[held_file].find("held"), std::string::npos);
}

// With the daemon's save log: the deletions of the import reach their files
// before the archive's files go in (none of them is undone by a deletion
// applied later), and the running writer's logs stay the files it appends
// to, whatever an archive of an older export holds in their place.
TEST_F(config_archive_test, an_import_leaves_the_running_logs_alone) {
    populate();
    save_log_on log;
    add(admins::rows, {{"name", "second"}});
    save_log_settle();
    std::map<std::string, std::string> before = row_files();
    str archive = export_archive();
    // Five accounts that the archive doesn't hold. The import must delete them, and those
    // deletions pass through the log, which sets up the race with the archive's files.
    for (int i = 0; i < 5; i++) add(users::rows, {{"type", "extensions"}, {"domain", "1"}});
    save_log_settle();
    const char* live = fs::exists("users/saves-0.log") ? "users/saves-0.log" : "users/saves-1.log";
    ino_t inode = inode_of(live);
    // inode_of answers 0 for a missing file, and two zeros would pass the comparison below.
    ASSERT_NE(inode, ino_t(0));
    // An older export's copy of the log, and a directory entry that empties
    // the directory first (as GNU tar writes them).
    str older = archive + directory_entry(str("users/")) + single_entry(str(live), str("stale records")) +
                tar_end_blocks();
    log_clear();
    ASSERT_TRUE(config_archive_import(older));
    EXPECT_TRUE(logged(std::string("Configuration: Left out ") + live +
                       ": the save logs of the running system stay as they are"));
    // Waits until the deletions are applied, so that one arriving late would show as a missing row
    // file in the checks that follow.
    save_log_settle();
    // The same inode means that the log was neither deleted nor replaced. A new file under the old
    // name would leave the writer appending to one that no longer has a name.
    EXPECT_EQ(inode_of(live), inode);
    EXPECT_NE(s(load_file(str(live), true)), "stale records");
    EXPECT_EQ(row_files(), before);
    EXPECT_EQ(users::rows.size(), 1);
    // The administrator from populate() and the one added under the running log, whose save must
    // have reached the archive.
    ASSERT_EQ(admins::rows.size(), 2);
}

// What goes depends on the kind of file and on the directory: row files, a table's index and
// recordings are deleted, while the same .xml ending is spared below audio_de.
TEST_F(config_archive_test, data_file_removal_spares_prompts_and_others) {
    for (const char* p : {"a.xml", "users/1.xml", "users/index.txt", "recordings/r.wav", "audio_en/p.wav",
                          "audio_de/x.xml", "users/keep.bin", "notes.txt"})
        ASSERT_TRUE(write_file(str("x"), str(p)));
    remove_data_files(str("."), str());
    for (const char* gone : {"a.xml", "users/1.xml", "users/index.txt", "recordings/r.wav"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    // users/keep.bin lies inside a table's directory and stays, so the directory isn't removed as
    // a whole.
    for (const char* kept : {"audio_en/p.wav", "audio_de/x.xml", "users/keep.bin", "notes.txt"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

// The files that must survive lie where a careless removal would reach them: behind a link inside
// the tree, behind a link given as the tree itself, and in the root.
TEST_F(config_archive_test, remove_tree_never_follows_a_link_nor_empties_the_root) {
    ASSERT_TRUE(write_file(str("precious"), str("outside/data.xml")));
    ASSERT_TRUE(write_file(str("row"), str("users/sub/2.xml")));
    // The target counts from the directory the link lies in, so ../outside seen from users is the
    // outside directory in the root.
    ASSERT_EQ(symlink("../outside", "users/link"), 0);
    ASSERT_TRUE(write_file(str("keep"), str("root.xml")));
    ASSERT_TRUE(write_file(str("log"), str("users/saves-1.log")));
    remove_tree(str("users"));
    EXPECT_TRUE(fs::exists("users"));
    EXPECT_EQ(s(load_file(str("users/saves-1.log"))), "log") << "a running writer's log stays";
    EXPECT_FALSE(fs::exists("users/sub"));
    // The link itself is removed like any other entry, while the file behind it is still there.
    EXPECT_FALSE(fs::is_symlink("users/link"));
    EXPECT_EQ(s(load_file(str("outside/data.xml"))), "precious");
    ASSERT_EQ(symlink("outside", "linked"), 0);
    // Three calls that must leave the files alone: a name that is itself a link to a directory,
    // and the root in two spellings, of which a plain comparison with "." would miss the second.
    remove_tree(str("linked"));
    remove_tree(str("."));
    remove_tree(str("./"));
    EXPECT_EQ(s(load_file(str("outside/data.xml"))), "precious");
    EXPECT_EQ(s(load_file(str("root.xml"))), "keep");
}

}  // namespace

}  // namespace config_archive_test
