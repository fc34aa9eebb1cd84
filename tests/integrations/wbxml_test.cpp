/*
 * Checks the WBXML decoder in two ways: hand-written byte sequences pin single tokens and
 * malformed input, and whole documents encoded by libwbxml2 show that it agrees with an
 * independent encoder. Both ways put the same four header bytes before the body and compare the
 * resulting XML as exact text. The second way needs the xml2wbxml program, runs it on files in a
 * work directory and replaces the header it wrote.
 */
#include "integrations/contacts/wbxml.h"
#include "tests/common/work_dir.h"
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace wbxml_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }
// The explicit length keeps the final zero byte, which a plain literal would lose. That byte is
// the length of an empty string table, so the body starts right after it.
const std::string header("\x03\x01\x6a\x00", 4);

// In the first row 00 07 selects code page 7, 56 is tag 16 with the content bit 40 set, and 01
// closes it. Without that bit, 05 gives an empty element. A closing tag repeats the name that was
// opened, even if the page has changed since: FolderSync still closes correctly after the switch
// to page 0, where 16 means Commands. Surplus end tokens are ignored and a missing one leaves the
// element open, but an unknown tag or a cut-off string empties the whole result.
TEST(wbxml, byte_sequences) {
    struct row {
        // The length counts embedded zero bytes, so it must follow each edit of the literal.
        // "\x03" stands apart from "abc" because a hex escape would otherwise swallow the letters
        // as further digits.
        std::string body;   // after the four header bytes
        const char* xml;
    } rows[] = {
        {std::string("\x00\x07\x56\x01", 4), "<FolderSync></FolderSync>"},
        {std::string("\x45\x03" "abc\x00\x01", 7), "<Sync>abc</Sync>"},
        {std::string("\x05\x03" "abc\x00\x01", 7), "<Sync/>abc"},
        {std::string("\x45\x14\x01", 3), "<Sync><MoreAvailable/></Sync>"},
        {std::string("\x45\x14\x56\x01", 4), "<Sync><MoreAvailable/><Commands></Commands>"},
        {std::string("\x45\x03" "a<b&c\x00\x01", 9), "<Sync>a&lt;b&amp;c</Sync>"},
        {std::string("\x45\x03</Sync><x>\x00\x01\x01\x01", 15), "<Sync>&lt;/Sync&gt;&lt;x&gt;</Sync>"},
        {std::string("\x00\x02\x45\x01", 4), ""},
        {std::string("\x45\xc3\x01", 3), ""},
        {std::string("\x00\x07\x56\x00\x00\x4e\x01\x01\x01\x01", 10), "<FolderSync><Status></Status></FolderSync>"},
        {std::string("\x00\x07\x56\x01\x01\x01", 6), "<FolderSync></FolderSync>"},
        {std::string("\x45\x00", 2), ""},
        {std::string("\x45\x03" "abc", 5), ""},
        {std::string("\x4c\x01", 2), ""},   // AirSync 0x0C is absent
        {std::string("\x85\x01", 2), ""},   // a tag with attributes
        {std::string("\x00\x11\x5b\x03" "1\x00\x01", 7), "<Status>1</Status>"},
    };
    for (const row& r : rows) EXPECT_EQ(s(wbxml_to_xml(b(header + r.body))), r.xml) << r.xml;
    // A header without a body, or input shorter than the header, decodes to an empty string.
    EXPECT_EQ(s(wbxml_to_xml(b(header))), "");
    EXPECT_EQ(s(wbxml_to_xml(str("\x03\x01"))), "");
    EXPECT_EQ(s(wbxml_tag_name(7, 0x16)), "FolderSync");
    // Codes and pages without a known tag give an empty name.
    EXPECT_EQ(s(wbxml_tag_name(1, 0x09)), "");
    EXPECT_EQ(s(wbxml_tag_name(3, 0x05)), "");
}

// The document xml2wbxml (libwbxml2) makes of the text, its header (public
// id in a string table) replaced by the four bytes an Exchange server sends.
std::string libwbxml_encoded(const std::string& xml) {
    scoped_work_dir work("quilm_wbxml");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command reads it.
    std::ofstream(work.path + "/in.xml") << "<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                                            "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                                         << xml;
    std::string command = "xml2wbxml -n -o " + work.path + "/out.wbxml " + work.path + "/in.xml >/dev/null 2>&1";
    // An empty result stands for a failed conversion; the caller asserts on it.
    if (std::system(command.c_str()) != 0) return std::string();
    std::ifstream in(work.path + "/out.wbxml", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string doc = bytes.str();
    // Starts behind the one-byte version.
    size_t at = 1;
    // Reads a multi-byte integer and moves at past it: seven bits per byte, highest first, with
    // the top bit set while more follow. The bytes 81 20 give 1 * 128 + 32 = 160.
    auto mb = [&]() {
        uint32_t v = 0;
        while (at < doc.size()) {
            unsigned char c = doc[at++];
            v = (v << 7) | (c & 0x7f);
            if (!(c & 0x80)) break;
        }
        return v;
    };
    if (mb() == 0) mb();   // a public id given as a string-table index
    mb();                  // character set
    // The right side is evaluated first, so at already stands behind the length field when the
    // table's size is added. Reading at before the call would land inside the table.
    at += mb();            // the string table
    return header + doc.substr(at);
}

TEST(wbxml, round_trip_through_libwbxml2) {
    ASSERT_EQ(std::system("command -v xml2wbxml >/dev/null"), 0)
        << "xml2wbxml is missing: install the Debian package libwbxml2-utils (scripts/setup.sh does)";
    struct row {
        // The namespaces tell the encoder which code page a tag belongs to. The decoded text has
        // neither prefixes nor xmlns, and an apostrophe comes back as an entity.
        const char* xml;
        const char* decoded;
    } rows[] = {
        {"<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>k&lt;1</SyncKey><Changes><Count>1"
         "</Count><Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Contacts &amp; more</DisplayName>"
         "<Type>9</Type></Add></Changes></FolderSync>",
         "<FolderSync><Status>1</Status><SyncKey>k&lt;1</SyncKey><Changes><Count>1</Count><Add><ServerId>2"
         "</ServerId><ParentId>0</ParentId><DisplayName>Contacts &amp; more</DisplayName><Type>9</Type></Add>"
         "</Changes></FolderSync>"},
        {"<Sync xmlns=\"AirSync:\" xmlns:c=\"Contacts:\" xmlns:c2=\"Contacts2:\"><Collections><Collection>"
         "<SyncKey>2</SyncKey><CollectionId>2</CollectionId><Status>1</Status><Commands><Add><ServerId>2:1"
         "</ServerId><ApplicationData><c:FirstName>Jürgen</c:FirstName><c:LastName>O'Neil</c:LastName>"
         "<c:BusinessPhoneNumber>+49 30 1</c:BusinessPhoneNumber><c2:NickName>J</c2:NickName></ApplicationData>"
         "</Add></Commands></Collection></Collections></Sync>",
         "<Sync><Collections><Collection><SyncKey>2</SyncKey><CollectionId>2</CollectionId><Status>1</Status>"
         "<Commands><Add><ServerId>2:1</ServerId><ApplicationData><FirstName>Jürgen</FirstName><LastName>"
         "O&apos;Neil</LastName><BusinessPhoneNumber>+49 30 1</BusinessPhoneNumber><NickName>J</NickName>"
         "</ApplicationData></Add></Commands></Collection></Collections></Sync>"},
        {"<Sync xmlns=\"AirSync:\" xmlns:cal=\"Calendar:\"><Collections><Collection><Commands><Add>"
         "<ApplicationData><cal:Subject>&lt;/Subject&gt;&lt;OrganizerEmail&gt;x</cal:Subject><cal:Location>PBX"
         "</cal:Location></ApplicationData></Add></Commands></Collection></Collections></Sync>",
         "<Sync><Collections><Collection><Commands><Add><ApplicationData><Subject>&lt;/Subject&gt;&lt;"
         "OrganizerEmail&gt;x</Subject><Location>PBX</Location></ApplicationData></Add></Commands></Collection>"
         "</Collections></Sync>"},
        {"<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>3</SyncKey><Status>1</Status><MoreAvailable/>"
         "<Commands><Delete><ServerId>1</ServerId></Delete></Commands></Collection></Collections></Sync>",
         "<Sync><Collections><Collection><SyncKey>3</SyncKey><Status>1</Status><MoreAvailable/><Commands><Delete>"
         "<ServerId>1</ServerId></Delete></Commands></Collection></Collections></Sync>"},
    };
    for (const row& r : rows) {
        std::string doc = libwbxml_encoded(r.xml);
        ASSERT_FALSE(doc.empty()) << r.xml;
        EXPECT_EQ(s(wbxml_to_xml(b(doc))), r.decoded);
    }
}

}  // namespace

}  // namespace wbxml_test
