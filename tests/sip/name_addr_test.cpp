/*
 * Checks how the value of headers such as From, To and Contact is read from text, changed and
 * printed again. A table takes each text through parsing, both printed forms and a second parse,
 * which shows that the full form loses nothing. The tag is held apart from the other parameters,
 * and the tests after the table follow what the setters do to either. The last one covers the
 * quoting of display names and line breaks inside them.
 */
#include "core/str.h"
#include "sip/name_addr.h"
#include <gtest/gtest.h>
#include <string>

namespace name_addr_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(name_addr, reading_and_printing) {
    struct {
        const char* text;
        const char* display;
        const char* uri;
        const char* tag;
        // A parameter without a value shows up as "lr=", just like one whose value is empty. The
        // tag is missing here because it has its own field.
        const char* params;   // name=value pairs joined by "|"
        const char* full;
        // Leaves out brackets that the text did not have, where the full form adds them:
        // "sip:alice@pbx;tag=9" stays as it is.
        const char* compact;
    } cases[] = {
        {"\"Alice\" <sip:alice@pbx>;tag=123", "Alice", "sip:alice@pbx", "123", "",
         "\"Alice\" <sip:alice@pbx>;tag=123", "\"Alice\" <sip:alice@pbx>;tag=123"},
        {"Alice <sip:alice@pbx>", "Alice", "sip:alice@pbx", "", "", "Alice <sip:alice@pbx>", "Alice <sip:alice@pbx>"},
        {"sip:alice@pbx;tag=9", "", "sip:alice@pbx", "9", "", "<sip:alice@pbx>;tag=9", "sip:alice@pbx;tag=9"},
        {"<sip:a@b;transport=tcp>", "", "sip:a@b;transport=tcp", "", "", "<sip:a@b;transport=tcp>",
         "<sip:a@b;transport=tcp>"},
        {"sip:a@b;transport=tcp", "", "sip:a@b", "", "transport=tcp", "<sip:a@b>;transport=tcp",
         "sip:a@b;transport=tcp"},
        {"<sip:a@b>;expires=60;+sip.instance=\"<urn:uuid:1>\"", "", "sip:a@b", "", "expires=60|+sip.instance=<urn:uuid:1>",
         "<sip:a@b>;expires=60;+sip.instance=\"<urn:uuid:1>\"", "<sip:a@b>;expires=60;+sip.instance=\"<urn:uuid:1>\""},
        {"<sip:a@b>;lr;x=1", "", "sip:a@b", "", "lr=|x=1", "<sip:a@b>;lr;x=1", "<sip:a@b>;lr;x=1"},
        {"<sip:a@b>;lr", "", "sip:a@b", "", "lr=", "<sip:a@b>;lr", "<sip:a@b>;lr"},
        {"<sip:a@b>;TAG=7", "", "sip:a@b", "7", "", "<sip:a@b>;tag=7", "<sip:a@b>;tag=7"},
        {"\"A \\\"B\\\"\" <sip:a@b>", "A \"B\"", "sip:a@b", "", "", "\"A \\\"B\\\"\" <sip:a@b>",
         "\"A \\\"B\\\"\" <sip:a@b>"},
        {"caller<sip:caller@example.com>;tag=323", "caller", "sip:caller@example.com", "323", "",
         "caller <sip:caller@example.com>;tag=323", "caller <sip:caller@example.com>;tag=323"},
        {"<sip:a@b> ; newparam =\n newvalue ;\n secondparam ; q = 0.33", "", "sip:a@b", "",
         "newparam=newvalue|secondparam=|q=0.33", "<sip:a@b>;newparam=newvalue;secondparam;q=0.33",
         "<sip:a@b>;newparam=newvalue;secondparam;q=0.33"},
        {"<sip:a@b", "", "sip:a@b", "", "", "<sip:a@b>", "<sip:a@b>"},
        {"<sip:a@b>;x=\"open", "", "sip:a@b", "", "x=\"open", "<sip:a@b>;x=\"\\\"open\"", "<sip:a@b>;x=\"\\\"open\""},
        {"<sip:a@b>;x=\"a\\\"b\";y", "", "sip:a@b", "", "x=a\"b|y=", "<sip:a@b>;x=\"a\\\"b\";y",
         "<sip:a@b>;x=\"a\\\"b\";y"},
        {"*", "", "*", "", "", "<*>", "*"},
    };
    for (const auto& c : cases) {
        // Without brackets, what follows a semicolon belongs to the header: transport=tcp is a
        // parameter in "sip:a@b;transport=tcp", but part of the URI in "<sip:a@b;transport=tcp>".
        // Broken text is read as far as it goes. A missing closing bracket is supplied, and a
        // quote left open becomes part of the value, which is then printed quoted and escaped.
        name_addr v = name_addr::from_text(str(c.text));
        EXPECT_EQ(s(v.display_name), c.display) << c.text;
        EXPECT_EQ(s(v.uri.to_text()), c.uri) << c.text;
        EXPECT_EQ(s(v.tag), c.tag) << c.text;
        std::string params;
        for (const sip_param& p : v.parameters) params += (params.empty() ? "" : "|") + s(p.name) + "=" + s(p.value);
        EXPECT_EQ(params, c.params) << c.text;
        EXPECT_EQ(s(v.to_text()), c.full) << c.text;
        EXPECT_EQ(s(v.to_text_compact()), c.compact) << c.text;
        // What was printed reads back as the same value.
        name_addr again = name_addr::from_text(v.to_text());
        EXPECT_EQ(s(again.to_text()), c.full) << c.text;
    }
}

TEST(name_addr, flags_and_start_values) {
    name_addr d;
    EXPECT_TRUE(d.angle_brackets);
    EXPECT_TRUE(d.quoted_display_name);
    EXPECT_EQ(s(d.to_text()), "<>");

    name_addr q = name_addr::from_text(str("\"Alice\" <sip:a@b>"));
    EXPECT_TRUE(q.quoted_display_name);
    name_addr u = name_addr::from_text(str("Alice <sip:a@b>"));
    EXPECT_FALSE(u.quoted_display_name);

    name_addr f = name_addr::from_uri(sip_uri::from_text(str("sip:a@b")));
    EXPECT_FALSE(f.angle_brackets);
    // from_uri leaves quoted_display_name at its start value, true, so the name is printed in
    // quotes.
    f.set_display_name(str("Bob"));
    EXPECT_EQ(s(f.to_text()), "\"Bob\" <sip:a@b>");

    // Unlike a new value, one read from empty text has angle_brackets off. That is why its compact
    // form is empty while the full form still prints "<>".
    name_addr e = name_addr::from_text(str());
    EXPECT_EQ(s(e.to_text()), "<>");
    EXPECT_EQ(s(e.to_text_compact()), "");
    EXPECT_TRUE(e.has_empty_uri());
    EXPECT_FALSE(e.angle_brackets);
}

TEST(name_addr, set_text_keeps_tag_and_parameters) {
    name_addr v = name_addr::from_text(str("<sip:a@b>;tag=1;x=2"));
    // The new text has neither tag nor parameters, and that does not erase the old ones.
    v.set_text(str("<sip:c@d>"));
    EXPECT_EQ(s(v.tag), "1");
    EXPECT_EQ(s(v.to_text()), "<sip:c@d>;tag=1;x=2");
    // A new tag takes the place of the old one, but new parameters join the list: x=2 stays and y
    // follows it.
    v.set_text(str("<sip:e@f>;tag=5;y"));
    EXPECT_EQ(s(v.to_text()), "<sip:e@f>;tag=5;x=2;y");
    // Empty text is the exception and clears the tag and the parameters too.
    v.set_text(str());
    EXPECT_EQ(s(v.to_text()), "<>");
}

TEST(name_addr, parameters) {
    name_addr v = name_addr::from_text(str("<sip:a@b>;x=1"));
    EXPECT_EQ(s(v.get_parameter(str("X"))), "1");
    EXPECT_EQ(s(v.get_parameter(str("tag"))), "");
    // set_parameter appends even if the name is there already, which gives x=1;x=2.
    // replace_parameter changes the first match and keeps its place and spelling, which gives
    // x=3;x=2.
    v.set_parameter(str("x"), str("2"));
    EXPECT_EQ(s(v.to_text()), "<sip:a@b>;x=1;x=2");
    v.replace_parameter(str("X"), str("3"));
    EXPECT_EQ(s(v.to_text()), "<sip:a@b>;x=3;x=2");
    // The name tag, in any letter case, leads to the tag field and not to the list. So t2
    // overwrites t1, and clear_parameters leaves it standing.
    v.replace_parameter(str("Tag"), str("t1"));
    v.set_parameter(str("TAG"), str("t2"));
    EXPECT_EQ(s(v.tag), "t2");
    v.clear_parameters();
    EXPECT_EQ(s(v.to_text()), "<sip:a@b>;tag=t2");
    // A blank cannot stand in a bare value, so printing adds the quotes.
    v.set_parameter(str("q"), str("a b"));
    EXPECT_EQ(s(v.to_text()), "<sip:a@b>;tag=t2;q=\"a b\"");
}

TEST(name_addr, display_name_never_carries_a_line_break) {
    name_addr v = name_addr::from_uri(sip_uri::from_text(str("sip:a@b")));
    v.quoted_display_name = false;
    // The break is taken out, not replaced by a blank. The rest stays on the line of the name and
    // cannot start a header of its own.
    v.set_display_name(str("Eve\r\nX-Injected: 1"));
    EXPECT_EQ(s(v.to_text()), "EveX-Injected: 1 <sip:a@b>");
    // The backslash forces quotes even though the second argument does not ask for them, and it is
    // doubled inside them.
    EXPECT_EQ(s(quote_display_name(str("a\\b"), false)), "\"a\\\\b\"");
    EXPECT_EQ(s(quote_display_name(str("plain"), false)), "plain");
    EXPECT_EQ(s(quote_display_name(str("plain"), true)), "\"plain\"");
}

}  // namespace

}  // namespace name_addr_test
