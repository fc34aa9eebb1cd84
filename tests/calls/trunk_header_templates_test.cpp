// The trunk header template language as a table of templates and variables:
// conditionals and their nesting, quotes, unknown and spaced tags, unterminated
// braces, stray closers, values that would add header lines; and the name-addr
// a template column (or its default) becomes.
#include "calls/trunk_header_templates.h"
#include "calls_fixture.h"
#include "config/columns/trunks.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace trunk_header_templates_test {

namespace {

// One row of the expansion table; what is printed beside a mismatch to tell which row failed.
struct expand_case {
    const char* what;
    const char* templ;
    // Names and values are std::string because a value may hold a NUL byte, which a plain C string
    // would end at.
    std::vector<std::pair<std::string, std::string>> variables;
    const char* expected;
};

// Conditions nest: with a=x and b=z, "{if a x}1{if b y}2{fi b y}3{fi a x}" writes 1, drops 2 since
// z is not y, and writes again after the inner fi, giving 13. A fi tests its own condition, so a
// stray one that fails silences what follows. Quotes are tracked even in dropped text, which is
// why the last row escapes its value. The CR LF NUL row passes the length 33, as the literal would
// otherwise stop at the NUL before B.
const std::vector<expand_case> expand_cases = {
    {"clip true keeps the block", "{if clip true}id{fi clip true}", {{"clip", "true"}}, "id"},
    {"clip false drops it", "{if clip true}id{fi clip true}", {{"clip", "false"}}, ""},
    {"nested, inner dropped", "{if a x}1{if b y}2{fi b y}3{fi a x}", {{"a", "x"}, {"b", "z"}}, "13"},
    {"nested, outer dropped", "{if a x}1{if b y}2{fi b y}3{fi a x}", {{"a", "w"}, {"b", "z"}}, ""},
    {"ifn writes when different", "<{ifn a x}{a}{fin a x}>", {{"a", "y"}}, "<y>"},
    {"ifn drops when equal", "<{ifn a x}{a}{fin a x}>", {{"a", "x"}}, "<>"},
    {"inside quotes escaped", "\"{from-display}\" <sip:a@b>", {{"from-display", "Al \"B\\o\""}},
     "\"Al \\\"B\\\\o\\\"\" <sip:a@b>"},
    {"outside quotes as is", "{from-display}", {{"from-display", "Al \"Bo\""}}, "Al \"Bo\""},
    {"blanks inside braces", "{ from-user }", {{"from-user", "100"}}, "100"},
    {"extra words ignored", "{from-user extra}", {{"from-user", "100"}}, "100"},
    {"unknown tag copied", "x{nosuch}y", {}, "x{nosuch}y"},
    {"unknown tag keeps its blanks", "{ no such }", {}, "{ no such }"},
    {"unterminated brace dropped", "a{b", {}, "ab"},
    {"earlier brace copied", "a{b{to-user}", {{"to-user", "4711"}}, "a{b4711"},
    {"stray fi suppresses the rest", "a{fi x y}b{x}", {{"x", "z"}}, "a"},
    {"stray fi that holds does nothing", "a{fi x y}b", {{"x", "y"}}, "ab"},
    {"missing variable compares empty", "{if nosuch}block{fi nosuch}", {}, "block"},
    {"an unclosed if suppresses the rest", "a{if x y}b", {{"x", "z"}}, "a"},
    {"values are not scanned again", "{v}", {{"v", "{to-user} \"q"}, {"to-user", "1"}}, "{to-user} \"q"},
    {"literal braces from open and close", "{open}x{close}", {{"open", "{"}, {"close", "}"}}, "{x}"},
    {"CR LF NUL leave a value", "From: {d}", {{"d", std::string("A\r\nP-Asserted-Identity: <sip:x>\0B", 33)}},
     "From: AP-Asserted-Identity: <sip:x>B"},
    {"the template's own line breaks stay", "X-A: {a}\r\nX-B: {b}", {{"a", "1"}, {"b", "2"}}, "X-A: 1\r\nX-B: 2"},
    {"quote state flips while suppressed", "{if a x}\"{fi a x}{d}", {{"a", "y"}, {"d", "q\"r"}}, "q\\\"r"},
};

class trunk_header_templates_test : public calls_test {};

TEST_F(trunk_header_templates_test, expand_header_template_cases) {
    for (const expand_case& c : expand_cases) {
        header_variables v;
        // Both strs are built from pointer and length, so the NUL in the CR LF row reaches the
        // expansion and its removal is really tested.
        for (const auto& [name, value] : c.variables) v[str(name.data(), int(name.size()))] = str(value.data(), int(value.size()));
        EXPECT_EQ(test_log::text(expand_header_template(v, str(c.templ))), c.expected) << c.what;
    }
}

TEST_F(trunk_header_templates_test, a_missing_conditional_variable_is_logged_once) {
    header_variables v;
    // Empties the log so that the count below covers this one expansion.
    log_clear();
    // The missing variable compares equal to the omitted, empty value, so the block is written;
    // its missing fi does no harm because the condition holds.
    EXPECT_EQ(expand_header_template(v, str("{if nosuch}x")), "x");
    int count = 0;
    // Counts records instead of looking for one, since a second identical message must fail the
    // test too.
    for (const std::string& t : test_log::texts())
        if (t == "Trunk header replacement variable not found in if nosuch") count++;
    EXPECT_EQ(count, 1);
}

TEST_F(trunk_header_templates_test, trunk_header_from_template_reads_the_column_or_the_default) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    header_variables v;
    v[str("from-display")] = str("Alice");
    v[str("from-uri")] = str("sip:100@example.com;user=phone");
    v[str("to-user")] = str("4711");
    str fallback("\"{from-display}\" <{from-uri}>");
    // The hf column is still empty, so the fallback is expanded. The URI's ;user=phone stays
    // inside the angle brackets, where it belongs to the URI and not to the header.
    EXPECT_EQ(trunk_header_from_template(trunk, v, fallback, trunks::hf), "\"Alice\" <sip:100@example.com;user=phone>");
    // With neither a column text nor a default the result is empty, not a pair of empty brackets.
    EXPECT_EQ(trunk_header_from_template(trunk, v, str(), trunks::hf), "");
    trunks::rows.set(trunk, trunks::ht, str("{to-user}"), false, false);
    // The filled column wins over the fallback, and the bare number 4711 it expands to is
    // completed with the sip scheme and angle brackets.
    EXPECT_EQ(trunk_header_from_template(trunk, v, fallback, trunks::ht), "<sip:4711>");
    trunks::rows.set(trunk, trunks::hpai, str("<tel:+4930123>"), false, false);
    // A text that already has a scheme and brackets passes unchanged; no sip: is put before tel:.
    EXPECT_EQ(trunk_header_from_template(trunk, v, str(), trunks::hpai), "<tel:+4930123>");
}

}  // namespace

}  // namespace trunk_header_templates_test
