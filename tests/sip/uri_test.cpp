/*
 * Checks how a SIP URI is split into parts, printed, changed, compared and copied, mostly with
 * tables of texts and expected results. Rows are parsed by sip_uri::from_text, and the str values
 * that come out pass through s() so that gtest can compare and print them. A value nobody changed
 * prints the text it was read from, while a setter has the text built anew from the parts, and
 * both ways are tested. The tests share no state, so their order does not matter. A failing table
 * row is named by its input text.
 */
#include "core/str.h"
#include "sip/uri.h"
#include <gtest/gtest.h>
#include <string>

namespace uri_test {

namespace {

// Copies by length, not up to a zero byte, so the result holds the same bytes as v.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// The expected parts are the unescaped ones for user and password: "se%63ret" is read as "secret"
// and "al%40ice" as "al@ice". The split comes before the unescaping, so in "a%3Ab:pw" the escaped
// colon does not end the user. The host keeps its escapes, as "h%3a" shows. Where there is an "@",
// a ";" before it belongs to the user.
TEST(sip_uri, parts_of_texts) {
    struct {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        // An IPv6 host keeps its brackets; the colons inside them do not start a port. For
        // "tel:+4930123456" the number is expected here and the user stays empty.
        const char* host;
        // The port is text and ends at the first byte that is no digit: "50x60" gives "50". In
        // "gw: 12 ;lr" the blank still lets the text count as host and port, but the port then
        // reads as empty and "lr" is not counted.
        const char* port;
        // Counts only parameters that have a name. In ";;x;=y;z=" the empty item and "=y" are
        // dropped, which leaves x and z, so 2.
        int parameters;
        // Headers follow the first "?" and are separated by "&"; one without a name is dropped, so
        // "h1&=v&h2=x" gives 2. A ";" after the "?" no longer separates anything: "?;=" is one
        // header named ";".
        int headers;
    } cases[] = {
        {"sip:alice@pbx:5070;transport=tcp?subject=hi", "sip", "alice", "", "pbx", "5070", 1, 1},
        {"sips:bob:se%63ret@[2001:db8::1]:5061;lr", "sips", "bob", "secret", "[2001:db8::1]", "5061", 1, 0},
        {"tel:+4930123456;phone-context=example.com", "tel", "", "", "+4930123456", "", 1, 0},
        {"localhost:5060", "", "", "", "localhost", "5060", 0, 0},
        {"tel:911", "", "", "", "tel", "911", 0, 0},
        {"sip:gateway", "sip", "", "", "gateway", "", 0, 0},
        {"sip:al%40ice@pbx", "sip", "al@ice", "", "pbx", "", 0, 0},
        {"  sip:a@b  ", "sip", "a", "", "b", "", 0, 0},
        {"sip:a@b:50x60", "sip", "a", "", "b", "50", 0, 0},
        {"", "", "", "", "", "", 0, 0},
        {"sip:[::1]:5060", "sip", "", "", "[::1]", "5060", 0, 0},
        {"sip:user;par=u%40example.net@example.com", "sip", "user;par=u@example.net", "", "example.com", "", 0, 0},
        {"sip:a@b;;x;=y;z=", "sip", "a", "", "b", "", 2, 0},
        {"sip:a@b?h1&=v&h2=x", "sip", "a", "", "b", "", 0, 2},
        {"sip:a@b;p%", "sip", "a", "", "b", "", 1, 0},
        {"@", "", "", "", "", "", 0, 0},
        {"sip:", "sip", "", "", "", "", 0, 0},
        // an escaped colon belongs to the user; a "%" that hides a ":" keeps it there
        {"sip:a%3Ab:pw@host", "sip", "a:b", "pw", "host", "", 0, 0},
        {"sip:ab:p%77@host", "sip", "ab", "pw", "host", "", 0, 0},
        {"sip:%3A@h", "sip", ":", "", "h", "", 0, 0},
        {"sip:%3a:x@h", "sip", ":", "x", "h", "", 0, 0},
        // hosts and "@" ending in the last sixteen bytes of a longer text, with
        // stop bytes before them that must not count
        {"sip:service@127.0.0.1:5060", "sip", "service", "", "127.0.0.1", "5060", 0, 0},
        {"sip:service@127.0.0.1", "sip", "service", "", "127.0.0.1", "", 0, 0},
        {"sip:se:rv@127.0.0.1", "sip", "se", "rv", "127.0.0.1", "", 0, 0},
        {"sip:a-very-long-user@h", "sip", "a-very-long-user", "", "h", "", 0, 0},
        {"sip:a-very-long-user@host.example:1;x", "sip", "a-very-long-user", "", "host.example", "1", 1, 0},
        {"sip:u@[2001:db8:1:2:3:4:5:6]", "sip", "u", "", "[2001:db8:1:2:3:4:5:6]", "", 0, 0},
        {"sip:u@[2001:db8::1]:5061;lr", "sip", "u", "", "[2001:db8::1]", "5061", 1, 0},
        {"sip:u@pbx.example.com?h=1", "sip", "u", "", "pbx.example.com", "", 0, 1},
        {"sips:4930123456789@gw", "sips", "4930123456789", "", "gw", "", 0, 0},
        // a short user in a long text: bytes behind the "@" never count for it
        {"sip:ab:cd@host.example.com", "sip", "ab", "cd", "host.example.com", "", 0, 0},
        {"sip:a%3Ab:pw@host.example.com", "sip", "a:b", "pw", "host.example.com", "", 0, 0},
        {"sip:ab@h:5060;transport=udp", "sip", "ab", "", "h", "5060", 1, 0},
        {"sip:x@h%3a:5060;transport=udp", "sip", "x", "", "h%3a", "5060", 1, 0},
        {"sipx:ab@h:5060;transport=udp", "sipx", "ab", "", "h", "5060", 1, 0},
        {"SIP:ab@h:5060;transport=udp", "SIP", "ab", "", "h", "5060", 1, 0},
        // without "@": a port when digits (blanks and a "-" around them) follow
        // the first ":" up to a ";", else a scheme
        {"pbx:5060;lr", "", "", "", "pbx", "5060", 1, 0},
        {"localhost:5060;transport=udp;lr", "", "", "", "localhost", "5060", 2, 0},
        {"tel:5060;x=y;abcdefghijklmnop", "", "", "", "tel", "5060", 2, 0},
        {"pbx:;;5060", "", "", "", "pbx", "", 1, 0},
        {"gw: 12 ;lr", "", "", "", "gw", "", 0, 0},
        {"gw:-7", "", "", "", "gw", "", 0, 0},
        {"gw:12;", "", "", "", "gw", "12", 0, 0},
        {"gw:1 2", "gw", "", "", "1 2", "", 0, 0},
        {"gw:-", "gw", "", "", "-", "", 0, 0},
        {"gw:", "gw", "", "", "", "", 0, 0},
        {"sip:host.example.com;transport=udp", "sip", "", "", "host.example.com", "", 1, 0},
        // parameter names and values ending before and inside the last sixteen bytes
        {"sip:a@h;maddr=192.0.2.1;transport=tcp;lr?x=1", "sip", "a", "", "h", "", 3, 1},
        {"sip:a@host.example.com;p=v?x;y=z", "sip", "a", "", "host.example.com", "", 1, 1},
        {"sip:a@h;name-that-is-long=value-that-is-longer;x", "sip", "a", "", "h", "", 2, 0},
        {"sip:a@h;=;?;=", "sip", "a", "", "h", "", 0, 1},
        {"sip:a@h;p?q=r&s", "sip", "a", "", "h", "", 1, 2},
    };
    // Each row is checked in all its fields with EXPECT, so one wrong field does not hide the
    // others.
    for (const auto& c : cases) {
        sip_uri u = sip_uri::from_text(str(c.text));
        EXPECT_EQ(s(u.scheme), c.scheme) << c.text;
        EXPECT_EQ(s(u.user), c.user) << c.text;
        EXPECT_EQ(s(u.password), c.password) << c.text;
        EXPECT_EQ(s(u.host), c.host) << c.text;
        EXPECT_EQ(s(u.port), c.port) << c.text;
        EXPECT_EQ(u.parameter_count(), c.parameters) << c.text;
        EXPECT_EQ(int(u.headers.size()), c.headers) << c.text;
        // An unchanged value prints its trimmed text.
        EXPECT_EQ(s(u.to_text()), s(str(c.text).trim(blank_chars))) << c.text;
    }
}

// Every parameter and header of the URI as "name=value" items joined by " ".
std::string pairs_of(const sip_uri& u) {
    // The bar is always written, even when one side is empty. Parameters get a blank only between
    // them and headers get one in front of each, so no parameters gives a leading " |" and no
    // headers a trailing "|". An item without a value still shows its "=", as in "lr=".
    std::string out;
    for (const sip_param& p : u.parameters) out += (out.empty() ? "" : " ") + s(p.name) + "=" + s(p.value);
    out += " |";
    for (const sip_param& h : u.headers) out += " " + s(h.name) + "=" + s(h.value);
    return out;
}

// Checks the contents of the pairs, where the counts above would miss a wrong cut. In "p=v?x;y=z"
// the "?" ends the parameters, so the header is named "x;y" with the value "z". Names and values
// are unescaped after the cut: "q%3d=1" is the name "q=" with the value "1", printed as "q==1".
TEST(sip_uri, parameter_and_header_pairs) {
    struct {
        const char* text;
        const char* pairs;
    } cases[] = {
        {"sip:a@h;maddr=192.0.2.1;transport=tcp;lr?x=1", "maddr=192.0.2.1 transport=tcp lr= | x=1"},
        {"sip:a@host.example.com;p=v?x;y=z", "p=v | x;y=z"},
        {"sip:a@h;name-that-is-long=value-that-is-longer;x", "name-that-is-long=value-that-is-longer x= |"},
        {"sip:200@192.168.1.50:5060;rinstance=5a4e2b1c9d8f7e6a;transport=udp", "rinstance=5a4e2b1c9d8f7e6a transport=udp |"},
        {"sip:a@h;p=%41b;q%3d=1?h=%3f", "p=Ab q==1 | h=?"},
        {"sip:a@h;=;?;=", " | ;="},
        {"sip:a@h;p?q=r&s", "p= | q=r s="},
        {"pbx:;;5060", "5060= |"},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs_of(sip_uri::from_text(str(c.text))), c.pairs) << c.text;
}

TEST(sip_uri, reading) {
    sip_uri u = sip_uri::from_text(str("sip:alice@pbx:5070;transport=tcp?subject=hi"));
    // Parameter and header names are found whatever their case; the value comes back as written.
    EXPECT_EQ(s(u.get_parameter(str("TRANSPORT"))), "tcp");
    EXPECT_EQ(s(u.get_header(str("Subject"))), "hi");
    EXPECT_TRUE(u.has_parameter(str("transport")));
    EXPECT_FALSE(u.has_parameter(str("lr")));

    sip_uri v = sip_uri::from_text(str("sips:bob:pw@[2001:DB8::1]:5061;lr"));
    // host_port() gives the host in lower case, with brackets and port, though the text was
    // written with "DB8".
    EXPECT_EQ(s(v.host_port()), "[2001:db8::1]:5061");
    EXPECT_TRUE(v.has_parameter(str("lr")));
    // A parameter without a value reads as an empty text, so its presence has to be asked with
    // has_parameter().
    EXPECT_EQ(s(v.get_parameter(str("lr"))), "");

    sip_uri t = sip_uri::from_text(str("tel:+4930123456;phone-context=example.com"));
    // The number of a tel URI is kept as the host, and get_user() still finds it there. Code that
    // needs the dialled number should call get_user() and not read the user field.
    EXPECT_EQ(s(t.get_user()), "+4930123456");
    EXPECT_TRUE(sip_uri::from_text(str("")).is_empty());
    // A lone parameter is enough to make the value count as not empty.
    EXPECT_FALSE(sip_uri::from_text(str(";x")).is_empty());
}

// After a change the text is put together from the unescaped parts, so each part has to be escaped
// again on the way out.
TEST(sip_uri, changing_rebuilds_the_text) {
    sip_uri u = sip_uri::from_text(str("sip:al%40ice@pbx"));
    u.set_port(str("5080"));
    // The user is held as "al@ice"; printed without its escape, the "@" would end the user too
    // early when the text is read again.
    EXPECT_EQ(s(u.to_text()), "sip:al%40ice@pbx:5080");

    sip_uri p = sip_uri::from_text(str("sip:a@b;transport=tcp"));
    // The name matches in any case, the value is replaced where it stands, and the spelling
    // already in the URI stays: "transport", not "Transport".
    p.set_parameter(str("Transport"), str("udp"));
    EXPECT_EQ(s(p.to_text()), "sip:a@b;transport=udp");
    // An empty value is printed as the bare name, ";lr" without "=".
    p.set_parameter(str("lr"), str());
    p.set_header(str("Replaces"), str("a;b c"));
    // The ";" and the blank in the header value come out as %3B and %20.
    EXPECT_EQ(s(p.to_text()), "sip:a@b;transport=udp;lr?Replaces=a%3Bb%20c");

    // An empty user leaves out the "@" and an empty port leaves out the ":".
    EXPECT_EQ(s(sip_uri::from_parts(str("sip"), str(), str("pbx"), str()).to_text()), "sip:pbx");
    EXPECT_EQ(s(sip_uri::from_parts(str("sip"), str("a b"), str("h"), str("1")).to_text()), "sip:a%20b@h:1");

    // Braces are not escaped in user, host or parameter value, so a placeholder such as
    // {x-pre-user} is still found in the printed text.
    sip_uri w = sip_uri::from_parts(str("sip"), str("{x-pre-user}"), str("{x-pre-contact-adr}"), str());
    w.set_parameter(str("transport"), str("{x-pre-trans}"));
    EXPECT_EQ(s(w.to_text()), "sip:{x-pre-user}@{x-pre-contact-adr};transport={x-pre-trans}");

    // A password without a user is not written; a value without a host has no port.
    sip_uri x;
    x.password = str("pw");
    x.set_port(str("5060"));
    x.set_scheme(str("sip"));
    EXPECT_EQ(s(x.to_text()), "sip:");

    sip_uri y = sip_uri::from_text(str("sip:a@b"));
    // clear() also has to drop the text kept from parsing, or to_text() would still print
    // "sip:a@b".
    y.clear();
    EXPECT_TRUE(y.is_empty());
    EXPECT_EQ(s(y.to_text()), "");
}

// The bytes C3 84 are one UTF-8 letter and become C3 A4, so lowering only A to Z would fail that
// row. A URI that ends after the "@" has an empty host.
TEST(sip_uri, host_in_lower_case) {
    struct {
        const char* text;
        const char* host;
    } cases[] = {
        {"sip:100@pbx.example.com", "pbx.example.com"},
        {"sip:100@PBX.Example.COM:5060", "pbx.example.com"},
        {"sip:100@10.0.0.1;transport=udp", "10.0.0.1"},
        {"sip:100@[2001:DB8::1]", "[2001:db8::1]"},
        {"sip:100@\xC3\x84RZTE.example", "\xC3\xA4rzte.example"},   // non-ASCII letters are lowered too
        {"sip:100@", ""},
    };
    for (const auto& c : cases) {
        sip_uri uri = sip_uri::from_text(str(c.text));
        EXPECT_EQ(s(uri.get_host_lower()), c.host) << c.text;
    }
}

// Scheme, user, password, port and headers must match, with case ignored for the host and for
// header names. A missing port is not the same as 5060. A parameter both sides carry must have the
// same value; one that only one side has is ignored, as with transport or x, unless it is user or
// maddr.
TEST(sip_uri, comparison) {
    struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"sip:a@HOST", "sip:a@host", true},
        {"sip:A@host", "sip:a@host", false},
        {"sip:a@host;transport=udp", "sip:a@host", true},
        {"sip:a@host;user=phone", "sip:a@host", false},
        {"sip:a@host", "sip:a@host;user=phone", false},
        {"sip:a@host;MADDR=x", "sip:a@host", false},
        {"sip:a@host:5060", "sip:a@host", false},
        {"sip:a@host;transport=udp", "sip:a@host;transport=tcp", false},
        {"sip:a@host?x=1", "sip:a@host", false},
        {"sip:a@host?x=1", "sip:a@host?X=1", true},
        {"sips:a@host", "sip:a@host", false},
        {"tel:+1234", "tel:+1234;x=y", true},
        {"sip:a:pw@h", "sip:a@h", false},
    };
    for (const auto& c : cases) {
        sip_uri a = sip_uri::from_text(str(c.a)), b = sip_uri::from_text(str(c.b));
        // Compared in both directions, because a parameter on one side only must be noticed
        // whichever side holds it. The != operator is checked against the same expectation.
        EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(b == a, c.equal) << c.b << " vs " << c.a;
        EXPECT_EQ(a != b, !c.equal);
    }
}

// Changing a copy must not reach the value it was copied from, neither its parts nor its printed
// text.
TEST(sip_uri, copies_are_independent) {
    sip_uri a = sip_uri::from_text(str("sip:alice@pbx.example.com:5060;transport=tcp"));
    sip_uri b = a;
    b.set_user(str("bob"));
    EXPECT_EQ(s(a.to_text()), "sip:alice@pbx.example.com:5060;transport=tcp");
    EXPECT_EQ(s(b.to_text()), "sip:bob@pbx.example.com:5060;transport=tcp");
    sip_uri c;
    c = b;
    // Assigning through a reference makes a real self-assignment without writing c = c, which
    // compilers may warn about.
    const sip_uri& same_c = c;
    c = same_c;  // self-assignment
    // The value must survive the self-assignment; b still holds what c was given.
    EXPECT_EQ(s(c.to_text()), s(b.to_text()));
}

}  // namespace

}  // namespace uri_test
