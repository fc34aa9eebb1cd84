/*
 * Runs tables against real files in a fresh working directory: a row goes to "<id>.xml" in binary
 * or XML form, and the next free id to "index.txt". The tests drive a table through declaring
 * columns, opening or loading, changing cells and saving, then look at the file bytes, a second
 * table loaded from them, or both. Change and replication handlers write their calls into static
 * lists that the fixture empties before a test. The setting "random" decides the key for encrypted
 * cells, so it must be in place before a secret is stored.
 */
#include "storage/cell_crypt.h"
#include "storage/object_id.h"
#include "storage/row_file.h"
#include "storage/table.h"
#include "storage_fixture.h"
#include "util/encoding.h"

namespace table_files_test {

using namespace storage_test;

namespace {

// Calls that on_change received, as table name and row id in call order. The list is static and
// outlives a test, so counts hold only because SetUp empties it.
std::vector<std::pair<std::string, int>>& callbacks() {
    static std::vector<std::pair<std::string, int>> calls;
    return calls;
}

void on_change(const str& name, int id) { callbacks().push_back({s(name), id}); }

// One call of on_replicate, copied into std::string members so that a test can compare it after
// the call has returned.
struct replicated {
    std::string table;
    int id;
    std::map<std::string, std::string> row;
    std::string object_id;
};

std::vector<replicated>& replicas() {
    static std::vector<replicated> rows;
    return rows;
}

// replication_provide takes plain function pointers, which cannot capture a test's variables, so
// the handler reports through the static list behind replicas().
void on_replicate(const str& name, int id, const std::map<str, str>& row, const str& oid) {
    replicated r{s(name), id, {}, s(oid)};
    for (const auto& [k, v] : row) r.row[s(k)] = s(v);
    replicas().push_back(r);
}

std::vector<std::pair<int, std::string>>& deletions() {
    static std::vector<std::pair<int, std::string>> ids;
    return ids;
}

// Keeps the id and object id in call order; the table name is dropped because the tests that read
// deletions() use a single table.
void on_delete(const str&, int id, const str& oid) { deletions().push_back({id, s(oid)}); }

// Columns for the wider tests: the third argument makes a column encrypted, and the second is true
// for the columns these tests search with find or count. "pin" has both, so a search by value on
// an encrypted column is covered too.
void declare(table& tb) {
    tb.declare_column(str("name"), true);
    tb.declare_column(str("display"));
    tb.declare_column(str("password"), false, true);
    tb.declare_column(str("pin"), true, true);
    tb.declare_column(str("blob"));
}

// Reads the row through get_row and turns it into std::string, whose values gtest can compare and
// print.
std::map<std::string, std::string> row_of(const table& tb, int id) {
    std::map<str, str> m;
    tb.get_row(id, m);
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m) out[s(k)] = s(v);
    return out;
}

}  // namespace

class table_rows_on_disk : public storage_dir_test {
protected:
    // The base SetUp must run first: it clears settings(), so a "random" value set before it would
    // be lost and the encrypted cells would have no key setting.
    void SetUp() override {
        storage_dir_test::SetUp();
        callbacks().clear();
        replicas().clear();
        deletions().clear();
        settings()["random"] = "aW5zdGFsbGF0aW9uIHNlY3JldA==";
    }
};

// Both forms carry every kind of cell through a save and a fresh load.
TEST_F(table_rows_on_disk, round_trip_in_both_forms) {
    // All 256 byte values, zero included, so a cell cut at a zero byte or changed by text handling
    // in either form would show.
    std::string all_bytes;
    for (int i = 0; i < 256; i++) all_bytes += char(i);
    std::string large(1 << 20, 'L');
    // Spreads odd bytes through the 1 MiB of 'L': index 0 gets 0, index 997 gets 997 % 251 = 244,
    // and so on. As 251 is prime and about 1050 places are changed, the values 0 to 250 all turn
    // up.
    for (size_t i = 0; i < large.size(); i += 997) large[i] = char(i % 251);
    struct {
        const char* what;
        std::map<std::string, std::string> cells;
    } rows[] = {
        {"plain", {{"name", "bob"}, {"display", "Bob <b> & 'B'"}}},
        {"all empty", {}},
        {"encrypted", {{"name", "eve"}, {"password", "s3cr3t\x01\xff"}, {"pin", "1234"}}},
        {"encrypted empty", {{"name", "x"}, {"password", ""}}},
        {"binary", {{"name", "bin"}, {"blob", all_bytes}, {"password", all_bytes}}},
        {"large", {{"name", "big"}, {"blob", large}, {"pin", large.substr(0, 70000)}}},
        {"blanks kept", {{"name", " lead"}, {"display", "trail \r\n"}}},
    };
    for (bool binary : {true, false}) {
        // The second pass uses the same directory name; rows left by the first would be loaded as
        // well and break the size and next id checks.
        ASSERT_EQ(system("rm -rf t"), 0);
        std::vector<int> ids;
        std::string oid = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
        {
            // The writing table lives only in this block, so what is checked below comes from the
            // files and not from its memory.
            table tb(true);
            declare(tb);
            if (binary) tb.set_binary_rows();
            tb.load(str("t"));
            for (const auto& r : rows) {
                int id = tb.new_row(false);
                ids.push_back(id);
                // The last two arguments are false: no save and no change callback. The row's
                // cells thus reach the file together in the save_row below.
                for (const auto& [k, v] : r.cells) tb.set(id, column_named(tb, t(k)), t(v), false, false);
                tb.mark_dirty(id);
                tb.save_row(id, false);
                EXPECT_FALSE(tb.is_dirty(id));
            }
            tb.set_object_id(ids[0], t(oid));
            // The row was just saved and its mark is gone. Setting an object id does not mark a
            // row, so without this line the id would stay out of the file.
            tb.mark_dirty(ids[0]);
            tb.save_row(ids[0], false);
        }
        std::string first = file("t/" + std::to_string(ids[0]) + ".xml");
        // Both forms use the ".xml" name; the first four bytes tell them apart.
        EXPECT_EQ(first.substr(0, 4) == "TLVB", binary);

        // This table is never told about binary rows, yet it must load both forms: the reader goes
        // by the file's content.
        table back(true);
        declare(back);
        back.load(str("t"));
        ASSERT_EQ(back.size(), int(std::size(rows)));
        for (size_t i = 0; i < std::size(rows); i++) {
            auto got = row_of(back, ids[i]);
            for (const auto& [k, v] : got) {
                // A cell the row never set counts as empty, so a stray value in another column
                // fails here.
                auto want = rows[i].cells.count(k) ? rows[i].cells.at(k) : std::string();
                EXPECT_EQ(v, want) << rows[i].what << " " << k << (binary ? " binary" : " xml");
            }
            EXPECT_FALSE(back.is_dirty(ids[i]));
        }
        EXPECT_EQ(s(back.object_id(ids[0])), oid);
        EXPECT_EQ(s(back.find_by_object_id(t(oid))), std::to_string(ids[0]));
        // The file holds "pin" encrypted, so this finds the row only if the search works on
        // decrypted values.
        EXPECT_EQ(back.find(column_named(back, str("pin")), str("1234")), ids[2]);
        EXPECT_EQ(back.next_id(), ids.back() + 1);
        // Encrypted cells never reach the file in plain form.
        EXPECT_EQ(file("t/" + std::to_string(ids[2]) + ".xml").find("s3cr3t"), std::string::npos);
        EXPECT_EQ(s(back.read_file_cell(ids[2], str("password"))), "s3cr3t\x01\xff");
        EXPECT_EQ(s(back.read_file_cell(ids[2], str("name"))), "eve");
        EXPECT_EQ(back.read_file_cell(ids[2], str("missing")).length(), 0);
        EXPECT_EQ(back.read_file_cell(999, str("name")).length(), 0);
        // Several cells in one read give what one read per cell gives.
        const str columns[] = {str("name"), str("missing"), str("password"), str("name")};
        // The old contents show that read_file_cells overwrites each output, also for a column the
        // file lacks and, with id 999, for a row without a file. "name" is asked for twice to show
        // that a repeated column is filled both times.
        str values[4] = {str("stale"), str("stale"), str("stale"), str("stale")};
        back.read_file_cells(ids[2], columns, values, 4);
        for (int c = 0; c < 4; c++) EXPECT_EQ(s(values[c]), s(back.read_file_cell(ids[2], columns[c]))) << c;
        back.read_file_cells(999, columns, values, 4);
        for (const str& v : values) EXPECT_EQ(v.length(), 0);
    }
}

TEST_F(table_rows_on_disk, empty_rows_and_empty_encrypted_cells) {
    table bin(true), xml(true);
    bin.set_binary_rows();
    for (table* tb : {&bin, &xml}) tb->declare_column(str("a"));
    bin.open(str("b"));
    xml.open(str("x"));
    bin.new_row(true);
    xml.new_row(true);
    // A row without cells is still a file: the four bytes "TLVB" alone, or an empty row element in
    // XML.
    EXPECT_EQ(file("b/1.xml"), "TLVB");
    EXPECT_EQ(file("x/1.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row/>");

    // The encrypted column is declared after the rows exist. Its empty cell is written, unlike an
    // empty plain one, which is why the files grow although no value was set.
    for (table* tb : {&bin, &xml}) tb->declare_column(str("p"), false, true);
    bin.mark_dirty(1);
    bin.save_row(1, false);
    xml.mark_dirty(1);
    xml.save_row(1, false);
    std::string b = file("b/1.xml");
    // The sum is 4 for "TLVB", 2 bytes before the name, 1 for the name "p", 4 for the length and
    // 16 stored bytes, 27 in all. An empty value still takes 16 bytes because its IV is stored.
    EXPECT_EQ(b.size(), 4u + 2 + 1 + 4 + 16);
    // The length 7 is given because the literal holds zero bytes, where a plain C string would
    // end. The last four bytes are the cell length with the high byte first: 00 00 00 10 is 16.
    EXPECT_EQ(b.substr(4, 7), std::string("\x80\x01p\x00\x00\x00\x10", 7));
    std::string x = file("x/1.xml");
    size_t open = x.find("<p encrypted=\"true\">");
    ASSERT_NE(open, std::string::npos);
    // 20 is the length of the opening tag, so the difference is the length of the text between the
    // tags.
    EXPECT_EQ(x.find("</p>") - open - 20, 24u);   // 16 bytes as Base64
    table back(true);
    back.declare_column(str("p"), false, true);
    back.load(str("x"));
    EXPECT_TRUE(back.exists(1));
    EXPECT_EQ(back.get(1, column_named(back, str("p"))).length(), 0);
}

TEST_F(table_rows_on_disk, the_file_decides_about_decryption_and_the_flag_about_writing) {
    // A binary file in an XML table, with an encrypted cell in a column that is
    // now plain, and a cell of a column no longer declared.
    row_file_writer w(true);
    w.add_cell(str("gone"), str("old"), false);
    w.add_cell(str("pw"), cell_encrypt(str("hidden")), true);
    ASSERT_TRUE(write_file(w.finish(), str("t/4.xml")));
    table tb(true);
    tb.declare_column(str("pw"));
    tb.load(str("t"));
    EXPECT_EQ(s(tb.get(4, column_named(tb, str("pw")))), "hidden");
    // Has to come before the save: the undeclared cell exists only in the file, and the save below
    // writes declared columns alone.
    EXPECT_EQ(s(tb.read_file_cell(4, str("gone"))), "old");
    tb.mark_dirty(4);
    tb.save_row(4, false);
    // The table was not set to binary rows, so the save also turns the file into XML, and "pw" is
    // written in plain form because its column is not encrypted.
    EXPECT_EQ(file("t/4.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><pw>hidden</pw></row>");
}

TEST_F(table_rows_on_disk, load_takes_the_next_id_past_the_rows) {
    struct {
        const char* index;   // nullptr: no file
        int next;
        const char* file_after;
    } cases[] = {{"5", 11, "11"}, {"50", 50, "50"}, {nullptr, 11, "11"}, {"junk", 11, "11"}};
    for (const auto& c : cases) {
        ASSERT_EQ(system("rm -rf t"), 0);
        ASSERT_TRUE(write_file(str("<row><a>3</a></row>"), str("t/3.xml")));
        // The four bytes alone are a valid row with no cells, so row 10 is loaded, while the
        // zero-length file 12 is not and does not push the next id to 13.
        ASSERT_TRUE(write_file(str("TLVB"), str("t/10.xml")));
        ASSERT_TRUE(write_file(str(""), str("t/12.xml")));   // empty: skipped
        if (c.index) {
            ASSERT_TRUE(write_file(str(c.index), str("t/index.txt")));
        }
        table tb(true);
        tb.declare_column(str("a"), true);
        tb.load(str("t"));
        EXPECT_EQ(tb.size(), 2);
        EXPECT_TRUE(tb.exists(3));
        EXPECT_TRUE(tb.exists(10));
        EXPECT_FALSE(tb.exists(12));
        EXPECT_EQ(tb.next_id(), c.next);
        // A lost or stale "index.txt" is written again from the rows.
        EXPECT_EQ(file("t/index.txt"), c.file_after);
        // Row 10 has no value for "a", and a search for the empty string must still find it.
        EXPECT_EQ(tb.find(column_named(tb, str("a")), str()), 10);
        EXPECT_EQ(tb.find(column_named(tb, str("a")), str("3")), 3);
        EXPECT_EQ(tb.new_row(false), c.next);
    }
    // The logged number is 3 while size() is 2, so it is not the count of rows loaded.
    EXPECT_TRUE(logged("Read table t (3 entries)"));
}

TEST_F(table_rows_on_disk, save_row_writes_removes_and_notifies) {
    table tb(true);
    tb.declare_column(str("a"));
    tb.set_change_callback(on_change);
    tb.open(str("t"));
    int id = tb.new_row(true);
    EXPECT_TRUE(file_exists("t/1.xml"));
    ASSERT_EQ(callbacks().size(), 1u);

    // Unchanged value, no mark: nothing written, callback still called.
    ASSERT_TRUE(write_file(str("marker"), str("t/1.xml")));
    // The fourth argument asks for a save and the fifth for the callback. The value is already
    // empty, so the row gets no mark and the save leaves the "marker" text alone; any write would
    // replace it.
    tb.set(id, column_named(tb, str("a")), str(), true, true);
    EXPECT_EQ(file("t/1.xml"), "marker");
    EXPECT_EQ(callbacks().size(), 2u);
    tb.set(id, column_named(tb, str("a")), str(), true, false);
    EXPECT_EQ(callbacks().size(), 2u);

    // Two unsaved changes and a saved third: one write with all three.
    tb.declare_column(str("b"));
    // Columns may be added while rows exist; row 1 takes values for "b" and "c" at once.
    tb.declare_column(str("c"));
    tb.set(id, column_named(tb, str("a")), str("1"), false, false);
    tb.set(id, column_named(tb, str("b")), str("2"), false, false);
    EXPECT_EQ(file("t/1.xml"), "marker");
    tb.set(id, column_named(tb, str("c")), str("3"), true, true);
    EXPECT_EQ(file("t/1.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><a>1</a><b>2</b><c>3</c></row>");

    tb.delete_row(id);
    EXPECT_FALSE(file_exists("t/1.xml"));
    EXPECT_EQ(callbacks().back(), std::make_pair(std::string("t"), 1));

    // Writing to a missing row is logged and changes nothing.
    tb.set(77, column_named(tb, str("a")), str("x"), true, true);
    EXPECT_TRUE(logged("Writing to row 77 which does not exist in table t, ignoring request"));
    EXPECT_FALSE(tb.exists(77));
}

// A table opened on a relative directory keeps its files in the directory it
// was opened in when the working directory changes later: its saves, removals
// and reads of a file's cell all go there, not below the new working directory.
TEST_F(table_rows_on_disk, a_relative_directory_is_bound_where_the_table_was_opened) {
    ASSERT_EQ(mkdir("elsewhere", 0750), 0);
    table tb(true);
    tb.declare_column(str("a"));
    tb.open(str("t"));
    int kept = tb.new_row(true);
    tb.set(kept, column_named(tb, str("a")), str("first"), true, true);
    // From here "t" as a relative path would mean "elsewhere/t", so a table that kept only the
    // given name would go wrong in the calls below.
    ASSERT_EQ(chdir("elsewhere"), 0);
    int id = tb.new_row(true);
    tb.set(id, column_named(tb, str("a")), str("moved"), true, true);
    tb.delete_row(kept);
    std::string cell = s(tb.read_file_cell(id, str("a")));
    // Back first, then compare: the checks use relative paths themselves.
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(cell, "moved");
    EXPECT_TRUE(file_exists("t/2.xml"));
    EXPECT_FALSE(file_exists("t/1.xml"));
    // Ids 1 and 2 were given out, the second after the change of directory, so the index reaches 3
    // only if it too was written in the first place.
    EXPECT_EQ(file("t/index.txt"), "3");
    EXPECT_FALSE(file_exists("elsewhere/t"));
    EXPECT_EQ(tb.directory(), str("t"));
}

// A row whose file could not be written keeps its mark and is written at its
// next save.
TEST_F(table_rows_on_disk, failed_save_keeps_the_mark) {
    table tb(true);
    tb.declare_column(str("a"));
    tb.open(str("t"));
    int id = tb.new_row(false);
    ASSERT_EQ(system("mkdir -p t/1.xml"), 0);   // the rename cannot replace a directory
    tb.set(id, column_named(tb, str("a")), str("v"), true, false);
    EXPECT_TRUE(tb.is_dirty(id));
    EXPECT_TRUE(logged("Could not save row 1 of table t"));
    // rmdir removes only an empty directory, so this also shows that the failed save left nothing
    // inside it.
    ASSERT_EQ(system("rmdir t/1.xml"), 0);
    // No cell is set and no mark is made here; the write happens because the failed save left the
    // mark in place.
    tb.save_row(id, false);
    EXPECT_FALSE(tb.is_dirty(id));
    EXPECT_EQ(file("t/1.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><a>v</a></row>");
}

TEST_F(table_rows_on_disk, table_without_directory_writes_nothing) {
    table tb(true);
    tb.declare_column(str("a"));
    int id = tb.new_row(true);
    // The save asked for has nowhere to go, so the mark stays.
    EXPECT_TRUE(tb.is_dirty(id));
    // An empty directory joined with "/1.xml" would name a file in the root of the file system;
    // these checks make sure that does not happen.
    EXPECT_FALSE(file_exists("/1.xml"));
    EXPECT_FALSE(file_exists("/index.txt"));
    EXPECT_EQ(tb.read_file_cell(id, str("a")).length(), 0);
}

TEST_F(table_rows_on_disk, configuration_modes) {
    ASSERT_TRUE(write_file(str("<row><a>x</a></row>"), str("t/2.xml")));
    ASSERT_TRUE(write_file(str("7"), str("t/index.txt")));
    // The cases share row 2 and the index value 7. A root database alone means rows are not loaded
    // and ids start at 1; adding save-mongodb loads them again. A standby reads the index but not
    // the rows, and neither writes nor replicates.
    struct {
        const char* what;
        bool standby, rootdb, save_mongodb, client;
        bool rows_loaded;
        int next_after_load;
        bool file_written, replicated;
    } cases[] = {
        {"plain", false, false, false, false, true, 7, true, false},
        {"save-mongodb only", false, false, true, false, true, 7, true, false},
        {"root database", false, true, false, true, false, 1, false, true},
        {"root and save-mongodb", false, true, true, true, true, 7, false, true},
        {"root without client", false, true, false, false, false, 1, false, false},
        {"standby", true, false, false, false, false, 7, false, false},
    };
    for (const auto& c : cases) {
        // Row 5 is the one the cases write; a file left from an earlier case would pass for a
        // write in this one.
        ASSERT_EQ(system("rm -f t/5.xml"), 0);
        replicas().clear();
        // The mode is set before the table is made and loaded, since loading already depends on
        // it.
        standby_flag() = c.standby;
        if (c.rootdb) settings()["rootdb_url"] = "mongodb://127.0.0.1/x";
        else settings().erase("rootdb_url");
        storage_set_save_mongodb_url(c.save_mongodb ? str("mongodb://127.0.0.1/y") : str());
        if (c.client) replication_provide(on_replicate, on_delete);
        else replication_provide(nullptr, nullptr);

        table tb(true);
        tb.declare_column(str("a"));
        tb.declare_column(str("p"), false, true);
        tb.load(str("t"));
        EXPECT_EQ(tb.exists(2), c.rows_loaded) << c.what;
        EXPECT_EQ(tb.next_id(), c.next_after_load) << c.what;
        // Makes row 5 exist without new_row, whose id would differ between cases. Without it, set
        // would ignore the missing row.
        tb.row_slot(5);
        tb.set(5, column_named(tb, str("a")), str("new"), false, false);
        tb.set(5, column_named(tb, str("p")), str("pw"), true, false);
        EXPECT_EQ(file_exists("t/5.xml"), c.file_written) << c.what;
        ASSERT_EQ(replicas().size(), c.replicated ? 1u : 0u) << c.what;
        if (c.replicated) {
            EXPECT_EQ(replicas()[0].table, "t");
            EXPECT_EQ(replicas()[0].id, 5);
            // One call carries both changes, as the first set did not save. The encrypted column
            // is handed over as its plain value "pw".
            EXPECT_EQ(replicas()[0].row, (std::map<std::string, std::string>{{"a", "new"}, {"p", "pw"}}));
            EXPECT_EQ(replicas()[0].object_id.size(), 12u);
            // The row had no object id, so one of 12 bytes is made while replicating, and the row
            // must keep the same one that was sent.
            EXPECT_EQ(replicas()[0].object_id, s(tb.object_id(5)));
        }
        // Only the standby keeps the mark, so its change stays pending; in the other cases the
        // save clears it.
        EXPECT_EQ(tb.is_dirty(5), c.standby) << c.what;
    }
    // Row 5 lies below the next id 7, so no case had reason to change the index.
    EXPECT_EQ(file("t/index.txt"), "7");
}

TEST_F(table_rows_on_disk, object_ids) {
    std::string oid = "ABCDEFGHIJKL";
    // The key is the id with its first four bytes moved to the end: "ABCD" leaves the front and
    // follows "EFGHIJKL".
    EXPECT_EQ(s(object_id_key(t(oid))), "EFGHIJKLABCD");
    str made = mongodb_new_object_id(), again = mongodb_new_object_id();
    EXPECT_EQ(made.length(), 12);
    EXPECT_NE(s(made), s(again));
    // Ids made by one process share bytes 4 to 8; the rest must make them differ.
    EXPECT_EQ(s(made.substr(4, 5)), s(again.substr(4, 5)));   // the process part

    table tb(true);
    tb.declare_column(str("a"));
    tb.set_change_callback(on_change);
    tb.open(str("t"));
    int id = tb.new_row(false);
    callbacks().clear();
    tb.set_object_id(id, t(oid));
    EXPECT_EQ(callbacks().size(), 1u);
    EXPECT_FALSE(file_exists("t/1.xml"));   // no mark, nothing written
    EXPECT_EQ(s(tb.find_by_object_id(t(oid))), "1");
    EXPECT_EQ(tb.find_by_object_id(str("nothing-here")).length(), 0);
    // A new object id has to drop the old entry, or the old id would still lead to this row.
    tb.set_object_id(id, str("MNOPQRSTUVWX"));
    EXPECT_EQ(tb.find_by_object_id(t(oid)).length(), 0);
    EXPECT_EQ(s(tb.find_by_object_id(str("MNOPQRSTUVWX"))), "1");
    tb.set_object_id(99, t(oid));   // no such row
    EXPECT_EQ(tb.find_by_object_id(t(oid)).length(), 0);
}

// Emptying a table forgets the object ids, tells the replication, and starts
// the ids again at 1 without a stale id pointing at the new row.
TEST_F(table_rows_on_disk, delete_all_rows_forgets_object_ids) {
    settings()["rootdb_url"] = "mongodb://127.0.0.1/x";
    // With a root database set, the save-mongodb address is what lets the table work with both its
    // files and the replication, as in the mode cases above.
    storage_set_save_mongodb_url(str("mongodb://127.0.0.1/y"));
    replication_provide(on_replicate, on_delete);
    table tb(true);
    tb.declare_column(str("a"), true);
    tb.set_change_callback(on_change);
    tb.open(str("t"));
    int a = tb.new_row(false), b = tb.new_row(false);
    tb.set_object_id(a, str("AAAAAAAAAAAA"));
    tb.set_object_id(b, str("BBBBBBBBBBBB"));
    callbacks().clear();
    tb.delete_all_rows();
    EXPECT_EQ(tb.size(), 0);
    EXPECT_EQ(tb.next_id(), 1);
    EXPECT_EQ(callbacks().size(), 2u);
    EXPECT_EQ(deletions(), (std::vector<std::pair<int, std::string>>{{1, "AAAAAAAAAAAA"}, {2, "BBBBBBBBBBBB"}}));
    // No row may be counted under the empty value any more, so the lookup by value is emptied
    // along with the rows.
    EXPECT_EQ(tb.count(column_named(tb, str("a")), str()), 0);
    int fresh = tb.new_row(false);
    // The new row has id 1 again, as the first deleted row had. An entry left for "AAAAAAAAAAAA"
    // would now find this unrelated row, which the next check rules out.
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(tb.find_by_object_id(str("AAAAAAAAAAAA")).length(), 0);

    // Without a root database the map is emptied all the same.
    settings().erase("rootdb_url");
    replication_provide(nullptr, nullptr);
    deletions().clear();
    tb.set_object_id(fresh, str("CCCCCCCCCCCC"));
    tb.delete_all_rows();
    EXPECT_TRUE(deletions().empty());
    // Id 1 is taken again on purpose: a leftover entry would then point at a row that exists.
    tb.new_row(false);
    EXPECT_EQ(tb.find_by_object_id(str("CCCCCCCCCCCC")).length(), 0);
}

namespace {

// The cells of a row file as stored: encrypted ones as their raw bytes.
std::map<std::string, std::string> stored_cells(const std::string& text) {
    // row_file_read passes the context pointer through to its callback, so the lambda needs no
    // capture and fills the map by way of it. For an XML file the value of an encrypted cell is
    // its Base64 text.
    std::map<std::string, std::string> out;
    row_file_read(
        t(text),
        [](void* context, row_file_form, const str& name, const str& value, bool) {
            (*static_cast<std::map<std::string, std::string>*>(context))[s(name)] = s(value);
            return true;
        },
        &out);
    return out;
}

}  // namespace

// A row saved again keeps the stored bytes of its unchanged secrets; a changed
// secret, another key and a row made anew under the same id get fresh IVs.
TEST_F(table_rows_on_disk, unchanged_encrypted_cells_keep_their_stored_bytes) {
    settings()["random"] = "c2VjcmV0LXNlY3JldC1zZWNyZXQ=";
    table tb(true);
    tb.set_binary_rows();
    declare(tb);
    tb.open(str("k"));
    int id = tb.new_row(false);
    tb.set(id, column_named(tb, str("name")), str("alice"), false, false);
    tb.set(id, column_named(tb, str("password")), str("pw-1"), false, false);
    tb.set(id, column_named(tb, str("pin")), str("1234"), true, false);
    auto first = stored_cells(file("k/1.xml"));
    // 16 bytes of IV and 4 for "pw-1": the encrypted text is as long as the plain one.
    ASSERT_EQ(first["password"].size(), 16u + 4);

    struct step {
        const char* column;   // set before the save; nullptr: only the key changes
        const char* value;
        // Whether the stored bytes equal those of the save just before, not those of the first
        // save.
        bool password_kept, pin_kept;
    } steps[] = {
        {"display", "Alice A.", true, true},   // a plain cell changed
        {"pin", "9999", true, false},          // one secret changed
        {"pin", "9999", true, true},           // set to what it is
        {nullptr, nullptr, false, false},      // another key
        {"display", "Alice B.", true, true},
    };
    auto before = first;
    for (const step& st : steps) {
        if (st.column) {
            tb.set(id, column_named(tb, str(st.column)), str(st.value), true, false);
        } else {
            // The table stays open and picks up the new key at its next save. Bytes stored under
            // the old key could not be read with it, so both secrets must be encrypted again.
            settings()["random"] = "YW5vdGhlci1zZWNyZXQtdmFsdWU=";
            // No value changed, so without the mark save_row would write nothing and the old bytes
            // would remain.
            tb.mark_dirty(id);
            tb.save_row(id, false);
        }
        auto now = stored_cells(file("k/1.xml"));
        EXPECT_EQ(now["password"] == before["password"], st.password_kept) << (st.column ? st.column : "key");
        EXPECT_EQ(now["pin"] == before["pin"], st.pin_kept) << (st.column ? st.column : "key");
        before = now;
    }
    // The file reads back under the current key.
    table back(true);
    declare(back);
    back.load(str("k"));
    EXPECT_EQ(s(back.get(id, column_named(back, str("password")))), "pw-1");
    EXPECT_EQ(s(back.get(id, column_named(back, str("pin")))), "9999");

    // Deleted and made again with the same id and values: nothing is kept.
    tb.delete_row(id);
    // delete_row alone does not give the id back; emptying the table starts the ids at 1 again, so
    // the remade row gets the same id.
    tb.delete_all_rows();
    int again = tb.new_row(false);
    ASSERT_EQ(again, id);
    tb.set(again, column_named(tb, str("password")), str("pw-1"), false, false);
    tb.set(again, column_named(tb, str("pin")), str("9999"), true, false);
    auto remade = stored_cells(file("k/1.xml"));
    // Id, key and value are the same as before, so only a fresh IV can make the bytes differ.
    // Equal bytes would mean that something survived the deletion.
    EXPECT_NE(remade["password"], before["password"]);
    EXPECT_NE(remade["pin"], before["pin"]);
    EXPECT_EQ(s(cell_decrypt(t(remade["pin"]))), "9999");
}

namespace {

// A row's file text as a walk of every declared column in name order makes it:
// each set plain cell, and every encrypted column (set or not) with the stored
// bytes the file holds for it, which must be the encryption of the row's value.
std::string every_column_walk(const table& tb, int id, const std::string& written) {
    // The expected text borrows its encrypted bytes from the written file, because encrypting
    // again would use a new IV and never match. Decrypting them against the row's value keeps the
    // check honest.
    auto stored = stored_cells(written);
    bool xml = written.compare(0, 4, "TLVB") != 0;
    row_file_writer w(!xml);
    str oid = tb.object_id(id);
    if (!oid.empty()) w.add_object_id(oid);
    for (const str& name : tb.column_names()) {
        str value = tb.get(id, column_named(tb, name));
        if (tb.is_encrypted(column_named(tb, name))) {
            auto it = stored.find(s(name));
            std::string bytes = it == stored.end() ? std::string("(missing)") : it->second;
            // XML holds the bytes as Base64 while add_cell takes them raw and encodes them itself;
            // without decoding they would be encoded twice.
            if (xml) bytes = s(base64_decode(t(bytes)));
            EXPECT_EQ(s(cell_decrypt(t(bytes))), s(value)) << s(name);
            w.add_cell(name, t(bytes), true);
        } else if (!value.empty()) {
            w.add_cell(name, value, false);
        }
    }
    return s(w.finish());
}

}  // namespace

// Rows written from their set cells alone come out as the walk of every
// declared column: declared out of name order, with many or few cells set,
// secrets set, empty or changed, with and without an object id.
TEST_F(table_rows_on_disk, row_files_list_the_cells_as_a_walk_of_every_column) {
    struct change {
        const char* column;
        const char* value;
    };
    // The steps build on one another in the same row, so a later one also covers the cells and the
    // object id set before it.
    struct step {
        const char* what;
        std::vector<change> changes;   // "*" sets every column, "-" empties every column
        const char* object_id;         // set after the changes when not null
    } steps[] = {
        {"nothing set", {}, nullptr},
        {"one plain cell", {{"zeta", "z"}}, nullptr},
        {"cells against column order", {{"zeta", "1"}, {"alpha", "2"}, {"Mid", "3"}, {"c07", "x<&>"}}, nullptr},
        {"a secret", {{"pw", "secret"}}, nullptr},
        {"a plain cell beside the secret", {{"beta", "b"}}, nullptr},
        {"the secret changed", {{"pw", "other"}}, nullptr},
        {"the secret emptied", {{"pw", ""}}, nullptr},
        {"every column", {{"*", nullptr}}, nullptr},
        {"some emptied again", {{"zeta", ""}, {"c00", ""}, {"a_pin", ""}, {"c19", ""}}, nullptr},
        {"an object id", {{"c03", "three"}}, "ABCDEFGHIJKL"},
        {"every column emptied", {{"-", nullptr}}, nullptr},
    };
    for (bool binary : {false, true}) {
        table tb(true);
        if (binary) tb.set_binary_rows();
        // Declared in an order that is not the names' order, with more columns
        // than a row holds in its own room.
        std::vector<std::string> names = {"zeta", "pw", "alpha", "Mid", "beta", "a_pin", "~last"};
        // Adds c19 down to c00, padded to two digits, which makes 27 columns with the seven above.
        for (int i = 19; i >= 0; i--) names.push_back((i < 10 ? "c0" : "c") + std::to_string(i));
        for (const std::string& name : names) tb.declare_column(t(name), name == "alpha", name == "pw" || name == "a_pin");
        std::string directory = binary ? "order_b" : "order_x";
        tb.open(t(directory));
        int id = tb.new_row(true);
        std::string path = directory + "/" + std::to_string(id) + ".xml";
        for (const step& st : steps) {
            for (const change& ch : st.changes) {
                if (ch.column[0] == '*' || ch.column[0] == '-') {
                    // "*" gives each column its own value, such as "v-beta" for "beta", so cells
                    // exchanged between columns would show.
                    for (const std::string& name : names)
                        tb.set(id, column_named(tb, t(name)), ch.column[0] == '*' ? t("v-" + name) : str(), false, false);
                } else {
                    tb.set(id, column_named(tb, str(ch.column)), str(ch.value), false, false);
                }
            }
            if (st.object_id) {
                // No save_row is needed here: set_object_id saves a marked row, and the change to
                // "c03" has marked it.
                tb.set_object_id(id, str(st.object_id));
            } else {
                // The first step changes nothing, so the mark is what makes the save write the
                // file.
                tb.mark_dirty(id);
                tb.save_row(id, false);
            }
            std::string written = file(path);
            EXPECT_EQ(written, every_column_walk(tb, id, written)) << st.what << (binary ? " (binary)" : " (xml)");
        }
    }
}

}  // namespace table_files_test
