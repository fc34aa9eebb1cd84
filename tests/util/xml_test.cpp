/*
 * Checks the lenient XML reader and the writer that goes with it, first piece by piece and then
 * together. The tables pin down how the reader treats odd or incomplete input, where the usual
 * answer is an empty or partial text and not an error. The last test writes a table of random
 * texts, reads it back with the same code and passes the file to xmllint and Python, which it runs
 * as shell commands through temporary files. It therefore needs both programs and a writable /tmp.
 */
#include "util/xml.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace xml_test {

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
str make(const std::string& s) { return str(s.data(), int(s.size())); }

// Two digits per byte, high half first. The unsigned loop variable matters: a UTF-8 byte such as
// 0xc3 could be negative as plain char and would index before the table.
std::string to_hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Returns the path of a new file, or an empty string on failure. The caller has to unlink it.
std::string write_temp(const std::string& content) {
    // A writable array and not a pointer to a literal, because mkstemp replaces the six X in
    // place.
    char path[] = "/tmp/quilm_xml_testXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    if (write(fd, content.data(), content.size()) != ssize_t(content.size())) {
        close(fd);
        return "";
    }
    close(fd);
    return path;
}

// Returns what the command wrote to its standard output; error output is included only if the
// command redirects it.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // Appending a non-zero status makes a failed command differ from the expected output even when
    // it printed nothing.
    if (rc != 0) out += "[exit " + std::to_string(rc) + "]";
    return out;
}

// With 1 as second argument the reader passes over the declaration and comments to reach the root;
// with 0 it stays at the start, finds no element there and has an empty name. Leading blanks are
// accepted with 0 too, while a DOCTYPE is not skipped even with 1.
TEST(xml, read_modes) {
    str doc("<?xml version=\"1.0\"?>\r\n<!-- a comment > with a bracket -->\r\n<root a='1'>x</root>\r\n");
    xml_element e1(doc, 1);
    EXPECT_EQ(text(e1.tag_name()), "root");
    ASSERT_EQ(e1.attribute_texts().size(), 1u);
    EXPECT_EQ(text(e1.attribute_texts()[0]), "a='1'");
    EXPECT_EQ(text(e1.content_raw()), "x");
    xml_element e0(doc, 0);
    EXPECT_EQ(text(e0.tag_name()), "");
    EXPECT_EQ(text(xml_element(str("  <ns:x-y.z_1/>  "), 0).tag_name()), "ns:x-y.z_1");
    EXPECT_EQ(text(xml_element(str("no element"), 1).tag_name()), "");
    EXPECT_EQ(text(xml_element(str("<!DOCTYPE html><a/>"), 1).tag_name()), "");
}

// Attributes are split at blanks, and only double quotes hold a value together: y='3 4' falls into
// two pieces, while "1 2" stays whole and the > in "a/b>c" does not end the tag.
TEST(xml, open_tag_attributes) {
    xml_element e(str("<a x=\"1 2\" y='3 4'\r\n z=\"a/b>c\"/>"), 0);
    std::vector<std::string> got;
    for (const str& a : e.attribute_texts()) got.push_back(text(a));
    EXPECT_EQ(got, (std::vector<std::string>{"x=\"1 2\"", "y='3", "4'", "z=\"a/b>c\""}));
    EXPECT_EQ(text(e.attribute(str("z"))), "a/b>c");
    EXPECT_EQ(text(e.content_raw()), "");

    // Only quoted values are unescaped, so c keeps its &amp;. Of two attributes named b the first
    // counts, and names are case-sensitive.
    xml_element f(str("<e b=\"1&amp;2\" c=1&amp;2 d='x&lt;' b=\"second\">t</e>"), 0);
    struct {
        const char* name;
        const char* want;
    } cases[] = {{"b", "1&2"}, {"c", "1&amp;2"}, {"d", "x<"}, {"B", ""}, {"missing", ""}};
    for (const auto& c : cases) EXPECT_EQ(text(f.attribute(str(c.name))), c.want) << c.name;
}

// A missing closing tag is no error: "<a>" has empty content, and "<a>x<b/>" yields the x before
// the last tag. A < within quotes does not disturb the bounds.
TEST(xml, content_bounds) {
    struct {
        const char* in;
        const char* content;
    } cases[] = {
        {"<a>x</a>", "x"}, {"<a/>", ""}, {"<a>", ""}, {"<a>x<b/>", "x"}, {"<a><b>1</b><c/></a>", "<b>1</b><c/>"},
        {"< a >y</a>", "y"}, {"<a x=\"<\">z</a>", "z"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(xml_element(str(c.in), 0).content_raw()), c.content) << c.in;
}

// Each entity is replaced once and the result is not looked at again: &amp;lt; becomes &lt; and
// not <. Numeric references and entities without a semicolon stay as they are.
TEST(xml, unescape) {
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"&lt;b&gt; &aquot;x&aquot; &#65;", "<b> \"x\" &#65;"},
        {"&amp;lt;", "&lt;"},
        {"&apos;&quot;&amp;", "'\"&"},
        {"a & b &am", "a & b &am"},
        {"no entities", "no entities"},
        {"&lt", "&lt"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(xml_unescape(str(c.in))), c.want) << c.in;
    EXPECT_EQ(text(xml_element(str("<a>&lt;b&gt;</a>"), 0).content()), "<b>");
}

// Cuts one piece off the front of its argument, counting nested elements but not tags within
// comments. A comment or declaration is a piece of its own, leading blanks stay with the element,
// and an element that is never closed takes the whole rest.
TEST(xml, next_element) {
    struct {
        const char* in;
        const char* piece;
        const char* rest;
    } cases[] = {
        {"<a><b/></a><c/>", "<a><b/></a>", "<c/>"},
        {"<a><b>", "<a><b>", ""},
        {"<!DOCTYPE x><a/>", "<!DOCTYPE x><a/>", ""},
        {"<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?>", "<a/>"},
        {"<!-- c --><a/>", "<!-- c -->", "<a/>"},
        {"<!-- a <b> c --><a/>", "<!-- a <b> c -->", "<a/>"},
        {"<a><!-- the <file> rows --><b/></a><c/>", "<a><!-- the <file> rows --><b/></a>", "<c/>"},
        {"<a><!-- x -> y --></a>", "<a><!-- x -> y --></a>", ""},
        {"<!-- open <a/>", "<!-- open <a/>", ""},
        {" \r\n<x>1</x>tail", " \r\n<x>1</x>", "tail"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // A variable is needed because the call shortens it. In these rows piece and rest together
        // always give the input again.
        str t(c.in);
        str piece = xml_next_element(t);
        EXPECT_EQ(text(piece), c.piece) << c.in;
        EXPECT_EQ(text(t), c.rest) << c.in;
    }
}

// The result is the part between the first and the second colon, so a:b:c gives b. With nothing
// after the colon the name is returned whole.
TEST(xml, local_name) {
    struct {
        const char* name;
        const char* local;
    } cases[] = {
        {"SetForwarding", "SetForwarding"}, {"csta:SetForwarding", "SetForwarding"}, {"a:b:c", "b"},
        {"a:", "a:"},                       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(xml_local_name(str(c.name))), c.local) << c.name;
}

// Unlike xml_next_element this does not count nesting: the first </a> ends the piece, even if it
// belongs to an inner <a>. An opening tag with attributes or without its closing tag empties the
// rest as well, so a loop over the text ends there.
TEST(xml, cut_simple_element) {
    struct {
        const char* in;
        const char* piece;
        const char* rest;
    } cases[] = {
        {"<a>1</a><b>2</b>", "<a>1</a>", "<b>2</b>"},
        {"<a><a>1</a></a>", "<a><a>1</a>", "</a>"},
        {"<a x='1'>1</a>rest", "", ""},
        {"<a>1</ab></a>!", "<a>1</ab></a>", "!"},
        {" <a>1</a>", " ", "<a>1</a>"},
        {"<a>unclosed", "", ""},
    };
    for (const auto& c : cases) {
        str t(c.in);
        str piece = xml_cut_simple_element(t);
        EXPECT_EQ(text(piece), c.piece) << c.in;
        EXPECT_EQ(text(t), c.rest) << c.in;
    }
}

TEST(xml, child_contents) {
    xml_element row(str("<row><name>A&amp;B</name><id>1</id><skip>z</skip>\r\n<id>2</id><empty/></row>"), 0);
    // The starting values show which variables are written: a missing child leaves its variable
    // alone, while an empty child sets it to an empty text.
    str name("keep"), id, missing("kept"), empty("x");
    row.child_contents(str("name"), name, str("id"), id, str("missing"), missing, str("empty"), empty);
    EXPECT_EQ(text(name), "A&B");
    EXPECT_EQ(text(id), "2");   // a later child of the same name wins
    EXPECT_EQ(text(missing), "kept");
    EXPECT_EQ(text(empty), "");
    str raw;
    row.child_contents_raw(str("name"), raw);
    EXPECT_EQ(text(raw), "A&amp;B");
    str a, b, c, d, e;
    // Two pairs with the same name do not share the children: a receives the last id and b
    // nothing. The name "row" matches the element itself, which is not among its own children.
    row.child_contents(str("id"), a, str("id"), b, str("skip"), c, str("name"), d, str("row"), e);
    EXPECT_EQ(text(a), "2");
    EXPECT_EQ(text(b), "");   // the first equal name takes the child
    EXPECT_EQ(text(c), "z");
    EXPECT_EQ(text(d), "A&B");
    EXPECT_EQ(text(e), "");
}

TEST(xml, writing) {
    EXPECT_EQ(text(xml_escape(str("a'b"))), "a&apos;b");
    // Attribute values are always escaped, so that they read back unchanged.
    EXPECT_EQ(text(xml_attribute_quote(str("a&b"))), "\"a&amp;b\"");
    EXPECT_EQ(text(xml_attribute_quote(str("<x>"))), "\"&lt;x&gt;\"");
    EXPECT_EQ(text(xml_attribute_quote(str("q\"&"))), "\"q&quot;&amp;\"");
    EXPECT_EQ(text(xml_attribute_quote(str())), "\"\"");

    xml_element x(str("x"), str());
    EXPECT_EQ(text(x.to_text(false)), "<x/>");
    EXPECT_EQ(text(x.to_text(true)), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<x/>");
    // Without a tag name nothing is written, not even the declaration that true asks for.
    EXPECT_EQ(text(xml_element(true).to_text(true)), "");

    // The flag puts the children on lines of their own, indented by two blanks. The elements built
    // from name and content below are written on one line.
    xml_element p(true);
    p.set_tag_name(str("p"));
    p.add_child(xml_element(str("a"), str("1")));
    p.add_child(xml_element(str("b"), str()));
    EXPECT_EQ(text(p.to_text(false)), "<p>\r\n  <a>1</a>\r\n  <b/>\r\n</p>");

    xml_element flat(str("row"), str());
    flat.add_attribute(str("id"), str("7"));
    flat.add_attribute(str("v"), str("a \"b\" & <c>"));
    flat.add_child(xml_element(str("c"), str("1<2")));
    EXPECT_EQ(text(flat.to_text(false)),
              "<row id=\"7\" v=\"a &quot;b&quot; &amp; &lt;c&gt;\"><c>1&lt;2</c></row>");
}

// Texts with every XML special character and UTF-8, written as attributes and
// child texts, read back unchanged by this reader, by xmllint and by Python.
TEST(xml, round_trip_with_real_readers) {
    // The fixed seed gives the same values in each run, so a failure can be repeated. Taking the
    // remainder directly avoids the standard distributions, whose results differ between
    // libraries.
    std::mt19937 rng(99);
    // Multi-byte characters are whole pieces, so however they are joined the value remains valid
    // UTF-8.
    const char* pieces[] = {"&", "<", ">", "\"", "'", "&amp;", "&lt;", "]]>", "a", " ", "x y", "/", "=",
                            "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "--", "?>", "<!--", "0"};
    std::vector<std::string> values;
    for (int i = 0; i < 60; i++) {
        std::string s;
        // Lengths run from 0 to 7 pieces; 0 tests an empty attribute and an empty child.
        int len = int(rng() % 8);
        for (int k = 0; k < len; k++) s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        values.push_back(s);
    }
    xml_element root(str("table"), str());
    root.add_attribute(str("name"), str("t&<\"'>"));
    for (size_t i = 0; i < values.size(); i++) {
        xml_element row(str("row"), str());
        // The same value goes in as attribute and as child text, since the two are written and
        // read by different paths. The index in n reveals rows that are lost or out of order.
        row.add_attribute(str("v"), make(values[i]));
        row.add_child(xml_element(str("text"), make(values[i])));
        row.add_child(xml_element(str("n"), make(std::to_string(i))));
        root.add_child(row);
    }
    str written = root.to_text(true);

    // this reader
    xml_element back(written, 1);
    ASSERT_EQ(text(back.tag_name()), "table");
    EXPECT_EQ(text(back.attribute(str("name"))), "t&<\"'>");
    // xml_next_element shortens this copy row by row until it is empty, which ends the loop.
    str rest = back.content_raw();
    size_t count = 0;
    while (!rest.empty()) {
        xml_element row(xml_next_element(rest), 0);
        if (row.tag_name().empty()) continue;
        // Has to stop the test, because the index is used on values right below.
        ASSERT_LT(count, values.size());
        str t, n;
        row.child_contents(str("text"), t, str("n"), n);
        EXPECT_EQ(text(row.attribute(str("v"))), values[count]) << count;
        EXPECT_EQ(text(t), values[count]) << count;
        EXPECT_EQ(text(n), std::to_string(count));
        count++;
    }
    EXPECT_EQ(count, values.size());

    std::string path = write_temp(text(written));
    ASSERT_FALSE(path.empty());
    // xmllint prints nothing for a well-formed file; the redirection brings its complaints into
    // the compared output.
    EXPECT_EQ(run("xmllint --noout " + path + " 2>&1"), "");

    // Hex keeps quotes, blanks and non-ASCII bytes out of the line format. An empty value becomes
    // an empty line, which the script reads back as an empty text.
    std::string expect_file;
    for (const std::string& v : values) expect_file += to_hex(v) + "\n";
    std::string expect_path = write_temp(expect_file);
    // ElementTree gives None for the text of an empty element, so the script turns that into an
    // empty string before comparing.
    std::string script = write_temp(R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
want = [bytes.fromhex(l.strip()).decode('utf-8') for l in open(sys.argv[2])]
bad = 0 if root.get('name') == 't&<"\'>' else 1
rows = root.findall('row')
if len(rows) != len(want): bad += 1
for r, w in zip(rows, want):
    if r.get('v') != w or (r.find('text').text or '') != w: bad += 1; print('differs', w)
print('bad', bad)
)");
    // The script takes the XML file first and the expected values second. A differing row adds a
    // line and raises the count, so either one breaks the match.
    EXPECT_EQ(run("/usr/bin/python3 " + script + " " + path + " " + expect_path), "bad 0\n");
    unlink(path.c_str());
    unlink(expect_path.c_str());
    unlink(script.c_str());
}

}  // namespace

}  // namespace xml_test
