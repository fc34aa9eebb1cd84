// Index files of the disk table: the record codec, the journal, compaction,
// reading, damage and rebuilding, and what a crash can leave behind.
#include "disk_table_fixture.h"
#include "storage/clear_directory.h"
#include "storage/object_id.h"
#include "storage/row_file.h"
#include "core/file_flusher.h"
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disk_table_index_test {

using namespace disk_table_test;
using namespace storage_test;

namespace {

std::string hex(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        out += digits[bytes.at(i) >> 4];
        out += digits[bytes.at(i) & 15];
    }
    return out;
}

str ids_record(std::initializer_list<int> ids) {
    std::vector<int> v(ids);
    str out;
    index_put_ids(out, v.data(), int(v.size()));
    return out;
}

str full_form_two_rows() {
    // name: "" -> {1}, "bob" -> {2}; kind: "a" -> {1, 2}
    str out;
    index_put_column(out, S("kind"));
    index_put_value(out, S("a"));
    out += ids_record({1, 2});
    index_put_column(out, S("name"));
    index_put_value(out, S(""));
    out += ids_record({1});
    index_put_value(out, S("bob"));
    out += ids_record({2});
    return out;
}

}  // namespace

// ---- the record codec ----

TEST(index_file_codec, records_have_the_documented_bytes) {
    str out;
    index_put_row(out, 5);
    index_put_column(out, S("name"));
    index_put_set(out, S("Bob"));
    index_put_value(out, S(""));
    int ids[2] = {1, 258};
    index_put_ids(out, ids, 2);
    index_put_delete(out);
    EXPECT_EQ(hex(out),
              "7200000005"
              "63046e616d65"
              "7300000003426f62"
              "7600000000"
              "69000000020000000100000102"
              "78");
}

TEST(index_file_codec, every_cut_of_a_record_is_torn_never_misread) {
    str bytes;
    index_put_row(bytes, 7);
    index_put_column(bytes, S("kind"));
    index_put_set(bytes, S("value"));
    index_put_value(bytes, S("xy"));
    bytes += ids_record({3, 4});
    index_put_delete(bytes);
    // Whole records end at these offsets.
    const int ends[] = {5, 11, 21, 28, 41, 42};
    for (int cut = 0; cut <= bytes.length(); cut++) {
        index_file_reader reader(bytes.left(cut));
        index_record r;
        int whole = 0, result;
        while ((result = reader.next(r)) == index_read_record) whole++;
        int expected_whole = 0;
        bool at_boundary = cut == 0;
        for (int e : ends) {
            if (e <= cut) expected_whole++;
            if (e == cut) at_boundary = true;
        }
        SCOPED_TRACE(cut);
        EXPECT_EQ(whole, expected_whole);
        EXPECT_EQ(result, at_boundary ? index_read_end : index_read_torn);
        EXPECT_EQ(reader.offset(), expected_whole ? ends[expected_whole - 1] : 0);
    }
}

TEST(index_file_codec, reads_fields_back_and_rejects_unknown_tags) {
    str bytes;
    index_put_row(bytes, 0x01020304);
    index_put_set(bytes, S("a longer value than fifteen bytes"));
    bytes += ids_record({9, 2048, 4095});
    bytes += 'q';
    index_file_reader reader(bytes);
    index_record r;
    ASSERT_EQ(reader.next(r), index_read_record);
    EXPECT_EQ(r.tag, 'r');
    EXPECT_EQ(r.row, 0x01020304u);
    ASSERT_EQ(reader.next(r), index_read_record);
    EXPECT_EQ(s(r.text), "a longer value than fifteen bytes");
    ASSERT_EQ(reader.next(r), index_read_record);
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(index_record_id(r, 0), 9u);
    EXPECT_EQ(index_record_id(r, 2), 4095u);
    EXPECT_EQ(reader.next(r), index_read_bad_tag);
}

TEST(index_file_codec, huge_announced_count_is_torn) {
    str bytes("i\xff\xff\xff\xff", 5);
    index_file_reader reader(bytes);
    index_record r;
    EXPECT_EQ(reader.next(r), index_read_torn);
}

// Zeros to the end are room an appender allocated ahead; a zero followed by
// anything else is an append whose first byte, copied last, never came.
TEST(index_file_codec, zeros_to_the_end_are_room_and_a_zero_before_bytes_is_torn) {
    str records;
    index_put_row(records, 256);   // ends in a zero byte of its own
    index_put_set(records, S("v"));
    str append;
    index_put_row(append, 3);
    index_put_delete(append);
    struct room_case {
        const char* what;
        str bytes;
        int result;
        bool room;
    };
    std::string page(4096, '\0');
    str one_zero("\0", 1), zeros(page.data(), int(page.size()));
    const room_case cases[] = {
        {"records alone", records, index_read_end, false},
        {"one zero", records + one_zero, index_read_end, true},
        {"a page of zeros", records + zeros, index_read_end, true},
        {"nothing but zeros", zeros, index_read_end, true},
        {"an append without its first byte", records + one_zero + append.substr(1) + zeros, index_read_torn, false},
        {"a lone byte far behind the zeros", records + zeros + S("x"), index_read_torn, false},
    };
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.what);
        index_file_reader reader(c.bytes);
        index_record r;
        int whole = 0, result;
        while ((result = reader.next(r)) == index_read_record) whole++;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reader.ended_in_room(), c.room);
        EXPECT_EQ(whole, c.bytes.starts_with(records) ? 2 : 0);
        EXPECT_EQ(reader.offset(), c.bytes.starts_with(records) ? records.length() : 0);
    }
}

// ---- the journal and the full form ----

class disk_table_index : public disk_table_dir_test {};

TEST_F(disk_table_index, journal_records_follow_each_change) {
    auto tb = open_table();
    int id = tb->new_row(true);
    ASSERT_EQ(id, 1);
    str expected;
    index_put_row(expected, 1);
    index_put_column(expected, S("name"));
    index_put_set(expected, S(""));
    index_put_column(expected, S("kind"));
    index_put_set(expected, S(""));
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(expected));
    EXPECT_EQ(file("t/1.xml"), "TLVB");
    EXPECT_EQ(file("t/index.txt"), "2");

    tb->set(1, column_named(*tb, S("name")), S("bob"), true);
    index_put_column(expected, S("name"));
    index_put_set(expected, S("bob"));
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(expected));

    // A plain column journals nothing, and a change without save stays in memory.
    tb->set(1, column_named(*tb, S("note")), S("hello"), true);
    tb->set(1, column_named(*tb, S("kind")), S("k"), false);
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(expected));
    tb->save_row(1);
    index_put_column(expected, S("kind"));
    index_put_set(expected, S("k"));
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(expected));
    EXPECT_EQ(tb->index_blocks().at(0).journal_count, 4);

    auto again = open_table();
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
    EXPECT_EQ(s(again->get(1, column_named(*again, S("note")))), "hello");
}

TEST_F(disk_table_index, deleting_the_last_row_of_a_block_removes_its_file_and_entry) {
    auto tb = open_table();
    int a = tb->new_row(true);
    tb->set(a, column_named(*tb, S("name")), S("x"), true);
    int b = tb->new_row(true);
    tb->delete_row(a);
    ASSERT_TRUE(file_exists("t/index/0.bin"));
    EXPECT_EQ(tb->index_blocks().at(0).row_count, 1u);
    tb->delete_row(b);
    EXPECT_FALSE(file_exists("t/index/0.bin"));
    EXPECT_EQ(tb->index_blocks().count(0), 0u);
    EXPECT_FALSE(file_exists("t/1.xml"));
    auto again = open_table();
    EXPECT_EQ(again->row_count(), 0);
    EXPECT_EQ(again->next_id(), 3);
}

TEST_F(disk_table_index, compaction_writes_the_full_form_and_journals_afresh) {
    auto tb = std::make_unique<disk_table>();
    tb->declare_column(S("name"), true);
    tb->open(S("t"));
    int a = tb->new_row(true);
    int b = tb->new_row(true);
    tb->set(b, column_named(*tb, S("name")), S("bob"), true);
    // One declared column: the 4097th journal record of the block compacts it.
    int records = tb->index_blocks().at(0).journal_count;
    for (int i = records; i < 4096; i++) tb->set(a, column_named(*tb, S("name")), S(i % 2 ? "p" : "q"), false);
    EXPECT_EQ(tb->index_blocks().at(0).journal_count, 4096);
    tb->set(a, column_named(*tb, S("name")), S(""), false);
    // The compaction waits for the row's save, so that no full form ever holds
    // a value the row's file does not have yet.
    EXPECT_EQ(tb->index_blocks().at(0).journal_count, 4097);
    tb->save_row(a);
    EXPECT_EQ(tb->index_blocks().at(0).journal_count, 0);
    str full;
    index_put_column(full, S("name"));
    index_put_value(full, S(""));
    full += ids_record({1});
    index_put_value(full, S("bob"));
    full += ids_record({2});
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(full));

    // The next change of the same row starts with its own "r" and "c".
    tb->set(a, column_named(*tb, S("name")), S("ann"), true);
    index_put_row(full, 1);
    index_put_column(full, S("name"));
    index_put_set(full, S("ann"));
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(full));

    auto again = std::make_unique<disk_table>();
    again->declare_column(S("name"), true);
    again->open(S("t"));
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("ann")), 1);
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("bob")), 2);
    EXPECT_EQ(again->count(column_named(*again, S("name")), S("")), 0);
    EXPECT_EQ(again->index_blocks().at(0).journal_count, 1);
}

TEST_F(disk_table_index, full_form_after_a_journal_reads_back) {
    // Full form, then a journal moving row 2 to another name.
    str bytes = full_form_two_rows();
    index_put_row(bytes, 2);
    index_put_column(bytes, S("name"));
    index_put_set(bytes, S("carl"));
    put_file("t/index/0.bin", bytes);
    // The row at the end of the journal is checked against its file at opening.
    row_file_writer w(true);
    w.add_cell(S("kind"), S("a"), false);
    w.add_cell(S("name"), S("carl"), false);
    put_file("t/2.xml", w.finish());
    auto tb = open_table();
    EXPECT_EQ(s(tb->all_ids().to_text()), "1 2");
    EXPECT_EQ(s(tb->get(2, column_named(*tb, S("name")))), "carl");
    EXPECT_EQ(tb->count(column_named(*tb, S("name")), S("bob")), 0);
    EXPECT_EQ(tb->find(column_named(*tb, S("kind")), S("a")), 1);
    EXPECT_EQ(tb->next_id(), 3);   // raised by the "r" record
    EXPECT_EQ(file("t/index.txt"), "3");
    EXPECT_EQ(tb->index_blocks().at(0).journal_count, 1);
    EXPECT_EQ(tb->index_blocks().at(0).row_count, 2u);
}

TEST_F(disk_table_index, a_file_whose_rows_are_all_deleted_is_removed) {
    str bytes = full_form_two_rows();
    index_put_row(bytes, 1);
    index_put_delete(bytes);
    index_put_row(bytes, 2);
    index_put_delete(bytes);
    put_file("t/index/0.bin", bytes);
    auto tb = open_table();
    EXPECT_EQ(tb->row_count(), 0);
    EXPECT_FALSE(file_exists("t/index/0.bin"));
    EXPECT_FALSE(logged("Rebuilding index"));
}

TEST_F(disk_table_index, damage_leads_to_a_rebuild_from_the_row_files) {
    struct damage_case {
        const char* what;
        str bytes;
    };
    str unknown_row = full_form_two_rows();
    index_put_row(unknown_row, 9);
    index_put_delete(unknown_row);
    str cut_ids = full_form_two_rows().left(full_form_two_rows().length() - 2);
    str bad_tag = full_form_two_rows();
    bad_tag += 'z';
    str set_without_row;
    index_put_column(set_without_row, S("name"));
    index_put_set(set_without_row, S("bob"));
    str unequal;   // a row only one of the two indexes knows
    index_put_column(unequal, S("name"));
    index_put_value(unequal, S("bob"));
    unequal += ids_record({1, 2});
    index_put_column(unequal, S("kind"));
    index_put_value(unequal, S("a"));
    unequal += ids_record({2});
    const damage_case cases[] = {
        {"x of a row not in the table", unknown_row},
        {"file cut inside an i record", cut_ids},
        {"unknown tag", bad_tag},
        {"s before any r", set_without_row},
        {"indexes of unequal size", unequal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf t"), 0);
        log_clear();
        // The truth: rows 1 and 2 as row files.
        row_file_writer w(true);
        w.add_cell(S("kind"), S("real"), false);
        w.add_cell(S("name"), S("ann"), false);
        put_file("t/1.xml", w.finish());
        put_file("t/2.xml", S("TLVB"));
        put_file("t/index.txt", S("3"));
        put_file("t/index/0.bin", c.bytes);
        auto tb = open_table();
        EXPECT_TRUE(logged("Table t: Rebuilding index for table t"));
        EXPECT_EQ(s(tb->all_ids().to_text()), "1 2");
        EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("ann")), 1);
        EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("")), 2);
        EXPECT_EQ(tb->count(column_named(*tb, S("kind")), S("real")), 1);
        EXPECT_FALSE(file_exists("t/index-rebuilding"));
        auto again = open_table();
        EXPECT_EQ(index_picture(*again), index_picture(*tb));
    }
}

TEST_F(disk_table_index, opening_rebuilds_without_index_directory_only_with_a_next_id) {
    for (int id : {3, 2050, 5000}) {
        row_file_writer w(true);
        w.add_cell(S("name"), t("n" + std::to_string(id)), false);
        put_file("t/" + std::to_string(id) + ".xml", w.finish());
    }
    {
        auto tb = open_table();
        EXPECT_EQ(tb->row_count(), 0);   // no next-id file: opens empty
        EXPECT_FALSE(file_exists("t/index"));
    }
    put_file("t/index.txt", S("57"));
    auto tb = open_table();
    EXPECT_EQ(s(tb->all_ids().to_text()), "3 2050 5000");
    EXPECT_EQ(tb->next_id(), 5001);
    EXPECT_EQ(file("t/index.txt"), "5001");
    EXPECT_TRUE(file_exists("t/index/0.bin"));
    EXPECT_TRUE(file_exists("t/index/1.bin"));
    EXPECT_TRUE(file_exists("t/index/2.bin"));
    EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("n2050")), 2050);
    EXPECT_TRUE(logged("Writing index for table t"));
    EXPECT_TRUE(logged("Table t: Done with index for table t"));
    auto again = open_table();
    EXPECT_TRUE(logged("Table t: Read index"));
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
}

TEST_F(disk_table_index, empty_indexed_value_is_a_v_record_of_length_zero) {
    auto tb = open_table();
    int id = tb->new_row(true);
    tb->write_index_block(0);
    str bytes = t(file("t/index/0.bin"));
    str expected;
    index_put_column(expected, S("kind"));
    index_put_value(expected, S(""));
    expected += ids_record({id});
    index_put_column(expected, S("name"));
    index_put_value(expected, S(""));
    expected += ids_record({id});
    EXPECT_EQ(hex(bytes), hex(expected));
}

// ---- object ids ----

TEST_F(disk_table_index, object_id_journal_is_found_after_opening) {
    str oid("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    str bytes = full_form_two_rows();
    index_put_row(bytes, 2);
    index_put_column(bytes, S("_id"));
    index_put_set(bytes, oid);
    index_put_row(bytes, 1);
    index_put_set(bytes, S("short"));   // not 12 bytes: changes nothing
    put_file("t/index/0.bin", bytes);
    // Row 1 ends the journal: its file, checked at opening, agrees with the index.
    row_file_writer w(true);
    w.add_cell(S("kind"), S("a"), false);
    put_file("t/1.xml", w.finish());
    auto tb = open_table();
    EXPECT_EQ(s(tb->find_by_object_id(oid)), "2");
    EXPECT_EQ(s(tb->find_by_object_id(S("short"))), "");
    EXPECT_EQ(tb->index_blocks().at(0).journal_count, 0);
}

TEST_F(disk_table_index, object_ids_reach_the_file_at_once_and_survive_rewrites) {
    str oid = mongodb_new_object_id();
    {
        auto tb = open_table();
        int id = tb->new_row(true);
        tb->new_row(true);
        tb->set_object_id(id, oid);
        EXPECT_EQ(tb->index_blocks().at(0).journal.length(), 0);
        EXPECT_EQ(s(tb->object_id(id)), s(oid));
    }
    {
        auto tb = open_table();
        EXPECT_EQ(s(tb->find_by_object_id(oid)), "1");
        tb->write_index_block(0);   // as a compaction does
    }
    {
        auto tb = open_table();
        EXPECT_EQ(s(tb->find_by_object_id(oid)), "1");
        ASSERT_EQ(system("rm -rf t/index"), 0);
    }
    auto tb = open_table();   // rebuilt from the row files
    EXPECT_TRUE(logged("Rebuilding index"));
    EXPECT_EQ(s(tb->find_by_object_id(oid)), "1");
    auto again = open_table();
    EXPECT_EQ(s(again->find_by_object_id(oid)), "1");
}

// ---- crash leftovers ----

// A record cut short at the end of a block's file may have carried a row's
// newest value, which its row file holds: whatever kind of record was cut, and
// wherever, the index is built again from the row files, the cut logged once,
// and the searches answer what the files say.
TEST_F(disk_table_index, a_cut_off_last_record_of_any_kind_rebuilds_from_the_row_files) {
    auto row = [](const char* name, const char* kind) {
        row_file_writer w(true);
        w.add_cell(S("kind"), S(kind), false);
        w.add_cell(S("name"), S(name), false);
        return w.finish();
    };
    // The files hold the new version of row 1; the index the old one, and the
    // journal chunk that moves row 1 to it ends in the record that is cut.
    str journal_to_s;
    index_put_row(journal_to_s, 1);
    index_put_column(journal_to_s, S("name"));
    index_put_set(journal_to_s, S("zed"));
    index_put_column(journal_to_s, S("kind"));
    struct cut_case {
        const char* kind;
        str whole;    // the file with its last record whole
        int record;   // length of that last record
    };
    str full = full_form_two_rows();
    str with_s = full + journal_to_s;
    index_put_set(with_s, S("new"));
    str with_c = full;
    index_put_row(with_c, 1);
    index_put_column(with_c, S("name"));
    str with_r = full;
    index_put_row(with_r, 1);
    str with_v = full.left(full.length() - 5 - 4);   // up to and with "v bob", without "i {2}"
    str with_i = full;
    const cut_case cases[] = {
        {"s", with_s, 8},          // "s", length 4, "new"
        {"c", with_c, 6},          // "c", length 1, "name"
        {"r", with_r, 5},          // "r", row id 4
        {"v", with_v, 8},          // "v", length 4, "bob"
        {"i", with_i, 9},          // "i", count 4, one id
    };
    for (const cut_case& c : cases) {
        for (int keep = 1; keep < c.record; keep++) {
            SCOPED_TRACE(std::string(c.kind) + " cut after " + std::to_string(keep) + " bytes");
            ASSERT_EQ(system("rm -rf t"), 0);
            put_file("t/1.xml", row("zed", "new"));
            put_file("t/2.xml", row("bob", "a"));
            put_file("t/index.txt", S("3"));
            put_file("t/index/0.bin", c.whole.left(c.whole.length() - c.record + keep));
            log_clear();
            auto tb = open_table();
            int cut_lines = 0;
            for (const auto& line : log_texts())
                if (line.find("cut-off record") != std::string::npos) cut_lines++;
            EXPECT_EQ(cut_lines, 1);
            EXPECT_EQ(s(tb->all_ids().to_text()), "1 2");
            EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("zed")), 1);
            EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("")), 0);
            EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("bob")), 2);
            EXPECT_EQ(tb->find(column_named(*tb, S("kind")), S("new")), 1);
            EXPECT_EQ(s(tb->find_all(column_named(*tb, S("kind")), S("a")).to_text()), "2");
            // The block's file is whole again: the next opening reads it as it is.
            log_clear();
            auto again = open_table();
            EXPECT_FALSE(logged("cut-off record"));
            EXPECT_EQ(index_picture(*again), index_picture(*tb));
        }
    }
}

TEST_F(disk_table_index, an_interrupted_rebuild_is_done_again) {
    for (int id = 1; id <= 3; id++) {
        row_file_writer w(true);
        w.add_cell(S("name"), t("n" + std::to_string(id)), false);
        put_file("t/" + std::to_string(id) + ".xml", w.finish());
    }
    put_file("t/index.txt", S("4"));
    // The rebuild got as far as an empty index directory.
    ASSERT_EQ(system("mkdir -p t/index"), 0);
    put_file("t/index-rebuilding", S("t"));
    auto tb = open_table();
    EXPECT_EQ(s(tb->all_ids().to_text()), "1 2 3");
    EXPECT_FALSE(file_exists("t/index-rebuilding"));
}

TEST_F(disk_table_index, leftovers_of_atomic_writes_are_removed_not_read) {
    put_file("t/index/0.bin", full_form_two_rows());
    str stale;
    index_put_column(stale, S("name"));
    index_put_value(stale, S("ghost"));
    stale += ids_record({7});
    put_file("t/index/0.bin.tmp-123-4", stale);
    auto tb = open_table();
    EXPECT_EQ(s(tb->all_ids().to_text()), "1 2");
    EXPECT_FALSE(file_exists("t/index/0.bin.tmp-123-4"));
}

TEST_F(disk_table_index, a_failed_append_writes_the_block_in_full_later) {
    auto tb = open_table();
    int id = tb->new_row(true);
    ASSERT_EQ(system("rm t/index/0.bin && mkdir t/index/0.bin"), 0);
    log_set_level(log_general, S("0"));
    tb->set(id, column_named(*tb, S("name")), S("first"), true);   // neither append nor rewrite can work
    EXPECT_TRUE(tb->index_blocks().at(0).needs_rewrite);
    ASSERT_EQ(system("rmdir t/index/0.bin"), 0);
    tb->set(id, column_named(*tb, S("name")), S("second"), true);
    EXPECT_FALSE(tb->index_blocks().at(0).needs_rewrite);
    auto again = open_table();
    EXPECT_EQ(s(again->get(id, column_named(*again, S("name")))), "second");
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
}

// ---- tables without indexed columns, and the verification mode ----

TEST_F(disk_table_index, rows_of_a_table_without_indexes_survive_reopening) {
    auto make = [] {
        auto tb = std::make_unique<disk_table>();
        tb->declare_column(S("note"), false);
        tb->open(S("t"));
        return tb;
    };
    {
        auto tb = make();
        for (int i = 0; i < 3; i++) tb->set(tb->new_row(true), column_named(*tb, S("note")), S("n"), true);
        tb->delete_row(2);   // journals an "x": the index directory exists
        tb->set_object_id(1, mongodb_new_object_id());
    }
    auto tb = make();
    EXPECT_EQ(s(tb->all_ids().to_text()), "1 3");
    EXPECT_EQ(s(tb->get(3, column_named(*tb, S("note")))), "n");
}

TEST_F(disk_table_index, verification_cleans_up_rows_without_row_file_and_rebuilds_on_mismatch) {
    {
        auto tb = open_table();
        for (int i = 0; i < 3; i++) tb->set(tb->new_row(true), column_named(*tb, S("name")), t("n" + std::to_string(i)), true);
    }
    set_index_verification(true);
    ASSERT_EQ(unlink("t/2.xml"), 0);
    {
        auto tb = open_table();
        EXPECT_TRUE(logged("Table t: Cleaning up row 2\n"));
        EXPECT_EQ(s(tb->all_ids().to_text()), "1 3");
        EXPECT_FALSE(logged("Rebuilding"));
    }
    log_clear();
    row_file_writer w(true);
    w.add_cell(S("name"), S("changed"), false);
    put_file("t/3.xml", w.finish());
    auto tb = open_table();
    EXPECT_TRUE(logged("Rebuilding index for table t"));
    EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("changed")), 3);
    set_index_verification(false);
}

// ---- configurations ----

TEST_F(disk_table_index, root_database_and_standby_modes) {
    {
        auto tb = open_table();
        tb->set(tb->new_row(true), column_named(*tb, S("name")), S("a"), true);
        tb->new_row(true);
        EXPECT_EQ(file("t/index.txt"), "3");
    }
    settings()["rootdb_url"] = "mongodb://127.0.0.1/x";
    {
        auto tb = open_table();
        EXPECT_EQ(tb->row_count(), 0);
        EXPECT_EQ(tb->next_id(), 1);
        std::string row_file = file("t/1.xml");
        EXPECT_EQ(tb->new_row(true), 1);
        EXPECT_EQ(file("t/1.xml"), row_file);   // not written
        EXPECT_EQ(file("t/index.txt"), "2");   // the next-id file is still written
    }
    storage_set_save_mongodb_url(S("mongodb://127.0.0.1/y"));
    {
        auto tb = open_table();
        EXPECT_EQ(tb->row_count(), 2);
        tb->set(1, column_named(*tb, S("note")), S("changed"), true);
        EXPECT_EQ(file("t/1.xml").find("changed"), std::string::npos);
    }
    settings().erase("rootdb_url");
    {
        auto tb = open_table();   // --save-mongodb alone: loads, writes no row file
        EXPECT_EQ(tb->row_count(), 2);
        int id = tb->new_row(true);
        EXPECT_FALSE(file_exists("t/" + std::to_string(id) + ".xml"));
    }
    storage_set_save_mongodb_url(str());
    standby_flag() = true;
    auto tb = open_table();
    EXPECT_EQ(tb->row_count(), 0);
    std::string before = file("t/index.txt");
    tb->new_row(true);
    EXPECT_EQ(file("t/index.txt"), before);
    standby_flag() = false;
}

TEST_F(disk_table_index, table_messages_go_to_standard_output_while_starting) {
    put_file("t/index.txt", S("1"));
    put_file("t/1.xml", S("TLVB"));
    set_server_start_time(usec_time());
    testing::internal::CaptureStdout();
    auto tb = open_table();
    std::string out = testing::internal::GetCapturedStdout();
    set_server_start_time(usec_time(1));
    EXPECT_NE(out.find("Table t: Rebuilding index for table t\n"), std::string::npos);
    EXPECT_NE(out.find("Table t: Read 1/1 records\n"), std::string::npos);
}

// ---- emptying the index directory ----

TEST_F(disk_table_index, clear_directory_removes_files_and_keeps_directories) {
    put_file("d/a.bin", S("1"));
    put_file("d/sub/b.bin", S("2"));
    put_file("d/.hidden/c.bin", S("3"));
    put_file("outside/keep.txt", S("4"));
    ASSERT_EQ(symlink("../outside", "d/link"), 0);
    clear_directory(S("d"));
    EXPECT_FALSE(file_exists("d/a.bin"));
    EXPECT_FALSE(file_exists("d/sub/b.bin"));
    EXPECT_TRUE(file_exists("d/sub"));
    EXPECT_TRUE(file_exists("d/.hidden/c.bin"));
    EXPECT_FALSE(file_exists("d/link"));   // the link goes, not what it points to
    EXPECT_TRUE(file_exists("outside/keep.txt"));
    clear_directory(S("missing"));
    EXPECT_FALSE(file_exists("missing"));
}

// The journal is appended through a descriptor kept open between changes; a
// block file that another table object on the directory rewrote meanwhile
// still gets the following records, not the replaced file, and they read
// as they were meant.
// A block's file that keeps taking appends has its room allocated ahead and
// the appends copied into it: meanwhile the file reads whole to another table
// object, and the table that closes it cuts it back to its records.
TEST_F(disk_table_index, a_file_taking_many_appends_reads_whole_while_open_and_is_cut_back) {
    auto tb = open_table();
    int one = tb->new_row(true);
    for (int i = 0; i < 300; i++) tb->set(one, column_named(*tb, S("name")), str("n") + str(i), true);
    int two = tb->new_row(false);
    tb->set(two, column_named(*tb, S("kind")), S("second"), true);
    struct stat st;
    ASSERT_EQ(stat("t/index/0.bin", &st), 0);
    std::string open_bytes = file("t/index/0.bin");
    index_file_reader reader(t(open_bytes));
    index_record r;
    while (reader.next(r) == index_read_record) {
    }
    EXPECT_TRUE(reader.ended_in_room());
    EXPECT_GT(int64_t(open_bytes.size()), int64_t(reader.offset()));
    {
        log_clear();
        auto other = open_table();
        EXPECT_EQ(index_picture(*other), index_picture(*tb));
        EXPECT_EQ(other->find(column_named(*other, S("name")), S("n299")), one);
        EXPECT_FALSE(logged("Rebuilding index"));
        EXPECT_FALSE(logged("cut-off record"));
    }
    std::string picture = index_picture(*tb);
    tb.reset();
    std::string closed = file("t/index/0.bin");
    EXPECT_EQ(hex(t(closed)), hex(t(open_bytes.substr(0, size_t(reader.offset())))));
    auto again = open_table();
    EXPECT_EQ(index_picture(*again), picture);
}

// A process that ended without closing its tables leaves the room behind its
// records: the next opening reads them whole and cuts the room off, so that
// its own appends follow the records.
TEST_F(disk_table_index, room_left_by_a_process_that_ended_is_cut_off_when_read) {
    {
        auto tb = open_table();
        tb->new_row(true);
    }
    ASSERT_EQ(in_child([] {
        auto tb = open_table();
        for (int i = 0; i < 100; i++) tb->set(1, column_named(*tb, S("name")), str("c") + str(i), true);
        file_flusher_finish();
        int found = tb->find(column_named(*tb, S("name")), S("c99"));
        tb.release();   // the table is never closed
        return found == 1 ? 0 : 1;
    }), "exit 0");
    std::string left = file("t/index/0.bin");
    ASSERT_GE(left.size(), 64u * 1024);
    ASSERT_EQ(left.back(), '\0');
    log_clear();
    auto tb = open_table();
    EXPECT_FALSE(logged("Rebuilding index"));
    EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("c99")), 1);
    EXPECT_LT(file("t/index/0.bin").size(), 4096u);
    tb->set(1, column_named(*tb, S("kind")), S("after"), true);
    tb.reset();
    log_clear();
    auto again = open_table();
    EXPECT_FALSE(logged("Rebuilding index"));
    EXPECT_EQ(again->find(column_named(*again, S("kind")), S("after")), 1);
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("c99")), 1);
}

// A forked child that closes its copy of a table leaves the parent's file as
// it is: cutting the room off under the parent would fault the parent's next
// copies into it.
TEST_F(disk_table_index, a_forked_child_closing_the_table_leaves_the_room_to_the_parent) {
    auto tb = open_table();
    int one = tb->new_row(true);
    for (int i = 0; i < 50; i++) tb->set(one, column_named(*tb, S("name")), str("p") + str(i), true);
    ASSERT_EQ(in_child([&] {
        tb.reset();
        return 0;
    }), "exit 0");
    for (int i = 0; i < 1000; i++) tb->set(one, column_named(*tb, S("kind")), str("after-the-child-") + str(i), true);
    tb.reset();
    log_clear();
    auto again = open_table();
    EXPECT_FALSE(logged("Rebuilding index"));
    EXPECT_EQ(again->find(column_named(*again, S("kind")), S("after-the-child-999")), one);
}

// A mapped block file that another table object rewrites behind the table:
// the table lets go of the old file and its room, and its next appends follow
// the new one.
TEST_F(disk_table_index, a_mapped_file_rewritten_behind_the_table_is_followed) {
    auto tb = open_table();
    int one = tb->new_row(true);
    for (int i = 0; i < 100; i++) tb->set(one, column_named(*tb, S("name")), str("a") + str(i), true);
    {
        auto other = open_table();
        other->write_index_block(0);
    }
    for (int i = 0; i < 100; i++) tb->set(one, column_named(*tb, S("kind")), str("k") + str(i), true);
    tb->set(tb->new_row(false), column_named(*tb, S("name")), S("second"), true);
    std::string picture = index_picture(*tb);
    tb.reset();
    log_clear();
    auto again = open_table();
    EXPECT_FALSE(logged("Rebuilding index"));
    EXPECT_FALSE(logged("cut-off record"));
    EXPECT_EQ(index_picture(*again), picture);
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("a99")), one);
    EXPECT_EQ(again->find(column_named(*again, S("kind")), S("k99")), one);
}

// A file that may not grow to the room asked for (a full disk, a size limit)
// takes its appends written, as before.
TEST_F(disk_table_index, a_file_that_cannot_take_room_ahead_takes_its_appends_written) {
    ASSERT_EQ(in_child([] {
        if (!limit_file_size(32 * 1024)) return 2;
        auto tb = open_table();
        int one = tb->new_row(true);
        for (int i = 0; i < 200; i++) tb->set(one, column_named(*tb, S("name")), str("w") + str(i), true);
        struct stat st;
        if (stat("t/index/0.bin", &st) != 0 || st.st_size >= 32 * 1024) return 3;
        file_flusher_finish();
        return 0;
    }), "exit 0");
    log_clear();
    auto tb = open_table();
    EXPECT_FALSE(logged("Rebuilding index"));
    EXPECT_EQ(tb->find(column_named(*tb, S("name")), S("w199")), 1);
}

TEST_F(disk_table_index, appends_follow_a_block_file_rewritten_behind_the_table) {
    auto tb = open_table();
    int id = tb->new_row(true);
    tb->set(id, column_named(*tb, S("name")), S("alice"), true);
    {
        auto other = open_table();
        other->write_index_block(0);
    }
    tb->set(id, column_named(*tb, S("name")), S("bob"), true);
    tb->set(tb->new_row(false), column_named(*tb, S("kind")), S("second"), true);
    auto again = open_table();
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("bob")), id);
    EXPECT_EQ(again->find(column_named(*again, S("kind")), S("second")), id + 1);
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
    // The records after the rewrite name their row and column again: the
    // file reads whole, without a rebuild from the row files.
    EXPECT_FALSE(logged("Rebuilding index"));
}

// The appends of a table whose block file another table object rewrote
// behind it are handed to the flusher at the offsets where they landed in the
// new file: the flusher, writing the file again from memory after failed
// syncs (its pages lost), puts back the very bytes.
TEST_F(disk_table_index, appends_after_a_rewrite_behind_the_table_are_written_again_where_they_landed) {
    static std::atomic<bool> failing{false};
    file_sync_ops ops{};
    ops.sync_file = [](int fd) {
        if (!failing.load()) return fdatasync(fd);
        errno = EIO;
        return -1;
    };
    auto tb = open_table();
    int one = tb->new_row(true);
    for (int i = 1; i <= 20; i++) tb->set(one, column_named(*tb, S("note")), str("n") + str(i), true);
    tb->set(one, column_named(*tb, S("name")), S("a0"), true);
    file_flusher_finish();
    failing = true;
    file_sync_install(ops);
    {
        auto other = open_table();
        other->write_index_block(0);   // shorter than the file with its journal
    }
    for (int i = 1; i <= 3; i++) {
        tb->set(one, column_named(*tb, S("name")), str("a") + str(i), true);
        tb->set(one, column_named(*tb, S("kind")), str("k") + str(i), true);
    }
    std::string written = file("t/index/0.bin");
    ASSERT_FALSE(written.empty());
    int fd = open("t/index/0.bin", O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string lost(written.size(), '#');
    ASSERT_EQ(pwrite(fd, lost.data(), lost.size(), 0), ssize_t(lost.size()));
    close(fd);
    file_flusher_finish();   // gives up after a few failed passes, each writing the file again
    failing = false;
    file_flusher_finish();
    file_sync_restore();
    EXPECT_EQ(hex(t(file("t/index/0.bin"))), hex(t(written)));
    auto again = open_table();
    EXPECT_EQ(again->find(column_named(*again, S("name")), S("a3")), one);
    EXPECT_EQ(again->find(column_named(*again, S("kind")), S("k3")), one);
    EXPECT_FALSE(logged("Rebuilding index"));
}

// The rows' values are kept in runs of ids: the full form must still list each
// block's values in byte order with their rows ascending, whatever runs the
// rows fall in, partly or wholly emptied.
TEST_F(disk_table_index, the_full_form_lists_rows_across_runs_in_order) {
    auto tb = open_table();
    const int last = 2 * index_block_ids + 70;
    for (int id = 1; id <= last; id++) tb->new_row(false);
    std::map<int, std::pair<std::string, std::string>> rows;   // id -> name, kind
    for (int id = 1; id <= last; id++) {
        std::string name = id % 7 == 0 ? "" : id % 3 == 0 ? "n" + std::to_string(id) : "same";
        std::string kind = id % 2 ? "odd" : "even";
        tb->set(id, column_named(*tb, S("kind")), t(kind), false);
        tb->set(id, column_named(*tb, S("name")), t(name), false);
        rows[id] = {name, kind};
    }
    struct gap {
        int from, to;
    };
    // Part of a run, a whole run, runs across a block's end, one id.
    const gap gaps[] = {{5, 9}, {128, 191}, {index_block_ids - 3, index_block_ids + 64}, {last, last}};
    for (const gap& g : gaps)
        for (int id = g.from; id <= g.to; id++) {
            tb->delete_row(id);
            rows.erase(id);
        }
    // Rows added after the deletions go on in the run of the last one deleted.
    for (int i = 0; i < 11; i++) {
        int id = tb->new_row(false);
        tb->set(id, column_named(*tb, S("name")), S("late"), false);
        rows[id] = {"late", ""};
    }
    for (int block = 0; block * index_block_ids <= last; block++) {
        tb->write_index_block(block);
        std::map<std::string, std::vector<int>> names, kinds;
        for (const auto& [id, row] : rows)
            if (id / index_block_ids == block) {
                names[row.first].push_back(id);
                kinds[row.second].push_back(id);
            }
        str expected;
        for (const auto& [column, values] : {std::pair{"kind", &kinds}, std::pair{"name", &names}}) {
            if (values->empty()) continue;
            index_put_column(expected, S(column));
            for (const auto& [value, ids] : *values) {
                index_put_value(expected, t(value));
                index_put_ids(expected, ids.data(), int(ids.size()));
            }
        }
        EXPECT_EQ(hex(t(file("t/index/" + std::to_string(block) + ".bin"))), hex(expected)) << block;
    }
    for (const auto& [id, row] : rows) ASSERT_EQ(s(tb->get(id, column_named(*tb, S("name")))), row.first) << id;
    EXPECT_EQ(tb->index_of(S("name"))->value_by_row.size(), rows.size());
}

// A call record's cells are often pieces of a received message: the index,
// which holds them as long as the rows live, keeps copies of their own.
TEST_F(disk_table_index, indexed_pieces_of_a_large_text_do_not_keep_it) {
    auto tb = open_table();
    std::string message(3000, 'x');
    message.replace(1000, 24, "call-4711@192.0.2.10;tag");
    str big(message.data(), int(message.size()));
    str piece;
    piece.linkto(big, 1000, 1020);
    int id = tb->new_row(true);
    tb->set(id, column_named(*tb, S("name")), piece, true);
    const column_index* ix = tb->index_of(S("name"));
    ASSERT_NE(ix, nullptr);
    const str* held = ix->value_by_row.find(id);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(s(*held), "call-4711@192.0.2.10");
    EXPECT_LE(held->buffer_size(), 2 * held->length() + 64);
    auto found = ix->rows_by_value.find(piece);
    ASSERT_NE(found, ix->rows_by_value.end());
    EXPECT_LE(found->first.buffer_size(), 2 * found->first.length() + 64);
    EXPECT_EQ(s(tb->find_all(column_named(*tb, S("name")), piece).to_text()), std::to_string(id));
}

// A call record keeps the call's SIP messages in an indexed cell: the index
// holds a digest of so long a value, and the cell is read from the row, so
// that the messages of every kept record do not stay in memory.
TEST_F(disk_table_index, a_long_indexed_value_is_held_as_its_digest_and_read_from_the_row) {
    std::string text(5000, 'm');
    text.replace(100, 17, "INVITE sip:101@pb");
    str log(text.data(), int(text.size()));
    std::string other_text = text;
    other_text[4000] = 'n';
    str other(other_text.data(), int(other_text.size()));
    str at_bound(std::string(disk_index_value_most, 'b').c_str());
    {
        auto tb = open_table();
        int id = tb->new_row(true);
        tb->set(id, column_named(*tb, S("name")), log, true);
        int short_id = tb->new_row(true);
        tb->set(short_id, column_named(*tb, S("name")), at_bound, true);
        const column_index* ix = tb->index_of(S("name"));
        ASSERT_NE(ix, nullptr);
        const str* held = ix->value_by_row.find(id);
        ASSERT_NE(held, nullptr);
        EXPECT_LT(held->length(), 64);
        EXPECT_TRUE(disk_index_key_is_digest(*held));
        // A value at the bound is held as it is.
        const str* kept = ix->value_by_row.find(short_id);
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(kept->equals(at_bound));
    }
    // Read back from the files: cells, lookups and the index file agree.
    auto tb = open_table();
    str name_text = S("name");   // the column points into its name's text
    column name = column_named(*tb, name_text);
    EXPECT_TRUE(tb->get(1, name).equals(log));
    str cells[1];
    tb->get_cells(1, &name, 1, cells);
    EXPECT_TRUE(cells[0].equals(log));
    EXPECT_EQ(s(tb->find_all(name, log).to_text()), "1");
    EXPECT_EQ(tb->find(name, log), 1);
    EXPECT_TRUE(tb->find_all(name, other).empty());
    EXPECT_TRUE(tb->get(2, name).equals(at_bound));
    // A new long value takes the old one's place in the index.
    tb->set(1, name, other, true);
    EXPECT_TRUE(tb->find_all(name, log).empty());
    EXPECT_EQ(s(tb->find_all(name, other).to_text()), "1");
    EXPECT_TRUE(tb->get(1, name).equals(other));
    auto again = open_table();
    EXPECT_EQ(index_picture(*again), index_picture(*tb));
    EXPECT_TRUE(again->get(1, column_named(*again, S("name"))).equals(other));
}

// A table past its limit deletes its oldest row in one block while it adds
// the newest in another, in turn, as a call's records do: the index files of
// both take their records whole however the appends alternate (also with
// another table object rewriting one behind it), and read back as the
// table's memory has them.
TEST_F(disk_table_index, appends_alternating_between_two_blocks_read_back_whole) {
    struct step_case {
        const char* name;
        int rewrite_every;   // another table object rewrites block 0 every n rows; 0 never
    };
    const step_case cases[] = {{"alternating", 0}, {"with a rewrite behind", 7}};
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_directory(S("t"));
        auto tb = open_table();
        // A column points into its name's text.
        str name_text = S("name"), kind_text = S("kind");
        column name = column_named(*tb, name_text);
        column kind = column_named(*tb, kind_text);
        for (int i = 1; i < index_block_ids; i++) {
            disk_cell cells[] = {{"name", str("n") + str(i)}, {"kind", S("old")}};
            tb->add_row(cells, 2);
        }
        for (int i = 0; i < 60; i++) {
            disk_cell cells[] = {{"name", str("new") + str(i)}, {"kind", S("new")}};
            int id = tb->add_row(cells, 2);
            ASSERT_GE(id, index_block_ids);
            tb->delete_row(tb->find(kind, S("old")));
            if (i % 3 == 0) tb->set(id, name, str("renamed") + str(i), true);
            if (c.rewrite_every && i % c.rewrite_every == 0) {
                auto other = open_table();
                other->write_index_block(0);
            }
        }
        std::string picture = index_picture(*tb);
        tb.reset();
        log_clear();
        auto again = open_table();
        EXPECT_FALSE(logged("Rebuilding index"));
        EXPECT_FALSE(logged("cut-off record"));
        EXPECT_EQ(index_picture(*again), picture);
        EXPECT_EQ(again->count(column_named(*again, kind_text), S("old")), index_block_ids - 1 - 60);
        EXPECT_EQ(again->find(column_named(*again, name_text), S("renamed57")), index_block_ids + 57);
    }
}

// A row added with a long indexed value (a call record's SIP trace) is held
// under the one digest of that value, in memory and in its block's file.
TEST_F(disk_table_index, a_row_added_with_a_long_value_is_found_by_it_after_opening) {
    std::string text(3000, 't');
    str trace(text.data(), int(text.size()));
    std::string changed = text;
    changed[2000] = 'u';
    str other(changed.data(), int(changed.size()));
    int id = 0;
    str name_text = S("name");   // a column points into its name's text
    {
        auto tb = open_table();
        disk_cell cells[] = {{"name", other}, {"kind", S("k")}, {"name", trace}};
        id = tb->add_row(cells, 3);
        EXPECT_EQ(tb->find(column_named(*tb, name_text), trace), id);
        EXPECT_EQ(tb->find(column_named(*tb, name_text), other), 0);
    }
    auto tb = open_table();
    EXPECT_FALSE(logged("Rebuilding index"));
    EXPECT_EQ(tb->find(column_named(*tb, name_text), trace), id);
    EXPECT_EQ(tb->find(column_named(*tb, name_text), other), 0);
    EXPECT_TRUE(tb->get(id, column_named(*tb, name_text)).equals(trace));
}

}  // namespace disk_table_index_test
