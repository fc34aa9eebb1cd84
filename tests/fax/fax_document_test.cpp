// T.4 coding both ways and the PDF writer: pages coded by t4_encoder come
// back through the line receiver with every row, lines of the wrong width are
// dropped, a two-dimensional V0 line is complete, malformed input stays
// bounded, and the PDF's cross-reference offsets point at their objects.
#include "fax/fax_document.h"
#include "fax/t4_encoder.h"
#include "tests/fax/fax_peer.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <string>

namespace fax_document_test {

namespace {

using namespace fax_test;

// One receive_bit call is made per character, in string order. A character other than '1' goes in
// as a 0 bit.
void feed_bits(fax_document& d, const std::string& bits) {
    for (char c : bits) d.receive_bit(c == '1');
}

void feed(fax_document& d, const std::string& data) {
    d.receive_bytes(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
}

const std::string eol = "000000000001";

TEST(t4_coding, encoded_pages_come_back_with_every_row) {
    struct page_case {
        const char* name;
        std::string bitmap;
        int height;
    } cases[] = {
        {"text page", text_page(300, 3), 300},
        {"black first column", std::string(216 * 2, '\x80'), 2},
        {"all black", std::string(216 * 4, '\xFF'), 4},
        {"short bitmap: white rows", std::string(10, '\x0F'), 5},
        {"height 0", std::string(), 0},
    };
    hooks_in_memory();
    for (const page_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 1728-pixel row takes 216 bytes, so the bitmap of the short case, 10 bytes for 5 rows,
        // ends inside the first row and the rest must be coded as white.
        str code = t4_encoder(t(c.bitmap), 1728, c.height).encode();
        if (c.height == 0) {
            // With no rows, just the end of the page is coded: 9 bytes are 72 bits, the length of
            // six 12-bit EOLs.
            EXPECT_EQ(code.length(), 9);
        }
        fax_document d;
        d.set_page_format(-1, 0, 200, 100, 1728);
        feed(d, s(code));
        // Rows are counted as they are decoded, so neither end_page nor finish has to run first.
        EXPECT_EQ(d.page_rows(), c.height);
    }
}

TEST(t4_coding, lines_of_the_wrong_width_are_dropped) {
    // White 1727 = make-up 1664 (011000) + 63 (00110100); 1729 = 1728 + 1.
    struct width_case {
        const char* name;
        std::string line;
        int rows;
    } cases[] = {
        {"1728", "010011011" "00110101", 1},
        {"1727", "011000" "00110100", 0},
        {"1729", "010011011" "000111", 0},
        {"ten zeros and a one is no EOL", "0000000001", 0},
    };
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.name);
        fax_document d;
        d.set_page_format(-1, 0, 200, 100, 1728);
        // The 16 zeros act as fill and merge with the zeros of the closing EOL, giving a run of 27
        // before its 1. That EOL is what ends the line and has its width judged.
        feed_bits(d, eol + c.line + "0000000000000000" + eol);
        EXPECT_EQ(d.page_rows(), c.rows);
    }
}

// V0 puts the next colour change right under the one in the line above. An all-white line has its
// change at column 1728, so a single 1 bit codes the whole row.
TEST(t4_coding, a_two_dimensional_v0_line_against_white_is_complete) {
    fax_document d;
    d.set_page_format(-1, 4, 200, 100, 1728);
    // Tag 1 and a white 1728 line, then tag 0 and V0: two bits kept.
    feed_bits(d, eol + "1" "010011011" "00110101" + eol + "0" "1" + eol);
    EXPECT_EQ(d.page_rows(), 2);
    d.end_page();
    d.finish();
    std::string pdf = s(d.text());
    // The 4 given to set_page_format as second argument comes back as /K, and /Rows is the count
    // of decoded lines.
    EXPECT_NE(pdf.find("/K 4 /Rows 2 /Columns 1728"), std::string::npos);
}

TEST(t4_coding, long_make_up_chains_and_endless_lines_stay_bounded) {
    fax_document d;
    d.set_page_format(-1, 0, 200, 100, 1728);
    std::string chain = eol;
    // The chain adds up to 3000 x 64 = 192000 white pixels and has no terminating code, so it
    // yields no row.
    for (int i = 0; i < 3000; i++) chain += "11011";   // white make-up 64, again and again
    feed_bits(d, chain + eol);
    EXPECT_EQ(d.page_rows(), 0);
    std::string endless = eol;
    for (int i = 0; i < 40000; i++) endless += "10";
    // The same document must find its place again after 80000 bits without an EOL: the good line
    // behind them is the one row counted.
    feed_bits(d, endless + eol + "010011011" "00110101" + eol);
    EXPECT_EQ(d.page_rows(), 1);
}

// The offsets of the cross-reference table, by object number.
std::map<int, long> xref_offsets(const std::string& pdf) {
    std::map<int, long> out;
    // The "0 " in the pattern keeps the later "startxref", which is followed by an offset, from
    // being taken for the table. The text must hold a table.
    size_t at = pdf.rfind("xref\n0 ");
    int count = atoi(pdf.c_str() + at + 7);
    // From the subsection header this skips two line ends, the header's and that of the entry for
    // object 0, and so lands on object 1. Entries are 20 bytes long, and atol stops at the blank
    // behind the offset.
    size_t line = pdf.find('\n', pdf.find('\n', at + 5) + 1) + 1;
    for (int j = 1; j < count; j++, line += 20) out[j] = atol(pdf.c_str() + line);
    return out;
}

TEST(fax_pdf, offsets_of_one_and_two_pages_point_at_their_objects) {
    for (int pages : {1, 2}) {
        SCOPED_TRACE(pages);
        fax_document d;
        d.set_page_format(-1, 0, 200, 100, 1728);
        for (int p = 0; p < pages; p++) {
            feed(d, s(t4_encoder(t(text_page(1100, unsigned(p))), 1728, 1100).encode()));
            d.end_page();
        }
        d.finish();
        std::string pdf = s(d.text());
        EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.3\n% \xE2\xE3\xCF\xD3");
        EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
        std::map<int, long> offsets = xref_offsets(pdf);
        // One page gives 6 objects and a second adds 4. The page objects are therefore 6 and 10,
        // as the /Kids check expects.
        ASSERT_EQ(int(offsets.size()), 4 * pages + 2);
        for (const auto& [object, offset] : offsets)
            EXPECT_EQ(pdf.substr(size_t(offset), std::to_string(object).size() + 6), std::to_string(object) + " 0 obj")
                << object;
        long start = atol(pdf.c_str() + pdf.rfind("startxref\n") + 10);
        EXPECT_EQ(pdf.substr(size_t(start), 5), "xref\n");
        EXPECT_NE(pdf.find(pages == 1 ? "/Kids [ 6 0 R ]" : "/Kids [ 6 0 R 10 0 R ]"), std::string::npos);
        // The width is half of the 1728 columns and the height one unit per row, which matches the
        // resolutions 200 and 100 given above.
        EXPECT_NE(pdf.find("/MediaBox [ 0 0 864 1100 ]"), std::string::npos);
        EXPECT_NE(pdf.find("q\n864 0.00 0.00 1100 0.00 0 cm /I3 Do Q"), std::string::npos);
        // 39 is the length of the drawing stream checked above: 2 bytes for "q" and its newline,
        // then 37 up to "Q". A change of that text changes this number too.
        EXPECT_NE(pdf.find("<< /Length 39 >>"), std::string::npos);
        if (pages == 2) {
            EXPECT_NE(pdf.find("9 0 obj\n<< /I7 7 0 R \n>> endobj\n"), std::string::npos);
        }
    }
}

// Without set_page_format and without data, end_page must still produce a page, with zeros for its
// sizes.
TEST(fax_pdf, an_empty_page_after_reset_has_zero_sizes) {
    fax_document d;
    d.end_page();
    d.finish();
    std::string pdf = s(d.text());
    EXPECT_NE(pdf.find("/Width 0\n/Height 0\n"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 0 0 ]"), std::string::npos);
}

}  // namespace

}  // namespace fax_document_test
