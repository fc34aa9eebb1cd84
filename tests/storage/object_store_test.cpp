#include "core/int_set.h"
#include "core/str.h"
#include "storage/object_store.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace object_store_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

const str state("state");
const str ext("ext");
const str domain("domain");
const str ringing("ringing");
const str connected("connected");

TEST(object_store, ids_grow_across_clear) {
    object_store store;
    EXPECT_EQ(store.new_row(), 1);
    EXPECT_EQ(store.new_row(), 2);
    EXPECT_EQ(s(store.stats_json()), "{\"idx\":3,\"size\":2}");
    store.clear();
    EXPECT_EQ(store.size(), 0);
    EXPECT_EQ(store.first(), 0);
    EXPECT_EQ(store.new_row(), 3);
    EXPECT_EQ(s(store.stats_json()), "{\"idx\":4,\"size\":1}");
    EXPECT_EQ(store.first(), 3);
    EXPECT_EQ(s(store.all_ids().to_text()), "3");
}

TEST(object_store, missing_objects_and_cells_read_empty_and_ignore_writes) {
    object_store store;
    store.declare_column(state, true);
    int id = store.new_row();
    EXPECT_EQ(s(store.get(id, ext)), "");
    EXPECT_EQ(s(store.get(99, state)), "");
    EXPECT_FALSE(store.has_cell(id, ext));
    EXPECT_TRUE(store.has_cell(id, state));   // indexed: present from the start, empty
    store.set(99, ext, str("200"));
    store.clear_cell(99, ext);
    EXPECT_FALSE(store.exists(99));
    EXPECT_EQ(store.size(), 1);
    store.delete_row(99);
    EXPECT_EQ(store.size(), 1);
    std::map<str, str> row{{str("keep"), str("me")}};
    store.get_row(99, row);
    EXPECT_EQ(row.size(), 1u);
    store.get_row(id, row);
    EXPECT_EQ(row.size(), 1u);
    EXPECT_EQ(s(row[state]), "");
}

TEST(object_store, index_follows_the_cell) {
    object_store store;
    store.declare_column(state, true);
    int id = store.new_row();
    EXPECT_TRUE(store.find_all(state, empty_str).contains(id));
    store.set(id, state, ringing);
    EXPECT_TRUE(store.find_all(state, ringing).contains(id));
    EXPECT_FALSE(store.find_all(state, empty_str).contains(id));
    // The same value again leaves the index alone.
    int_set before = store.find_all(state, ringing);
    store.set(id, state, ringing);
    EXPECT_EQ(store.find_all(state, ringing), before);
    store.delete_row(id);
    EXPECT_TRUE(store.find_all(state, ringing).empty());
    EXPECT_TRUE(store.find_all(state, empty_str).empty());
    EXPECT_EQ(store.count(state, ringing), 0);
}

TEST(object_store, results_are_independent_copies) {
    object_store store;
    store.declare_column(state, true);
    int a = store.new_row(), b = store.new_row();
    store.set(a, state, ringing);
    store.set(b, state, ringing);
    int_set found = store.find_all(state, ringing);
    store.delete_row(a);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(store.find_all(state, ringing).size(), 1u);
}

TEST(object_store, unindexed_queries_scan_and_match_missing_cells_as_empty) {
    object_store store;
    int a = store.new_row(), b = store.new_row(), c = store.new_row();
    store.set(a, ext, str("200"));
    store.set(b, ext, empty_str);
    int_set empty_ext = store.find_all(ext, empty_str);
    EXPECT_EQ(s(empty_ext.to_text()), std::to_string(b) + " " + std::to_string(c));
    EXPECT_EQ(store.count(ext, str("200")), 1);
}

// The same queries over the same objects, once with the columns indexed and
// once without: both ways give the smallest matching id and the same sets.
TEST(object_store, index_and_scan_agree) {
    for (int indexed = 0; indexed <= 2; indexed++) {
        SCOPED_TRACE(indexed);
        object_store store;
        if (indexed >= 1) store.declare_column(state, true);
        if (indexed >= 2) store.declare_column(domain, true);
        for (int i = 1; i <= 8; i++) store.new_row();
        // Objects 3 and 7 match; 7 was written first.
        for (int id : {7, 3}) {
            store.set(id, state, ringing);
            store.set(id, domain, str("5"));
        }
        store.set(5, state, ringing);
        store.set(6, domain, str("5"));
        store.set(2, ext, str("41"));
        store.set(3, ext, str("41"));
        EXPECT_EQ(store.find(state, ringing, domain, str("5")), 3);
        EXPECT_EQ(s(store.find_all(state, ringing, domain, str("5")).to_text()), "3 7");
        EXPECT_EQ(store.count(state, ringing, domain, str("5")), 2);
        EXPECT_EQ(store.find(state, ringing, domain, str("5"), ext, str("41")), 3);
        EXPECT_EQ(s(store.find_all(state, ringing, domain, str("5"), ext, str("41")).to_text()), "3");
        EXPECT_EQ(store.find(state, ringing), 3);
        EXPECT_EQ(store.count(state, ringing), 3);
        EXPECT_EQ(store.find(state, connected), 0);
        EXPECT_TRUE(store.find_all(state, connected, domain, str("5")).empty());
        EXPECT_EQ(store.find(domain, str("9"), state, ringing), 0);
    }
}

// The largest matching id, indexed or scanned: the last of find_all's set for
// values held by no row, one row and several, before and after removals.
TEST(object_store, find_last_is_the_largest_match) {
    for (int indexed = 0; indexed <= 1; indexed++) {
        SCOPED_TRACE(indexed);
        object_store store;
        if (indexed) store.declare_column(state, true);
        for (int i = 1; i <= 9; i++) store.new_row();
        for (int id : {8, 2, 5}) store.set(id, state, ringing);
        store.set(4, state, connected);
        struct row {
            str value;
            int before, after;   // before and after 8 and 4 are removed
        } rows[] = {{ringing, 8, 5}, {connected, 4, 0}, {str("none"), 0, 0}, {empty_str, 9, 9}};
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1) {
                store.delete_row(8);
                store.delete_row(4);
            }
            for (const row& r : rows) {
                SCOPED_TRACE(s(r.value));
                int_set all = store.find_all(state, r.value);
                EXPECT_EQ(store.find_last(state, r.value), all.empty() ? 0 : all.back());
                EXPECT_EQ(store.find_last(state, r.value), pass ? r.after : r.before);
            }
        }
        EXPECT_EQ(store.find_last(str("never_written"), empty_str), 9);
        EXPECT_EQ(store.find_last(str("never_written"), str("x")), 0);
    }
}

// Values held by no row, by one row and by several, in every pairing, with
// rows rewritten and removed: the indexed store answers as a scan does.
TEST(object_store, indexed_answers_match_a_scan_for_every_pairing) {
    object_store indexed, scanned;
    indexed.declare_column(state, true);
    indexed.declare_column(domain, true);
    const char* states[] = {"", "ringing", "connected", "held"};
    const char* domains[] = {"", "1", "2", "3", "4"};
    for (object_store* store : {&indexed, &scanned}) {
        for (int i = 1; i <= 12; i++) {
            int id = store->new_row();
            // "held" and domain "4" go to one row each; the rest are shared.
            store->set(id, state, str(states[i == 5 ? 3 : i % 3]));
            store->set(id, domain, str(domains[i == 9 ? 4 : i % 4]));
        }
        store->set(2, state, str("held"));   // held by two rows now, then one again
        store->delete_row(5);
        store->set(7, domain, str("4"));   // row 9 and row 7 share "4"
        store->set(9, domain, str("1"));
    }
    for (const char* a : states) {
        for (const char* b : domains) {
            SCOPED_TRACE(std::string(a) + "/" + b);
            str sa(a), sb(b);
            EXPECT_EQ(s(indexed.find_all(state, sa).to_text()), s(scanned.find_all(state, sa).to_text()));
            EXPECT_EQ(s(indexed.find_all(domain, sb).to_text()), s(scanned.find_all(domain, sb).to_text()));
            EXPECT_EQ(s(indexed.find_all(state, sa, domain, sb).to_text()),
                      s(scanned.find_all(state, sa, domain, sb).to_text()));
            EXPECT_EQ(indexed.find(domain, sb, state, sa), scanned.find(domain, sb, state, sa));
            EXPECT_EQ(indexed.count(state, sa, domain, sb), scanned.count(state, sa, domain, sb));
            EXPECT_EQ(indexed.count(state, sa), scanned.count(state, sa));
        }
    }
}

TEST(object_store, clear_cell_keeps_indexed_cells) {
    object_store store;
    store.declare_column(state, true);
    int id = store.new_row();
    store.set(id, state, ringing);
    store.set(id, ext, str("200"));
    store.clear_cell(id, state);
    EXPECT_TRUE(store.has_cell(id, state));
    EXPECT_EQ(store.find(state, empty_str), id);
    EXPECT_TRUE(store.find_all(state, ringing).empty());
    store.clear_cell(id, ext);
    EXPECT_FALSE(store.has_cell(id, ext));
}

// take leaves the store as a get followed by a set of the empty text would,
// index included, and hands back what get would have read.
TEST(object_store, take_is_get_then_set_empty) {
    struct take_case {
        const char* name;
        bool object;
        bool indexed;
        const char* before;   // nullptr: the cell was never written
    } cases[] = {
        {"no object", false, false, "x"},      {"cell never written", true, false, nullptr},
        {"empty cell", true, false, ""},       {"plain cell", true, false, "a long text that grows"},
        {"indexed, never written", true, true, nullptr}, {"indexed, empty", true, true, ""},
        {"indexed cell", true, true, "ringing"},
    };
    for (const take_case& c : cases) {
        SCOPED_TRACE(c.name);
        object_store taken, reference;
        for (object_store* store : {&taken, &reference}) {
            store->declare_column(state, c.indexed);
            int row = store->new_row();
            if (!c.object) store->delete_row(row);
            if (c.before) store->set(row, state, str(c.before));
            store->set(row, ext, str("200"));
        }
        const int id = 1;   // the first row of a fresh store
        str value = taken.take(id, state);
        str expected = reference.get(id, state);
        reference.set(id, state, str());
        EXPECT_EQ(s(value), s(expected));
        EXPECT_EQ(taken.has_cell(id, state), reference.has_cell(id, state));
        EXPECT_EQ(s(taken.get(id, state)), s(reference.get(id, state)));
        EXPECT_EQ(s(taken.get(id, ext)), s(reference.get(id, ext)));
        for (const str& v : {empty_str, str(c.before ? c.before : "")})
            EXPECT_EQ(taken.find_all(state, v).size(), reference.find_all(state, v).size());
    }
}

TEST(object_store, delete_where_takes_every_match) {
    const bool indexed_cases[] = {false, true};
    for (bool indexed : indexed_cases) {
        object_store store;
        store.declare_column(state, indexed);
        for (int i = 1; i <= 6; i++) store.new_row();
        for (int id : {2, 3, 6}) store.set(id, state, ringing);
        store.set(3, ext, str("1"));
        store.set(6, ext, str("1"));
        store.delete_where(state, ringing, ext, str("1"));
        EXPECT_EQ(s(store.all_ids().to_text()), "1 2 4 5") << indexed;
        store.delete_where(state, ringing);
        EXPECT_EQ(s(store.all_ids().to_text()), "1 4 5") << indexed;
    }
}

TEST(object_store, declarations) {
    object_store store;
    store.declare_column(state, true);
    int id = store.new_row();
    store.set(id, state, ringing);
    store.declare_column(state, false);   // leaves the index in place
    EXPECT_TRUE(store.is_indexed(state));
    store.declare_column(state, true);    // and does not rebuild it
    EXPECT_EQ(store.find_all(state, ringing).size(), 1u);
    store.declare_column(ext, false);
    EXPECT_FALSE(store.is_indexed(ext));
    // A column indexed after objects exist takes them in under their values.
    store.set(id, ext, str("200"));
    int other = store.new_row();
    store.declare_column(ext, true);
    EXPECT_EQ(store.find_all(ext, str("200")).front(), id);
    EXPECT_EQ(store.find_all(ext, empty_str).front(), other);
    store.clear();
    EXPECT_TRUE(store.is_indexed(state));
    EXPECT_TRUE(store.find_all(ext, str("200")).empty());
}

TEST(object_store, set_row_and_get_row) {
    object_store store;
    store.declare_column(state, true);
    int id = store.new_row();
    store.set_row(id, {{state, ringing}, {ext, str("200")}, {str("final_to"), str("sip:1@a")}});
    std::map<str, str> row;
    store.get_row(id, row);
    EXPECT_EQ(row.size(), 3u);
    EXPECT_EQ(s(row[str("final_to")]), "sip:1@a");
    EXPECT_EQ(store.find(state, ringing), id);
}

// Cells of many names, written in any order and some cleared again, read back
// as written; a removed object or a cleared store reads empty at once, even
// right after a read of that very object.
TEST(object_store, many_cells_and_removed_objects) {
    object_store store;
    store.declare_column(state, true);
    int id = store.new_row();
    std::map<str, str> written;
    const char* names[] = {"t1", "t0", "id", "ia", "is", "iu", "logs", "from", "to", "ofrom", "oto", "dr", "dt", "dw",
                           "a_rather_long_column_name", "b", "a", "lastlog", "logcount", "melodya"};
    for (int round = 0; round < 2; round++) {
        for (const char* n : names) {
            str value = str(n) + str(round);
            store.set(id, str(n), value);
            written[str(n)] = value;
        }
    }
    store.clear_cell(id, str("b"));
    written.erase(str("b"));
    for (const auto& [name, value] : written) EXPECT_EQ(s(store.get(id, name)), s(value)) << s(name);
    std::map<str, str> row;
    store.get_row(id, row);
    written[state] = str();
    EXPECT_EQ(row, written);

    struct removal {
        const char* what;
        bool clear_all;
    } removals[] = {{"delete_row", false}, {"clear", true}};
    for (const removal& r : removals) {
        int gone = store.new_row();
        store.set(gone, ext, str("200"));
        EXPECT_EQ(s(store.get(gone, ext)), "200") << r.what;
        if (r.clear_all) store.clear();
        else store.delete_row(gone);
        EXPECT_FALSE(store.exists(gone)) << r.what;
        EXPECT_EQ(s(store.get(gone, ext)), "") << r.what;
        store.set(gone, ext, str("201"));
        EXPECT_FALSE(store.has_cell(gone, ext)) << r.what;
        EXPECT_FALSE(store.exists(gone)) << r.what;
    }
}

// A column no object ever had reads as missing everywhere, in lookups and in
// queries alike; hundreds of names, more than any start-up table holds, each
// keep their own cells in every object.
TEST(object_store, unknown_columns_and_hundreds_of_names) {
    object_store store;
    store.declare_column(state, true);
    int a = store.new_row(), b = store.new_row();
    const str never("never-written");
    EXPECT_EQ(s(store.get(a, never)), "");
    EXPECT_FALSE(store.has_cell(a, never));
    EXPECT_FALSE(store.is_indexed(never));
    store.clear_cell(a, never);
    EXPECT_EQ(s(store.find_all(never, empty_str).to_text()), std::to_string(a) + " " + std::to_string(b));
    EXPECT_EQ(store.find(never, str("x")), 0);
    EXPECT_EQ(store.count(never, empty_str, state, empty_str), 2);

    for (int i = 0; i < 300; i++) {
        str name = str("c") + str(i);
        store.set(a, name, str(i));
        store.set(b, name, str(1000 + i));
    }
    for (int i = 0; i < 300; i++) {
        str name = str("c") + str(i);
        ASSERT_EQ(s(store.get(a, name)), std::to_string(i)) << i;
        ASSERT_EQ(s(store.get(b, name)), std::to_string(1000 + i)) << i;
        EXPECT_EQ(store.find(name, str(1000 + i)), b) << i;
    }
    std::map<str, str> row;
    store.get_row(b, row);
    EXPECT_EQ(row.size(), 301u);
    EXPECT_EQ(s(row[str("c299")]), "1299");
    EXPECT_EQ(s(store.get(a, never)), "");
}

// A name is the same column whether its text is held in the value or shares a
// longer text, and names that differ in one byte, or only in length, around
// the 8-, 15- and 16-byte marks stay apart.
TEST(object_store, names_of_every_length_and_form) {
    const std::string base = "abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> names = {""};
    for (int n = 1; n <= 20; n++) {
        names.push_back(base.substr(0, size_t(n)));
        std::string other = base.substr(0, size_t(n));
        other[size_t(n - 1)] = 'Z';   // the last byte differs
        names.push_back(other);
        if (n == 1) continue;
        other = base.substr(0, size_t(n));
        other[0] = 'Z';               // the first byte differs
        names.push_back(other);
    }
    for (int i = 0; i < 40; i++) names.push_back("a_rather_long_column_name_" + std::to_string(i));
    // The same name as a piece of a longer, shared text.
    auto shared_form = [](const std::string& name) {
        str holder = str("0123456789012345678901234567890123456789") + str(name.data(), int(name.size()));
        str piece;
        piece.linkto(holder, 40, holder.length());
        return piece;
    };
    ASSERT_TRUE(shared_form("ab").is_long());
    struct form {
        const char* what;
        bool shared_to_write, shared_to_read;
    } forms[] = {{"inline", false, false}, {"shared", true, true}, {"written inline, read shared", false, true},
                 {"written shared, read inline", true, false}};
    for (const form& f : forms) {
        object_store store;
        int id = store.new_row();
        auto name_of = [&](const std::string& name, bool shared) {
            return shared ? shared_form(name) : str(name.data(), int(name.size()));
        };
        for (size_t i = 0; i < names.size(); i++) store.set(id, name_of(names[i], f.shared_to_write), str(int(i) + 1));
        for (size_t i = 0; i < names.size(); i++) {
            str name = name_of(names[i], f.shared_to_read);
            EXPECT_EQ(s(store.get(id, name)), std::to_string(i + 1)) << f.what << " '" << names[i] << "'";
            EXPECT_TRUE(store.has_cell(id, name)) << f.what << " '" << names[i] << "'";
        }
        EXPECT_FALSE(store.has_cell(id, str("abcdefghijklmnopqrstu"))) << f.what;
        // A zero byte past the end of a name makes another name.
        EXPECT_FALSE(store.has_cell(id, str("abcdefgh\0", 9))) << f.what;
        EXPECT_FALSE(store.has_cell(id, str("abc\0", 4))) << f.what;
        std::map<str, str> row;
        store.get_row(id, row);
        EXPECT_EQ(row.size(), names.size()) << f.what;
    }
}

}  // namespace

}  // namespace object_store_test
