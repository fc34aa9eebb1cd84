/*
 * Checks how card text becomes a property list and how that list turns back into text. Cards are
 * built by parsing or with add and set, then read through get, get_param and has, or printed with
 * to_text. The expectations also fix what is dropped on the way, and that a folded line parses
 * back to the value it came from.
 */
#include "integrations/contacts/vcard.h"
#include <gtest/gtest.h>
#include <string>

namespace vcard_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

TEST(vcard, parse_and_print) {
    // VERSION, FN and TEL are the three properties: the lines outside the card and the BEGIN
    // inside it do not count, and neither does pref, a parameter without "=". Unfolding removes
    // one of the two blanks, so the other still separates Ann from Lee.
    vcard card(str("x:1\r\nbegin:vCard\r\nVERSION:3.0\r\nFN:Ann\r\n  Lee\r\nTEL;type=cell;pref:0170\r\nBEGIN:VCALENDAR\r\n"
                   "END:VCARD\r\nNOTE:after"));
    EXPECT_EQ(s(card.get(str("VERSION"))), "3.0");
    EXPECT_EQ(s(card.get(str("fn"))), "Ann Lee");
    EXPECT_FALSE(card.has(str("NOTE")));
    EXPECT_FALSE(card.has(str("BEGIN")));
    ASSERT_EQ(card.properties.size(), 3u);
    ASSERT_EQ(card.properties[2].params.size(), 1u);
    EXPECT_EQ(s(card.get_param(str("TEL"), str("type"))), "cell");
    EXPECT_EQ(s(card.to_text()), "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nTEL;TYPE=cell:0170\r\nEND:VCARD");
    // Bare LF line ends are not accepted, so this card yields no properties.
    EXPECT_TRUE(vcard(str("BEGIN:VCARD\nFN:x\nEND:VCARD")).properties.empty());
}

TEST(vcard, folding) {
    struct row {
        int value_octets;
        std::string tail;   // bytes of the value's end
        std::vector<size_t> pieces;
    } rows[] = {
        {72, "", {75}},                 // "FN:" and 72 octets: 75
        {73, "", {75, 2}},              // 76: a continuation of a blank and one octet
        {71, "\xc3\xa4", {74, 3}},      // "ä" would straddle the 75th octet: it moves whole
    };
    for (const row& r : rows) {
        vcard_property p{str("FN"), {}, b(std::string(size_t(r.value_octets), 'a') + r.tail)};
        std::string line = s(vcard::property_line(p));
        std::vector<size_t> got;
        size_t at = 0;
        // Piece lengths leave out the CRLF but count a continuation's leading blank, which is why
        // 76 octets give 75 and 2.
        for (;;) {
            size_t next = line.find("\r\n", at);
            got.push_back((next == std::string::npos ? line.size() : next) - at);
            if (next == std::string::npos) break;
            EXPECT_EQ(line[next + 2], ' ');
            at = next + 2;
        }
        EXPECT_EQ(got, r.pieces) << r.value_octets;
        EXPECT_EQ(s(vcard(b("BEGIN:VCARD\r\n" + line + "\r\nEND:VCARD")).get(str("FN"))), s(p.value));
    }
}

TEST(vcard, changes_and_parameters) {
    vcard card;
    card.add(str("tel"), str("1"), str("TYPE=work;bare;x-a=b"));
    card.add(str("TEL"), str("2"), {{str("type"), str("cell")}});
    card.add(str("NOTE"), str("n"));
    // Both TEL entries change, whereas the absent EMAIL is not added.
    card.set(str("TEL"), str("9"));
    card.set(str("EMAIL"), str("x"));
    EXPECT_EQ(s(card.properties[0].value), "9");
    EXPECT_EQ(s(card.properties[1].value), "9");
    EXPECT_FALSE(card.has(str("EMAIL")));
    EXPECT_EQ(card.properties[0].params.size(), 2u);
    EXPECT_EQ(s(card.get_param(str("TEL"), str("X-A"))), "b");
    EXPECT_FALSE(vcard(str()).has_param(str("TEL"), str("TYPE")));
    vcard listed;
    listed.add(str("TEL"), str("2"), {{str("type"), str("cell")}});
    EXPECT_FALSE(listed.has_param(str("TEL"), str("type")));
    card.clear();
    EXPECT_TRUE(card.properties.empty());
    EXPECT_EQ(s(card.version), "4.0");
}

}  // namespace

}  // namespace vcard_test
