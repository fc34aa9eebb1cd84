/*
 * Checks both stored forms of a row, the binary one that starts with TLVB and the XML one with a
 * row root, and the helpers that name, list and read row files. Bytes built by row_file_writer are
 * compared with literal text, and hand-made texts, many of them damaged, go through row_file_read,
 * whose visitor calls are collected and compared. Further tests set the reader against a second
 * XML reader and a Python script, so that a mistake shared by writer and reader still shows. The
 * tests on the fixture at the end work on real files under relative paths.
 */
#include "storage/cell_crypt.h"
#include "storage/row_file.h"
#include "storage_fixture.h"
#include "util/encoding.h"
#include "util/xml.h"
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace row_file_test {

using namespace storage_test;

namespace {

// One visitor call as the reader made it. The value is kept as handed over: an encrypted XML cell
// still holds its Base64 text here, not the plain value.
struct seen_cell {
    std::string name, value;
    bool encrypted;
    bool operator==(const seen_cell& o) const {
        return name == o.name && value == o.value && encrypted == o.encrypted;
    }
};

// The context pointer must be a vector of seen_cell, which cells_of passes along. Returning true
// asks the reader to go on to the next cell.
bool record(void* context, row_file_form, const str& name, const str& value, bool encrypted) {
    static_cast<std::vector<seen_cell>*>(context)->push_back({s(name), s(value), encrypted});
    return true;
}

// The form matters beside the cells, because an empty row and a text that is no row at all both
// give an empty list.
std::vector<seen_cell> cells_of(const std::string& text, row_file_form* form = nullptr) {
    std::vector<seen_cell> out;
    row_file_form f = row_file_read(t(text), record, &out);
    if (form) *form = f;
    return out;
}

// Takes ints so that values such as 0x80 can be listed without a narrowing error. Appending byte
// by byte also keeps zeros, at which a string literal would be cut off.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

}  // namespace

TEST(row_file, names_and_paths_of_ids) {
    // The last id is the smallest int, written as a subtraction because 2147483648 alone does not
    // fit an int. It has no positive counterpart, so code that negates an id before printing its
    // digits would fail on it.
    const int ids[] = {0, 1, 9, 10, 99, 100, 12345, 999999999, 2147483647, -1, -2147483647 - 1};
    for (int id : ids) {
        std::string want = std::to_string(id) + ".xml";
        EXPECT_EQ(std::string(row_file_name(id)), want) << id;
        EXPECT_EQ(s(row_file_path(str("/var/q/t"), id)), "/var/q/t/" + want) << id;
    }
}

TEST(row_file, binary_form_is_exact) {
    row_file_writer w(true);
    w.add_cell(str("name"), str("Bob"), false);
    // After the magic, a cell is a two-byte name length, the name, a four-byte value length and
    // the value, with the high byte first in both lengths.
    EXPECT_EQ(s(w.finish()), "TLVB" + bytes({0, 4}) + "name" + bytes({0, 0, 0, 3}) + "Bob");

    row_file_writer id_first(true);
    id_first.add_object_id(t(std::string(12, '\x07')));
    id_first.add_cell(str("pin"), str("ab"), true);
    // The top bit of the name header marks an encrypted cell, so 80 03 is the mark plus a name of
    // three bytes. The value "ab" comes out unchanged: the writer only sets the mark and expects
    // bytes that are encrypted already.
    EXPECT_EQ(s(id_first.finish()), "TLVB" + bytes({0, 3}) + "_id" + bytes({0, 0, 0, 12}) + std::string(12, '\x07') +
                                        bytes({0x80, 3}) + "pin" + bytes({0, 0, 0, 2}) + "ab");

    row_file_writer none(true);
    EXPECT_EQ(s(none.finish()), "TLVB");

    // A value of 65,536 bytes: the length field reads 00 01 00 00.
    row_file_writer big(true);
    big.add_cell(str("v"), t(std::string(65536, 'x')), false);
    std::string text = s(big.finish());
    // Skips the four magic bytes and takes the seven before the value: two of header, one of name,
    // four of length.
    EXPECT_EQ(text.substr(4, 7), bytes({0, 1}) + "v" + bytes({0, 1, 0, 0}));
    EXPECT_EQ(text.size(), 4u + 7u + 65536u);
}

TEST(row_file, xml_form_is_exact) {
    row_file_writer w(false);
    w.add_cell(str("display"), str("Bob"), false);
    w.add_cell(str("name"), str("bob"), false);
    EXPECT_EQ(s(w.finish()), declaration + "<row><display>Bob</display><name>bob</name></row>");

    row_file_writer none(false);
    EXPECT_EQ(s(none.finish()), declaration + "<row/>");

    row_file_writer special(false);
    special.add_cell(str("v"), str("a<b&c'd\"e>"), false);
    EXPECT_EQ(s(special.finish()), declaration + "<row><v>a&lt;b&amp;c&apos;d&quot;e&gt;</v></row>");

    // The object id as 16 Base64 characters, an encrypted cell as Base64 with the mark.
    row_file_writer ids(false);
    // Twelve bytes are four groups of three, so their Base64 has no padding. The sixteen bytes of
    // the next cell leave one over, which gives 22 characters and two equals signs.
    ids.add_object_id(t(bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
    ids.add_cell(str("pin"), t(std::string(16, '\0')), true);
    EXPECT_EQ(s(ids.finish()), declaration + "<row><_id>AAECAwQFBgcICQoL</_id><pin encrypted=\"true\">"
                                             "AAAAAAAAAAAAAAAAAAAAAA==</pin></row>");

    // Empty values close their element at once, first or after others.
    row_file_writer empties(false);
    empties.add_cell(str("a"), str(), false);
    empties.add_cell(str("b"), str(), true);
    empties.add_cell(str("c"), str("x"), false);
    empties.add_cell(str("d"), str(), false);
    EXPECT_EQ(s(empties.finish()), declaration + "<row><a/><b encrypted=\"true\"/><c>x</c><d/></row>");
}

// Damage never turns the form away from binary: a length that runs past the end gives what is
// left. In the negative length case, reading resumes at 80 00, an encrypted cell with an empty
// name; 00 00 00 01 is then its length and "b" its value. The rest, 00 00 00 01 and "x", gives
// another empty name and a length field cut to three bytes, hence the last empty cell.
TEST(row_file, damaged_binary_files_read_to_the_end) {
    struct {
        const char* what;
        std::string text;
        std::vector<seen_cell> cells;
    } cases[] = {
        {"magic alone", "TLVB", {}},
        {"one stray byte", "TLVB" + bytes({0}), {{"", "", false}}},
        {"name past the end", "TLVB" + bytes({0, 4}) + "na", {{"na", "", false}}},
        {"value past the end", "TLVB" + bytes({0, 1}) + "a" + bytes({0, 0, 0, 16}) + "xy", {{"a", "xy", false}}},
        {"length field cut", "TLVB" + bytes({0, 1}) + "a" + bytes({0, 0}), {{"a", "", false}}},
        // A length with bit 31 set gives an empty value and reading goes on at
        // the length field, which then reads as the next header.
        {"negative length",
         "TLVB" + bytes({0, 1}) + "a" + bytes({0x80, 0, 0, 0}) + bytes({0, 1}) + "b" + bytes({0, 0, 0, 1}) + "x",
         {{"a", "", false}, {"", "b", true}, {"", "", false}}},
        {"two cells", "TLVB" + bytes({0, 1}) + "a" + bytes({0, 0, 0, 1}) + "1" + bytes({0x80, 1}) + "b" +
                          bytes({0, 0, 0, 0}),
         {{"a", "1", false}, {"b", "", true}}},
    };
    for (const auto& c : cases) {
        row_file_form form;
        EXPECT_EQ(cells_of(c.text, &form), c.cells) << c.what;
        EXPECT_EQ(form, row_file_binary) << c.what;
    }
}

// Only the attribute value "true" sets the mark, and a marked value stays Base64, so QUJD is not
// decoded here. Blanks between cells are dropped, while blanks inside a cell belong to its value.
TEST(row_file, xml_reading) {
    struct {
        const char* what;
        std::string text;
        row_file_form form;
        std::vector<seen_cell> cells;
    } cases[] = {
        {"empty text", "", row_file_none, {}},
        {"other root", declaration + "<user><a>1</a></user>", row_file_none, {}},
        {"not xml", "hello", row_file_none, {}},
        {"empty row", declaration + "<row/>", row_file_xml, {}},
        {"comment first", "<!-- old --><row><a>1</a><b/></row>", row_file_xml, {{"a", "1", false}, {"b", "", false}}},
        {"entities", "<row><a>x&lt;&amp;&apos;&gt;</a></row>", row_file_xml, {{"a", "x<&'>", false}}},
        {"encrypted mark", "<row><p encrypted=\"true\">QUJD</p><q encrypted=\"no\">z</q></row>", row_file_xml,
         {{"p", "QUJD", true}, {"q", "z", false}}},
        {"blanks between", "<row>\r\n  <a>1</a>\r\n  <b> 2 </b>\r\n</row>", row_file_xml,
         {{"a", "1", false}, {"b", " 2 ", false}}},
    };
    for (const auto& c : cases) {
        row_file_form form;
        EXPECT_EQ(cells_of(c.text, &form), c.cells) << c.what;
        EXPECT_EQ(form, c.form) << c.what;
    }
}

// Every XML text reads as the element reader reads it, whether the single-pass
// reader takes it or hands it on.
TEST(row_file, xml_readers_agree) {
    // Walks the same text with the general XML classes. The loop relies on xml_next_element taking
    // what it returns off the front of rest; stray text between elements comes back without a tag
    // name and is skipped.
    auto reference = [](const std::string& text) {
        std::vector<seen_cell> out;
        xml_element root(t(text), 1);
        if (!root.tag_name().equals(str("row"))) return out;
        str rest = root.content_raw();
        while (!rest.empty()) {
            xml_element child(xml_next_element(rest), 0);
            if (child.tag_name().empty()) continue;
            out.push_back({s(child.tag_name()), s(child.content()), child.attribute(str("encrypted")).equals(str("true"))});
        }
        return out;
    };
    const char* heads[] = {"", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", "  <?xml?>", "<!-- c -->",
                           "<?bad>?>", "\n"};
    const char* opens[] = {"<row>", "<row >", "<row a=\"1\">", "<rows>", "<row>\r\n"};
    const char* children[] = {"<a>1</a>", "<b/>", "<c encrypted=\"true\">QUJD</c>", "<d>x&amp;y&lt;</d>",
                              "<e></e>",  "<f>x>y</f>", "<g-></g->", "<h>1</i>", "<j encrypted='true'>z</j>",
                              " \t\r\n", "<k x=\"1\" encrypted=\"true\">q</k>", "<l>a<m>b</m></l>", "junk",
                              "<n.o:p_q>v</n.o:p_q>", "<r>-</r>", "<s>x?</s>", "<t>&#65;</t>"};
    const char* tails[] = {"</row>", "</row>  ", "</row><x/>", "", "</rows>"};
    std::mt19937 rng(5);
    int simple = 0;
    for (int round = 0; round < 4000; round++) {
        std::string text = heads[rng() % std::size(heads)];
        // Seven draws in ten take the plain opening outright and the rest choose among all five,
        // so about 76 percent are plain. Without this weighting most texts would be malformed and
        // ordinary rows hardly tested.
        text += opens[rng() % 10 < 7 ? 0 : rng() % std::size(opens)];
        int n = int(rng() % 6);
        for (int i = 0; i < n; i++) {
            // Six draws in ten come from the first five children, the ordinary cells; the others
            // come from the whole list, odd ones included.
            int k = int(rng() % 10 < 6 ? rng() % 5 : rng() % std::size(children));
            text += children[k];
        }
        text += tails[rng() % 10 < 7 ? 0 : rng() % std::size(tails)];
        if (text.find("<row>") == 0 && text.find("<?") == std::string::npos) simple++;
        std::vector<seen_cell> want = reference(text);
        std::vector<seen_cell> got = cells_of(text);
        ASSERT_EQ(got, want) << text;
    }
    // Guards the test itself: texts that begin directly with the row element must be well
    // represented. About 547 of the 4000 are expected, one head in six times 82 percent of the
    // openings.
    EXPECT_GT(simple, 100);
}

TEST(row_file, visitor_can_stop) {
    std::vector<seen_cell> out;
    // Captures nothing and reaches its list through the context, as record does. The false it
    // returns after the first cell must keep "b" from being delivered.
    auto first_only = [](void* context, row_file_form, const str& name, const str&, bool) {
        static_cast<std::vector<seen_cell>*>(context)->push_back({s(name), "", false});
        return false;
    };
    row_file_read(str("<row><a>1</a><b>2</b></row>"), first_only, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "a");
}

TEST(row_file, parse_keeps_every_name) {
    // Binary: "_id" raw, later value wins, encrypted cells decrypted.
    row_file_writer b(true);
    b.add_object_id(t(std::string(12, 'i')));
    b.add_cell(str("a"), str("1"), false);
    b.add_cell(str("a"), str("2"), false);
    b.add_cell(str("secret"), cell_encrypt(str("pw")), true);
    std::map<str, str> m = row_file_parse(b.finish());
    // Four cells were written but "a" twice, so three names remain. The count is checked before
    // the lookups because operator[] on a map would insert a missing name.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(s(m[str("_id")]), std::string(12, 'i'));
    EXPECT_EQ(s(m[str("a")]), "2");
    EXPECT_EQ(s(m[str("secret")]), "pw");

    // XML: "_id" stays Base64 text.
    row_file_writer x(false);
    x.add_object_id(t(std::string(12, 'i')));
    x.add_cell(str("secret"), cell_encrypt(str("pw")), true);
    m = row_file_parse(x.finish());
    EXPECT_EQ(s(m[str("_id")]), s(base64_encode(t(std::string(12, 'i')), 18)));
    // Two layers come off here, the Base64 of the XML form and then the encryption.
    EXPECT_EQ(s(m[str("secret")]), "pw");
}

class row_file_dir : public storage_dir_test {};

TEST_F(row_file_dir, lists_row_file_names_only) {
    // Only a positive decimal number that fits an int, followed by exactly .xml in lower case,
    // counts. 0.xml and -3.xml therefore drop out although row_file_name can produce such names,
    // and 99999999999 is too large.
    const char* names[] = {"12.xml", "3.xml", "index.txt", "12.xml.bak", "0.xml", "-3.xml", "index",
                           "x.xml",  "7.XML", "4.xml~",    ".5.xml",     "99999999999.xml"};
    ASSERT_EQ(mkdir("t", 0750), 0);
    for (const char* n : names) ASSERT_TRUE(write_file(str("x"), str("t/") + str(n)));
    ASSERT_EQ(mkdir("t/20.xml.d", 0750), 0);
    std::vector<int> ids;
    list_row_file_ids(str("t"), ids);
    // A directory is read in no promised order, so the ids are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{3, 12}));

    std::vector<int> none;
    list_row_file_ids(str("missing"), none);
    EXPECT_TRUE(none.empty());
}

// A reader written from the format description alone (Python) reads what the
// writer produced: cell names, raw values and encrypted marks, in both forms.
TEST_F(row_file_dir, independent_reader_agrees) {
    std::mt19937 rng(7);
    struct cell {
        std::string name, value;
        bool encrypted;
    };
    std::vector<cell> cells;
    const char* names[] = {"a", "display", "email", "n_2", "zz"};
    for (const char* n : names) {
        std::string v;
        int len = int(rng() % 40);
        for (int i = 0; i < len; i++) {
            // printable text with the XML specials and some UTF-8
            const char* pieces[] = {"a", "Z", "<", ">", "&", "'", "\"", " ", "\xc3\xa9", "9", "/"};
            // The accented letter is added as a whole two-byte piece, which keeps each value valid
            // UTF-8; the Python XML parser would reject a split one.
            v += pieces[rng() % 11];
        }
        cells.push_back({n, v.empty() ? "x" : v, false});
    }
    cells.push_back({"pw", "", true});
    for (bool binary : {true, false}) {
        row_file_writer w(binary);
        w.add_object_id(t(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff", 12)));
        std::vector<std::string> stored;
        for (const auto& c : cells) {
            str v = c.encrypted ? cell_encrypt(t(c.value)) : t(c.value);
            // Keeps the bytes exactly as given to the writer, since the script prints raw values
            // and does not decrypt.
            stored.push_back(s(v));
            w.add_cell(t(c.name), v, c.encrypted);
        }
        ASSERT_TRUE(write_file(w.finish(), str("row.xml")));
        const char* script = R"PY(
import sys, struct, base64, xml.etree.ElementTree as ET
data = open('row.xml', 'rb').read()
out = []
if data[:4] == b'TLVB':
    p = 4
    while p < len(data):
        h, = struct.unpack('>H', data[p:p+2]); n = h & 0x7fff
        name = data[p+2:p+2+n]; p += 2 + n
        m, = struct.unpack('>I', data[p:p+4]); v = data[p+4:p+4+m]; p += 4 + m
        out.append((name, v, bool(h & 0x8000)))
else:
    root = ET.fromstring(data)
    assert root.tag == 'row'
    for c in root:
        text = (c.text or '').encode()
        enc = c.get('encrypted') == 'true'
        if enc or c.tag == '_id':
            text = base64.b64decode(text)
        out.append((c.tag.encode(), text, enc))
for name, v, enc in out:
    sys.stdout.write('%s %s %d\n' % (name.hex(), v.hex(), enc))
)PY";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before python3 opens it.
        std::ofstream("reader.py") << script;
        FILE* p = popen("/usr/bin/python3 reader.py", "r");
        ASSERT_NE(p, nullptr);
        std::string got;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) got.append(buf, n);
        ASSERT_EQ(pclose(p), 0) << got;
        // One expected text serves both forms, because the script undoes the Base64 of the id and
        // of encrypted cells in XML. The id comes first as it was written first.
        std::string want = s(hex_encode(str("_id"), false)) + " 0102030405060708090a0bff 0\n";
        for (size_t i = 0; i < cells.size(); i++)
            want += s(hex_encode(t(cells[i].name), false)) + " " + s(hex_encode(t(stored[i]), false)) + " " +
                    (cells[i].encrypted ? "1" : "0") + "\n";
        EXPECT_EQ(got, want) << (binary ? "binary" : "xml");
    }
}

// Long lists are read ahead by helper threads: the texts still come in list
// order, missing and empty files read as empty, and a reader dropped early
// stops its helpers.
TEST_F(row_file_dir, reader_gives_texts_in_list_order) {
    std::vector<int> ids;
    for (int id = 1; id <= 1500; id++) {
        // Multiples of 7 get an empty file and other multiples of 11 none; 77 is both and gets the
        // empty file. The other texts carry their id, so a swapped one shows: 103 holds "row
        // 103xxx".
        if (id % 7 == 0) {
            ASSERT_TRUE(write_file_atomic(str(), str("t/") + str(id) + str(".xml"), false));
        } else if (id % 11 != 0) {
            ASSERT_TRUE(write_file_atomic(str("row ") + str(id) + str(std::string(id % 50, 'x').c_str()),
                                          str("t/") + str(id) + str(".xml"), false));
        }
        ids.push_back(id);
    }
    std::mt19937 rng(3);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int count : {10, 255, 256, 1500}) {
        std::vector<int> list(ids.begin(), ids.begin() + count);
        row_file_reader reader(str("t"), list);
        for (int id : list) {
            std::string want = id % 7 == 0 || id % 11 == 0 ? "" : "row " + std::to_string(id) + std::string(id % 50, 'x');
            ASSERT_EQ(s(reader.next()), want) << id;
        }
        // Past the end next gives an empty text, the same as for a missing or empty file, so a
        // caller has to count along its own list to know when it is done.
        EXPECT_EQ(reader.next().length(), 0);
    }
    {
        row_file_reader early(str("t"), ids);
        // The shuffle decides which id is first, so an empty text is accepted when that id has no
        // content. Leaving the block then destroys the reader with 1499 texts unread.
        EXPECT_EQ(early.next().length() > 0 || ids[0] % 7 == 0 || ids[0] % 11 == 0, true);
    }
    row_file_reader nowhere(str("missing"), ids);
    EXPECT_EQ(nowhere.next().length(), 0);
}

}  // namespace row_file_test
