// Whole documents against the cut and mistyped ones the lenient reader
// half-reads, with the place and the reason each fault is reported under.
#include "core/str.h"
#include "util/xml_check.h"
#include <gtest/gtest.h>
#include <string>

namespace xml_check_test {

namespace {
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
}  // namespace

// Covers what must not be mistaken for a fault: a byte order mark, a declaration or DOCTYPE before
// the root, either kind of quote, blanks before a closing bracket, stray text between elements,
// and comments or CDATA that contain tags.
TEST(xml_check, whole_documents_pass) {
    const char* whole[] = {
        "<pbx-config/>",
        "<pbx-config></pbx-config>",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><a>1</a><b/></pbx-config>",
        "\xEF\xBB\xBF<pbx-config><a x=\"1\" y='2' >t &amp; u</a ></pbx-config>\n",
        ("<!-- first --><pbx-config>\r\n  <LOG_LENGTH>50</LOG_LENGTH> stray text <!-- <b> --> <c><![CDATA[<x>]]></c>"
         "\r\n</pbx-config><!-- after -->\n"),
        "<!DOCTYPE pbx-config><pbx-config><a><b>nested</b></a></pbx-config>",
    };
    for (const char* text : whole) {
        // A new fault for each text, so that a problem left by an earlier one cannot show up here.
        xml_fault fault;
        EXPECT_TRUE(xml_document_check(str(text), str("pbx-config"), fault)) << text << ": " << s(fault.problem);
        EXPECT_EQ(s(fault.problem), "") << text;
    }
}

// Lines and columns count from 1, and \r\n is one line break. For a mismatched closing tag the
// place is that tag: in the row with 5070<b>, 12 characters of root tag, 3 of <a>, 4 digits and 8
// of <b>1</b> put </pbx-config> at column 28.
TEST(xml_check, faults_name_their_place_and_reason) {
    struct {
        const char* text;
        int line;
        // A fault inside a tag is placed where the tag or the attribute begins. A file that ends
        // between tags is placed one past its last character, as in column 25 after 24 characters
        // on that line.
        int column;
        const char* problem;
    } cases[] = {
        {"", 1, 1, "the file holds no element (it may be cut short)"},
        {"  \r\n ", 2, 2, "the file holds no element (it may be cut short)"},
        {"not xml at all", 1, 1, "text before the first element"},
        {"<?xml version=\"1.0\"?>\r\n<pbx-config><a>1</a><b>2", 2, 25,
         "the file ends inside <b> (it may be cut short)"},
        {"<pbx-config><a>1</a", 1, 17, "the file ends inside the closing tag </a (it may be cut short)"},
        {"<pbx-config><a>5070</a<b>1</b></pbx-config>", 1, 20, "the closing tag </a is not ended by \">\""},
        {"<pbx-config><a>5070<b>1</b></pbx-config>", 1, 28, "</pbx-config> stands where </a> was expected"},
        {"<pbx-config>\n<a 5070</a></pbx-config>", 2, 4, "the attribute 5070 of <a has no value"},
        {"<pbx-config><a ?>v</a></pbx-config>", 1, 16, "the tag <a holds a stray \"?\""},
        {"<pbx-config><a<b>1</b></pbx-config>", 1, 13, "the tag <a is not ended by \">\""},
        {"<pbx-config><a x=1>v</a></pbx-config>", 1, 16, "the value of the attribute x of <a is not in quotes"},
        {"<pbx-config><a x>v</a></pbx-config>", 1, 16, "the attribute x of <a has no value"},
        {"<pbx-config><a x=\"1>v</a></pbx-config>", 1, 16, "the value of the attribute x of <a is not closed"},
        {"<pbx-config><a", 1, 13, "the file ends inside the tag <a (it may be cut short)"},
        {"<pbx-config><a>1 < 2</a></pbx-config>", 1, 18, "a \"<\" that begins no tag (a value writes it as &lt;)"},
        {"<pbx-config></a></pbx-config>", 1, 13, "</a> stands where </pbx-config> was expected"},
        {"<pbx-config></pbx-config></x>", 1, 26, "</x> closes no element"},
        {"<pbx-config></pbx-config>trailing", 1, 26, "text after the end of <pbx-config>"},
        {"<pbx-config></pbx-config><pbx-config/>", 1, 26, "an element after the end of <pbx-config>"},
        {"<pbx-config><!-- open </pbx-config>", 1, 13, "a comment begun here is not closed"},
        {"<?xml version=\"1.0\"\r\n<pbx-config/>", 1, 1, "a declaration begun here is not ended by \"?>\""},
        {"<pbx-config><a><![CDATA[x</a></pbx-config>", 1, 16, "a CDATA section begun here is not closed"},
        {"<PBX-CONFIG><a>1</a></PBX-CONFIG>", 1, 1, "the element is <PBX-CONFIG>, not <pbx-config>"},
        {"<?xml version=\"1.0\"?>\n<other/>", 2, 1, "the element is <other>, not <pbx-config>"},
        {"<pbx-config></ >", 1, 13, "a closing tag without a name"},
    };
    for (const auto& c : cases) {
        xml_fault fault;
        EXPECT_FALSE(xml_document_check(str(c.text), str("pbx-config"), fault)) << c.text;
        // The wording is compared in full, so changing a message in the checker means changing it
        // here as well.
        EXPECT_EQ(s(fault.problem), c.problem) << c.text;
        EXPECT_EQ(fault.line, c.line) << c.text;
        EXPECT_EQ(fault.column, c.column) << c.text;
    }
}

// An empty root name switches off the comparison of the root element only; the second text still
// fails because <other> is never closed.
TEST(xml_check, any_root_when_none_is_named) {
    xml_fault fault;
    EXPECT_TRUE(xml_document_check(str("<other><x/></other>"), str(), fault));
    EXPECT_FALSE(xml_document_check(str("<other><x/>"), str(), fault));
    EXPECT_EQ(s(fault.problem), "the file ends inside <other> (it may be cut short)");
}

// What a reader hears of a document, in its order, and the rules a reader
// of its own sets: each refuses what the default rules take.
std::string heard;
// The comma operator appends first and then returns true, which lets the scan go on. No ">" is
// written yet, because attributes may follow and on_open_end supplies the end.
bool on_open(void*, xml_span name, int) { return heard += "<" + s(name.text()), true; }
// The value comes without its quotes but still escaped, so &amp; is recorded as it stands in the
// document.
bool on_attribute(void*, xml_span name, xml_span value) {
    return heard += " " + s(name.text()) + "=" + s(value.text()), true;
}
// For an empty element this is the last call, with no on_close after it: <b/> is recorded without
// a </b>.
bool on_open_end(void*, bool empty) { return heard += empty ? "/>" : ">", true; }
bool on_close(void*, xml_span name) { return heard += "</" + s(name.text()) + ">", true; }
// The brackets make the borders between calls visible: a comment in the middle of a text splits it
// into two calls, recorded as [t][u].
bool on_text(void*, xml_span text) { return heard += "[" + s(text.text()) + "]", true; }

TEST(xml_scan, handlers_and_rules) {
    xml_scan_handlers h;
    h.open = on_open;
    h.attribute = on_attribute;
    h.open_end = on_open_end;
    h.close = on_close;
    h.text = on_text;
    // The record is global and would otherwise still hold what an earlier scan wrote.
    heard.clear();
    str doc("<?xml version=\"1.0\"?>\n<a x='1' y=\"&amp;\"><b/>t<!-- c -->u<c>v</c></a>\n");
    EXPECT_EQ(xml_scan(doc, xml_scan_rules(), h).fault, xml_scan_fault::none);
    // Neither the declaration nor the line breaks outside the root reach a handler.
    EXPECT_EQ(heard, "<a x=1 y=&amp;><b/>[t][u]<c>[v]</c></a>");
    struct {
        // Both results are for the same text, which breaks just one of the stricter rules, so the
        // fault shows which rule refused it.
        const char* text;
        xml_scan_fault with_defaults, with_rules;
    } cases[] = {
        {"<!DOCTYPE a><a/>", xml_scan_fault::none, xml_scan_fault::declaration_outside},
        {"<a><![CDATA[x]]></a>", xml_scan_fault::none, xml_scan_fault::markup_inside},
        {"<a><?pi?></a>", xml_scan_fault::none, xml_scan_fault::markup_inside},
        {"<a x='1'y='2'/>", xml_scan_fault::none, xml_scan_fault::blank_missing},
        {"<a><1b/></a>", xml_scan_fault::none, xml_scan_fault::open_without_name},
        {"\xEF\xBB\xBF<a/>", xml_scan_fault::none, xml_scan_fault::text_before_root},
    };
    // Starts from the defaults and changes five settings, each with at least one row above;
    // markup_inside has two, for CDATA and for a processing instruction.
    xml_scan_rules strict;
    strict.byte_order_mark = false;
    strict.declarations_outside = false;
    strict.markup_inside = false;
    strict.blank_between_attributes = true;
    strict.names_begin_with_letter = true;
    for (const auto& c : cases) {
        // Handlers are optional: with none set, the scan just reports whether the document is
        // sound.
        EXPECT_EQ(xml_scan(str(c.text), xml_scan_rules(), xml_scan_handlers()).fault, c.with_defaults) << c.text;
        EXPECT_EQ(xml_scan(str(c.text), strict, xml_scan_handlers()).fault, c.with_rules) << c.text;
    }
    // A handler stops the scan where it stands.
    h.text = [](void*, xml_span) { return false; };
    // The result's spans lie in the scanned text, which must outlive them.
    str nested("<a><b>x</b></a>");
    xml_scan_result r = xml_scan(nested, xml_scan_rules(), h);
    EXPECT_EQ(r.fault, xml_scan_fault::stopped);
    // Offsets count from 0, unlike the columns of xml_fault: <a><b> takes up 0 to 5, so the text
    // that stopped the scan begins at 6.
    EXPECT_EQ(r.at, 6);
    // On a stop, expected names the innermost element still open, not the root.
    EXPECT_EQ(s(r.expected.text()), "b");
}

}  // namespace xml_check_test
