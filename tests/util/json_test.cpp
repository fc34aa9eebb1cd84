/*
 * Checks json_value and json_members, the tokenizer, both ways of reading a text, the writer and
 * the bounds on a document. Most tests read a text, write it again and compare the result with the
 * expected canonical text, since the writer shows type, order and content at once. The one-pass
 * reader and the tokenizer with parse_tokens run over the same table and must give the same values
 * and the same log messages. Generated documents are checked by a Python script through temporary
 * files. Tests that look at messages use the global log and clear its rate limit where the count
 * matters.
 */
#include "util/json.h"
#include "core/log.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace json_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
// The explicit length keeps zero bytes, which some of the documents contain.
str S(const std::string& v) { return str(v.data(), int(v.size())); }
// One trip through the one-pass reader and the writer. A broken text comes back as whatever part
// of it was kept.
std::string rewrite(const std::string& text) { return s(json_value::to_text(json_value::from_text(S(text)))); }

// The type has to be set as well as the number: the fields are separate, and the type decides what
// readers and the writer see.
json_value number(double d) {
    json_value v;
    v.type() = json_type_number;
    v.number_value() = d;
    return v;
}

json_value text(const std::string& t) {
    json_value v;
    v.type() = json_type_string;
    v.text_value() = S(t);
    return v;
}

json_value object() {
    json_value v;
    v.type() = json_type_object;
    return v;
}

json_value array() {
    json_value v;
    v.type() = json_type_array;
    return v;
}

// The messages the reader logged, in order (consecutive repeats counted out).
class logged_messages {
public:
    // Level 5 lets the reader's messages through. Clearing first keeps lines from earlier tests
    // out of the first take().
    logged_messages() {
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("5"));
        log_clear();
    }
    ~logged_messages() {
        log_set_level(log_general, str("0"));
        log_clear();
    }
    // The log stores a message that repeats the last one only as a count, so the repeats are
    // written out again here. They all follow the stored records because only the latest message
    // can have a count pending.
    std::vector<std::string> take() {
        std::vector<std::string> r;
        log_buffer& b = log_buffer_global();
        for (const log_record& rec : b.records) r.push_back(s(rec.text));
        for (int i = 0; i < b.repeat_count; i++) r.push_back(s(b.last_text));
        log_clear();
        // forget the last message, or the next case's first one would be folded into it
        b.repeat_count = 0;
        b.last_text.clear();
        return r;
    }
};

}  // namespace

// ---------------------------------------------------------------- the value

TEST(json_value, new_value_is_null) {
    json_value v;
    EXPECT_EQ(v.type(), json_type_null);
    EXPECT_TRUE(v.text_value().empty());
    EXPECT_TRUE(v.array_items().empty());
    EXPECT_TRUE(v.object_members().empty());
    EXPECT_EQ(s(json_value::to_text(v)), "null");
}

TEST(json_value, readers_on_other_types_give_fallbacks) {
    // The last value is an array holding an object with a member "a". The readers must not look
    // inside it.
    json_value values[] = {json_value(), number(5), text("x"), json_value::from_text(str("true")),
                           json_value::from_text(str("[{\"a\":1}]"))};
    for (const json_value& v : values) {
        SCOPED_TRACE(s(json_value::to_text(v)));
        EXPECT_TRUE(v.get_string(str("a")).empty());
        EXPECT_FALSE(v.has_string(str("a")));
        EXPECT_EQ(v.get_number(str("a")), 0.0);
        EXPECT_EQ(v.get_int(str("a")), 0);
        EXPECT_EQ(v.get_int64(str("a")), 0);
        EXPECT_FALSE(v.has_number(str("a")));
        // get_bool has no fixed fallback but returns the one passed in, so both are tried. The
        // other readers give 0, an empty text or a null value.
        EXPECT_TRUE(v.get_bool(str("a"), true));
        EXPECT_FALSE(v.get_bool(str("a"), false));
        EXPECT_FALSE(v.has_bool(str("a")));
        EXPECT_EQ(v.get_object(str("a")).type(), json_type_null);
        EXPECT_FALSE(v.has_object(str("a")));
        EXPECT_EQ(v.get_array(str("a")).type(), json_type_null);
        EXPECT_FALSE(v.has_array(str("a")));
    }
}

TEST(json_value, writers_act_only_on_their_type) {
    json_value values[] = {json_value(), number(5), text("x"), json_value::from_text(str("false")), array()};
    for (json_value& v : values) {
        std::string before = s(json_value::to_text(v));
        v.set_member(str("a"), number(1));
        v.set_string(str("a"), str("b"));
        v.set_bool_member(str("a"), true);
        v.set_int_member(str("a"), 1);
        v.set_int64_member(str("a"), 1);
        v.erase_member(str("a"));
        // Appending is the one writer here that does act on an array, so that case is left out.
        if (v.type() != json_type_array) v.append_item(number(1));
        EXPECT_EQ(s(json_value::to_text(v)), before);
        // Looks at the members directly, because the writer would not show members stored in a
        // value of another type.
        EXPECT_TRUE(v.object_members().empty());
    }
    json_value a = array();
    a.append_item(number(1));
    a.append_item(text("x"));
    EXPECT_EQ(s(json_value::to_text(a)), "[1,\"x\"]");
    json_value o = object();
    // An object takes no items: the call is ignored and does not turn the value into an array.
    o.append_item(number(1));
    EXPECT_EQ(s(json_value::to_text(o)), "{}");
}

TEST(json_value, member_readers_and_writers) {
    json_value v = object();
    v.set_string(str("s"), str("5"));
    v.set_int_member(str("i"), -7);
    // Larger than 32 bits, so a setter or reader passing through int would lose it.
    v.set_int64_member(str("big"), 1000000000000LL);
    v.set_bool_member(str("t"), true);
    v.set_member(str("n"), number(3.9));
    v.set_member(str("m"), number(-3.9));
    v.set_member(str("zero"), number(0));
    v.set_member(str("o"), json_value::from_text(str("{\"b\":\"deep\"}")));
    v.set_member(str("a"), json_value::from_text(str("[1,2]")));

    EXPECT_EQ(s(v.get_string(str("s"))), "5");
    EXPECT_EQ(v.get_int(str("s")), 0);   // no conversion from a string
    EXPECT_TRUE(v.get_string(str("i")).empty());
    EXPECT_EQ(v.get_int(str("i")), -7);
    // Fractions are cut towards zero, so 3.9 gives 3 and -3.9 gives -3, not -4.
    EXPECT_EQ(v.get_int(str("n")), 3);
    EXPECT_EQ(v.get_int(str("m")), -3);
    EXPECT_EQ(v.get_int64(str("big")), 1000000000000LL);
    EXPECT_DOUBLE_EQ(v.get_number(str("n")), 3.9);
    EXPECT_TRUE(v.get_bool(str("t"), false));
    // The stored 0 is not taken as false; the fallback true comes back.
    EXPECT_TRUE(v.get_bool(str("zero"), true));   // a number is no boolean
    EXPECT_FALSE(v.has_bool(str("s")));
    EXPECT_TRUE(v.has_string(str("s")));
    EXPECT_TRUE(v.has_number(str("big")));
    EXPECT_TRUE(v.has_object(str("o")));
    EXPECT_TRUE(v.has_array(str("a")));
    EXPECT_FALSE(v.has_array(str("o")));
    EXPECT_EQ(s(v.get_object(str("o")).get_string(str("b"))), "deep");
    EXPECT_EQ(v.get_array(str("a")).array_items().size(), 2u);

    v.erase_member(str("s"));
    // Erasing a name that is not there does nothing.
    v.erase_member(str("absent"));
    EXPECT_FALSE(v.has_string(str("s")));
}

// Converting a double outside the target range is undefined in C++, so the readers have to clamp
// before the cast. 1e10 becomes INT32_MAX for the 32-bit reader but fits the 64-bit one; 1e19 is
// above 2^63 and is clamped in both. NaN has no nearest integer and gives 0.
TEST(json_value, integer_readers_saturate) {
    struct {
        double d;
        int32_t i32;
        int64_t i64;
    } cases[] = {
        {1e10, INT32_MAX, 10000000000LL},
        {-1e10, INT32_MIN, -10000000000LL},
        {2147483647.9, INT32_MAX, 2147483647},
        {-2147483648.9, INT32_MIN, -2147483648LL},
        {1e19, INT32_MAX, INT64_MAX},
        {-1e19, INT32_MIN, INT64_MIN},
        {-9223372036854775808.0, INT32_MIN, INT64_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MAX, INT64_MAX},
        {-std::numeric_limits<double>::infinity(), INT32_MIN, INT64_MIN},
        {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        json_value v = object();
        v.set_member(str("x"), number(c.d));
        EXPECT_EQ(v.get_int(str("x")), c.i32) << c.d;
        EXPECT_EQ(v.get_int64(str("x")), c.i64) << c.d;
    }
}

TEST(json_value, members_are_ordered_by_name) {
    json_value v = object();
    v.set_int_member(str("b"), 1);
    v.set_int_member(str("a"), 2);
    v.set_int_member(str("ab"), 3);
    // C3 as a signed char would be negative and sort before all the ASCII names. Upper case B, 42
    // in hex, comes before lower case a, 61 in hex.
    v.set_int_member(str("\xC3\xA9"), 4);   // bytes compare unsigned: after ASCII
    v.set_int_member(str("B"), 5);
    EXPECT_EQ(s(json_value::to_text(v)), "{\"B\":5,\"a\":2,\"ab\":3,\"b\":1,\"\xC3\xA9\":4}");
    v.set_int_member(str("a"), 9);   // replaces
    EXPECT_EQ(v.object_members().size(), 5u);
    EXPECT_EQ(v.get_int(str("a")), 9);
}

TEST(json_value, setter_changes_type_and_keeps_hidden_fields) {
    json_value v = json_value::from_text(str("{\"a\":[1,2]}"));
    // Only the type and the text change. The old items stay in their own field, which the writer
    // skips while the type is string.
    v.set_string(str("a"), str("now text"));
    EXPECT_EQ(s(json_value::to_text(v)), "{\"a\":\"now text\"}");
    json_value& m = v.object_members_mutable().find(str("a"))->second;
    EXPECT_EQ(m.array_items().size(), 2u);   // unseen, but still there
    // Setting the type back makes the two items visible again, with nothing read or copied.
    m.type() = json_type_array;
    EXPECT_EQ(s(json_value::to_text(v)), "{\"a\":[1,2]}");
}

TEST(json_value, copies_are_deep) {
    json_value src = json_value::from_text(str("{\"a\":{\"b\":\"one\"},\"l\":[{\"c\":1}]}"));
    json_value copy(src);
    // The copy is changed at the top, inside a nested object and inside an array item, so a level
    // shared with the source would show in its text.
    copy.set_string(str("x"), str("y"));
    copy.object_members_mutable().find(str("a"))->second.set_string(str("b"), str("two"));
    copy.object_members_mutable().find(str("l"))->second.array_items_mutable()[0].set_int_member(str("c"), 2);
    EXPECT_EQ(s(json_value::to_text(src)), "{\"a\":{\"b\":\"one\"},\"l\":[{\"c\":1}]}");
    EXPECT_EQ(s(json_value::to_text(copy)), "{\"a\":{\"b\":\"two\"},\"l\":[{\"c\":2}],\"x\":\"y\"}");

    json_value assigned;
    assigned = src;
    assigned.set_string(str("a"), str("flat"));
    EXPECT_EQ(s(src.get_object(str("a")).get_string(str("b"))), "one");

    json_value from_map = json_value::from_object_map(src.object_members());
    EXPECT_EQ(from_map.type(), json_type_object);
    // The value built from the map has its own members, so erasing here must not reach src.
    from_map.erase_member(str("a"));
    EXPECT_TRUE(src.has_object(str("a")));
}

TEST(json_value, copy_from_inside_itself) {
    json_value v = json_value::from_text(str("{\"a\":{\"b\":[1,{\"c\":2}]}}"));
    // The argument is the object being changed. It must be copied before the new member goes in,
    // or the copy would contain itself half built.
    v.set_member(str("self"), v);
    EXPECT_EQ(s(json_value::to_text(v)), "{\"a\":{\"b\":[1,{\"c\":2}]},\"self\":{\"a\":{\"b\":[1,{\"c\":2}]}}}");
    // The source lies inside the target, so releasing the old members before copying would destroy
    // what is being assigned.
    v = v.get_object(str("a"));
    EXPECT_EQ(s(json_value::to_text(v)), "{\"b\":[1,{\"c\":2}]}");
    json_value a = json_value::from_text(str("[1,[2]]"));
    a.append_item(a);
    // The argument refers into the very array that grows. Adding an item may move the others, so
    // the value must be taken first.
    a.append_item(a.array_items()[1]);
    EXPECT_EQ(s(json_value::to_text(a)), "[1,[2],[1,[2]],[2]]");
}

TEST(json_value, chained_lookup_of_missing_members) {
    json_value v = object();
    // A missing member gives a reference to a shared null value, so lookups can be chained without
    // checking each step.
    EXPECT_TRUE(v.get_object(str("a")).get_string(str("b")).empty());
    EXPECT_EQ(v.get_object(str("a")).get_array(str("c")).array_items().size(), 0u);
    EXPECT_EQ(v.get_object(str("a")).type(), json_type_null);
    EXPECT_EQ(v.get_array(str("a")).type(), json_type_null);
    // the shared fallbacks are distinct objects and stay null
    EXPECT_NE(&v.get_object(str("a")), &v.get_array(str("a")));
    // The address is the same even when the lookup starts from a temporary number, which shows
    // that the fallback does not live inside the value asked.
    EXPECT_EQ(&v.get_object(str("a")), &number(1).get_object(str("z")));
}

TEST(json_value, set_string_from_a_member_of_itself) {
    json_value v = object();
    v.set_string(str("a"), str("a text longer than fifteen bytes"));
    // each new member may move the members, the source text among them
    for (char c = 'b'; c <= 'z'; c++) v.set_string(str(c), v.object_members().find(str("a"))->second.text_value());
    EXPECT_EQ(v.object_members().size(), 26u);
    EXPECT_EQ(s(v.get_string(str("z"))), "a text longer than fifteen bytes");
    // Stores a copy of the shared null value. "0" sorts before the letters, which is why it is
    // found at begin().
    v.set_member(str("0"), v.get_object(str("missing")));
    EXPECT_EQ(v.object_members().begin()->second.type(), json_type_null);
}

TEST(json_members, ordered_map_operations) {
    json_members m;
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_EQ(m.find(str("a")), m.end());
    EXPECT_EQ(m.erase(str("a")), 0u);
    const char* names[] = {"m", "c", "x", "a", "q", "b", "z", "k", "ab", ""};
    // The number is the index in names, so "q" holds 4. The names arrive unsorted to show that the
    // order comes from the map.
    for (int i = 0; i < 10; i++) m[str(names[i])] = number(i);
    std::string order;
    for (const auto& e : m) order += "<" + s(e.first) + ">";
    EXPECT_EQ(order, "<><a><ab><b><c><k><m><q><x><z>");
    EXPECT_EQ(m.size(), 10u);
    EXPECT_TRUE(m.contains(str("ab")));
    EXPECT_FALSE(m.contains(str("zz")));
    EXPECT_EQ(m.find(str("q"))->second.number_value(), 4);

    // try_emplace leaves an existing value alone and reports false; a new name gets a null value.
    // insert_or_assign below replaces the value instead.
    auto r = m.try_emplace(str("q"));
    EXPECT_FALSE(r.second);
    EXPECT_EQ(r.first->second.number_value(), 4);
    r = m.try_emplace(str("d"));
    EXPECT_TRUE(r.second);
    EXPECT_EQ(r.first->second.type(), json_type_null);
    m.insert_or_assign(str("q"), text("replaced"));
    EXPECT_EQ(s(m[str("q")].text_value()), "replaced");
    EXPECT_EQ(m.size(), 11u);

    EXPECT_EQ(m.erase(str("a")), 1u);
    // Erasing by iterator returns the element after the removed one, and that is "c" because "ab"
    // sorts before "b".
    json_members::iterator next = m.erase(m.find(str("b")));
    EXPECT_EQ(s(next->first), "c");
    EXPECT_EQ(m.size(), 9u);

    json_members copy(m);
    copy[str("new")] = number(1);
    EXPECT_FALSE(m.contains(str("new")));
    json_members assigned;
    assigned = copy;
    const json_members& same = assigned;
    // Goes through a reference so that the map is assigned to itself. Clearing the target before
    // copying would lose all ten members.
    assigned = same;  // self-assignment
    EXPECT_EQ(assigned.size(), 10u);
    json_members moved(std::move(assigned));
    // The moved-from map is expected to be empty, which is more than the standard promises for its
    // own containers.
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(moved.size(), 10u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    // A cleared map must be usable again.
    moved[str("x")] = number(1);
    EXPECT_EQ(moved.size(), 1u);
}

// ---------------------------------------------------------------- tokenizer and unquoting

TEST(json_tokenize, token_lists) {
    // A sign starts a new token unless it follows an exponent letter: "1-5" splits into 1 and -5,
    // while "1e-5" stays whole. Unknown letters become tokens of one character each, and an
    // unterminated string yields no token at all.
    struct {
        const char* text;
        const char* tokens;   // "q:" for a string token, "t:" for others, blank-separated
    } cases[] = {
        {"[1,'a']", "t:[ t:1 t:, q:a t:]"},
        {"{\"k\" : -2.5}", "t:{ q:k t:: t:-2.5 t:}"},
        {"1e-5 1E+5 2e5", "t:1e-5 t:1E+5 t:2e5"},
        {"1-5", "t:1 t:-5"},
        {"1+5", "t:1 t:+ t:5"},
        {"truex", "t:true t:x"},
        {"false null nul", "t:false t:null t:n t:u t:l"},
        {"abc", "t:a t:b t:c"},
        {" \t\r\n", ""},
        {"[1 'ab", "t:[ t:1"},
        {"'a\\'b'", "q:a'b"},
        {"\"a'b\"'c\"d'", "q:a'b q:c\"d"},
        {".5", "t:. t:5"},
        {"'\\", ""},
    };
    for (const auto& c : cases) {
        json_token_list list = json_tokenize(str(c.text));
        std::string got;
        for (const json_token& t : list.tokens) {
            if (!got.empty()) got += ' ';
            got += t.quoted ? "q:" : "t:";
            got += s(t.text);
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        // next is the reading position of parse_tokens; tokenizing leaves it at the first token.
        EXPECT_EQ(list.next, 0u);
    }
}

TEST(json_tokenize, unquote_string) {
    struct {
        // Holds the surrounding quotes too. The function removes them, and gives an empty text
        // when they are missing or differ.
        std::string raw;
        std::string expected;
    } cases[] = {
        {"'a'", "a"},
        {"\"abc def\"", "abc def"},
        {"''", ""},
        {"'", ""},
        {"", ""},
        {"'a\"", ""},   // quotes differ
        {"'\\b\\f\\n\\r\\t\\v'", "\b\f\n\r\t\v"},
        {"'\\O'", std::string(1, '\0')},
        {"'\\''", "'"},
        {"'\\\"'", "\""},
        {"'\\\\'", "\\"},
        {"'\\x41\\101'", "AA"},
        {"'\\x4'", "x4"},               // cut by the closing quote
        {"'\\xZZ'", std::string(1, '\0')},   // non-hex digits count as 0
        {"'\\12'", "12"},
        {"'\\9ab'", "\xFA"},            // (9*64 + 49*8 + 50) mod 256
        {"'\\u00e9'", "\xC3\xA9"},
        {"'\\u20AC'", "\xE2\x82\xAC"},
        {"'\\u0000'", std::string(1, '\0')},
        {"'\\u00'", "u00"},
        {"'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
        {"'\\uD834\\uDD1E!'", "\xF0\x9D\x84\x9E!"},
        {"'\\udbff\\udfff'", "\xF4\x8F\xBF\xBF"},
        {"'\\ud83d'", "\xEF\xBF\xBD"},
        {"'\\ude00'", "\xEF\xBF\xBD"},
        {"'\\ud83dx'", "\xEF\xBF\xBDx"},
        {"'\\ud83d\\u0041'", "\xEF\xBF\xBD" "A"},
        {"'\\ud83d\\ud83d\\ude00'", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"'\\ude00\\ud83d'", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"'\\q'", "q"},
        {"'ab\\'", "ab"},   // lone backslash before the closing quote
        {"'a\xC3\xA9\\n'", "a\xC3\xA9\n"},
        {"'" + std::string(40, 'x') + "\\n'", std::string(40, 'x') + "\n"},
    };
    // Two surrogate halves are joined: d83d and de00 give 10000 + 3d * 400 + 200 = 1f600 in hex,
    // written as four UTF-8 bytes. A half without its partner becomes EF BF BD, and the text after
    // it is still read: "A" survives behind a lone d83d.
    for (const auto& c : cases) EXPECT_EQ(s(json_unquote_string(S(c.raw))), c.expected) << c.raw;
}

TEST(json_tokenize, character_helpers) {
    for (int c = 0; c < 256; c++) {
        // Signs are not number characters by themselves; the tokenizer decides by position whether
        // one belongs to a number.
        bool number_char = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
        EXPECT_EQ(json_is_number_char(c), number_char) << c;
        // Anything that is no hex digit counts as 0, which is why \xZZ unquotes to a zero byte.
        int hex = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
        EXPECT_EQ(json_hex_digit_value(c), hex) << c;
    }
}

// ---------------------------------------------------------------- reader

namespace {
struct read_case {
    const char* text;
    // What the writer makes of the value that was read, so it also shows how much of a broken text
    // is kept.
    const char* written;
    std::vector<std::string> messages;
};

// After a fault the reader keeps what it has and stops at that token. In {'a':[1 2],'b':3} the
// array ends at 2, then the object finds the same 2 where it wants a comma, so the message comes
// twice and 'b' is lost. An input that simply ends gives no message. Numbers too large for a
// double stay numbers in memory but are written as null.
const read_case read_cases[] = {
    {"", "null", {}},
    {" \t\r\n ", "null", {}},
    {"{'a':1} junk", "{\"a\":1}", {}},
    {"{'a':'b'}", "{\"a\":\"b\"}", {}},
    {"[1 2]", "[1]", {"JSON: Expect comma but got 2"}},
    {"{'a' 1}", "{}", {"JSON: Expect colon but got 1"}},
    {"{'a':[1 2],'b':3}", "{\"a\":[1]}", {"JSON: Expect comma but got 2", "JSON: Expect comma but got 2"}},
    {"[1,]", "[1]", {}},
    {"{'a':1,}", "{\"a\":1}", {}},
    {"[1,,2]", "[1,null,2]", {}},
    {"[,1]", "[null,1]", {}},
    {"{a:1}", "{}", {"JSON: Expect name but got a"}},
    {"{,}", "{}", {"JSON: Expect name but got ,"}},
    {"{\"a\"}", "{}", {"JSON: Expect colon but got }"}},
    {"{'a':}", "{\"a\":null}", {}},
    {"{'a':1 'b':2}", "{\"a\":1}", {"JSON: Expect comma but got b"}},
    {"[1,2", "[1,2]", {}},
    {"{\"a\":[1,{\"b\":", "{\"a\":[1,{}]}", {}},
    {"[1,'abc", "[1]", {}},
    {"'unterminated", "null", {}},
    {"[\"x\" \"y\"]", "[\"x\"]", {"JSON: Expect comma but got y"}},
    {"[1:2]", "[1]", {"JSON: Expect comma but got :"}},
    {"truex", "true", {}},
    {"[truex]", "[true]", {"JSON: Expect comma but got x"}},
    {"[true,false,null]", "[true,false,null]", {}},
    {"{\"b\":1,\"a\":[true,null]}", "{\"a\":[true,null],\"b\":1}", {}},
    {"{\"a\":1,\"a\":2}", "{\"a\":2}", {}},
    {"{\"c\":1,\"a\":2,\"b\":3,\"a\":{\"x\":4}}", "{\"a\":{\"x\":4},\"b\":3,\"c\":1}", {}},
    {" \t\r\n[ 1 , 2 ]\n", "[1,2]", {}},
    {"[[[]],{}]", "[[[]],{}]", {}},
    {"{'n\\'m':'v\\\"w'}", "{\"n'm\":\"v\\\"w\"}", {}},
    {"[\"\\u00e9\\x41\\101\", 'it\\'s']", "[\"\xC3\xA9" "AA\",\"it's\"]", {}},
    {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\"", {}},
    // numbers
    {"-0.5", "-0.5", {}},
    {"2.75", "2.75", {}},
    {"1e5", "100000", {}},
    {"[1e5]", "[100000]", {}},
    {"-2.5E-3", "-0.0025", {}},
    {"1E+2", "100", {}},
    {"1e-5", "1e-05", {}},
    {"0.1", "0.1", {}},
    {"5.", "5", {}},
    {"-.5", "-0.5", {}},
    {"007", "7", {}},
    {"-0", "0", {}},
    {"123456789012345", "123456789012345", {}},
    {"9007199254740993", "9007199254740992", {}},
    {"123456789012345678901234567890", "1.2345678901234568e+29", {}},
    {"1e400", "null", {}},
    {"-1e400", "null", {}},
    {"1e-400", "0", {}},
    {"[1-2]", "[1]", {"JSON: Expect comma but got -2"}},
    {".5", "null", {}},
    {"[.5]", "[null]", {"JSON: Expect comma but got ."}},
    {"1.2.3", "null", {}},
    {"[1.2.3,4]", "[null]", {"JSON: Expect comma but got 1.2.3"}},
    {"-", "null", {}},
    {"1e", "null", {}},
    {"1e+", "null", {}},
    {"1ee5", "null", {}},
    {"+1", "null", {}},
};
}  // namespace

TEST(json_read, golden_table) {
    logged_messages log;
    for (const read_case& c : read_cases) {
        // The reader's fault messages are limited in number, so without this the later rows would
        // find their messages held back.
        log_limit_clear();
        EXPECT_EQ(rewrite(c.text), c.written) << c.text;
        // The messages are compared too, because a fault can leave the value correct and still be
        // reported wrongly.
        EXPECT_EQ(log.take(), c.messages) << c.text;
    }
}

TEST(json_read, token_list_reader_agrees) {
    logged_messages log;
    for (const read_case& c : read_cases) {
        log_limit_clear();
        json_token_list list = json_tokenize(str(c.text));
        // The second way in: the whole text becomes tokens first and the value is built from the
        // list. Values and messages must match the one-pass reader row by row.
        json_value v = json_value::parse_tokens(list);
        EXPECT_EQ(s(json_value::to_text(v)), c.written) << c.text;
        EXPECT_EQ(log.take(), c.messages) << c.text;
    }
}

// A peer can send a broken text with every request: its faults make a few
// lines a minute, not one each, and the rest are summed up.
TEST(json_read, faults_are_limited_per_minute) {
    logged_messages log;
    log_limit_clear();
    // Each text makes one fault, so three times the allowed number is offered and a third of it
    // should be logged.
    for (int i = 0; i < 3 * json_fault_lines; i++) rewrite("[1 2]");
    EXPECT_EQ(log.take().size(), size_t(json_fault_lines));
    log_limit_flush();
    std::vector<std::string> summary = log.take();
    ASSERT_EQ(summary.size(), 1u);
    // the last one held back, with the count of the others
    EXPECT_NE(summary[0].find("(and " + std::to_string(2 * json_fault_lines - 1) + " more"), std::string::npos) << summary[0];
    // Empties the limiter for the tests that follow, since its state is global.
    log_limit_clear();
}

TEST(json_read, many_members_out_of_order_and_repeated) {
    std::string text = "{";
    // Names run from k139 down to k100. All have three digits, so byte order and numeric order
    // agree in the check below.
    for (int i = 39; i >= 0; i--) text += "\"k" + std::to_string(100 + i) + "\":" + std::to_string(i) + ",";
    // Both names occurred before and are replaced, so the count stays at 40. The inner object
    // repeats "b" as well.
    text += "\"k105\":\"last\",\"k120\":{\"b\":1,\"a\":2,\"b\":3}}";
    json_value v = json_value::from_text(S(text));
    ASSERT_EQ(v.object_members().size(), 40u);
    int expect = 0;
    for (const auto& m : v.object_members()) {
        EXPECT_EQ(s(m.first), "k" + std::to_string(100 + expect));
        expect++;
    }
    EXPECT_EQ(s(v.get_string(str("k105"))), "last");
    EXPECT_EQ(s(json_value::to_text(v.get_object(str("k120")))), "{\"a\":2,\"b\":3}");
    EXPECT_EQ(v.get_int(str("k139")), 39);
}

TEST(json_read, parse_tokens_consumes_what_it_reads) {
    json_token_list list = json_tokenize(str("[1,2] {\"a\":3} 4 }"));
    EXPECT_EQ(s(json_value::to_text(json_value::parse_tokens(list))), "[1,2]");
    // "[", 1, ",", 2 and "]" are five tokens, so the next read starts at the brace. The object
    // takes five more and the 4 one, which leaves the position at 11.
    EXPECT_EQ(list.next, 5u);
    EXPECT_EQ(s(json_value::to_text(json_value::parse_tokens(list))), "{\"a\":3}");
    EXPECT_EQ(s(json_value::to_text(json_value::parse_tokens(list))), "4");
    // a token that begins no value is left where it is
    EXPECT_EQ(json_value::parse_tokens(list).type(), json_type_null);
    EXPECT_EQ(list.next, 11u);
    // Steps over the stray brace by hand. The position is then at the end of the list, where
    // reading again gives null.
    list.next++;
    EXPECT_EQ(json_value::parse_tokens(list).type(), json_type_null);
}

TEST(json_read, value_types_and_bytes) {
    json_value v = json_value::from_text(str("{\"n\":-12.5,\"s\":\"a\\u0000b\",\"t\":true,\"f\":false,\"z\":null}"));
    EXPECT_EQ(v.type(), json_type_object);
    EXPECT_EQ(v.get_number(str("n")), -12.5);
    // The escaped zero byte is part of the text, so the length must be 3 and not end at it.
    EXPECT_EQ(s(v.get_string(str("s"))), std::string("a\0b", 3));
    EXPECT_TRUE(v.get_bool(str("t"), false));
    EXPECT_FALSE(v.get_bool(str("f"), true));
    EXPECT_EQ(v.object_members().find(str("z"))->second.type(), json_type_null);
    std::string long_text(5000, 'q');
    // Two long strings, one without and one with an escape, since an escape means the text cannot
    // be taken over unchanged.
    json_value l = json_value::from_text(S("[\"" + long_text + "\",\"" + long_text + "\\t\"]"));
    EXPECT_EQ(s(l.array_items()[0].text_value()), long_text);
    EXPECT_EQ(s(l.array_items()[1].text_value()), long_text + "\t");
}

// Reading must give the nearest double, not one that is off in the last digit. 9007199254740993 is
// 2^53 + 1, which a double cannot hold; it lies halfway between two and goes to the even one,
// 2^53.
TEST(json_read, exact_numbers) {
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.1", 0.1},
        {"-2.5E-3", -2.5e-3},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"5e-324", 5e-324},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"9007199254740993", 9007199254740992.0},
        {"3.141592653589793238462643383279", 3.141592653589793},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        json_value v = json_value::from_text(str(c.text));
        // Infinity keeps the type number; it becomes null only when written.
        EXPECT_EQ(v.type(), json_type_number) << c.text;
        EXPECT_EQ(v.number_value(), c.value) << c.text;
    }
    json_value neg_zero = json_value::from_text(str("-0.0"));
    // Asks for the sign bit, because -0.0 == 0.0 would hold even if the sign were lost.
    EXPECT_TRUE(std::signbit(neg_zero.number_value()));
}

TEST(json_read, nesting_limit) {
    logged_messages log;
    // 256 levels are read in full
    std::string deep = std::string(json_max_depth, '[') + std::string(json_max_depth, ']');
    EXPECT_EQ(rewrite(deep), deep);
    EXPECT_TRUE(log.take().empty());

    // one level more: reading stops there with one message and keeps the rest
    std::string deeper = std::string(json_max_depth + 1, '[') + "1" + std::string(json_max_depth + 1, ']');
    // The level that is refused becomes null inside the innermost allowed array. The 1 and the
    // remaining brackets are not read.
    EXPECT_EQ(rewrite(deeper), std::string(json_max_depth, '[') + "null" + std::string(json_max_depth, ']'));
    EXPECT_EQ(log.take(), std::vector<std::string>{"JSON: Nesting deeper than 256 levels"});

    // a megabyte of brackets, and of nested objects, neither overflows the stack
    std::string brackets(1 << 20, '[');
    json_value v = json_value::from_text(S(brackets));
    int depth = 0;
    // Follows the first item down and counts arrays. The innermost one holds the null left at the
    // limit, and that ends the walk.
    for (const json_value* p = &v; p->type() == json_type_array; depth++)
        p = p->array_items().empty() ? nullptr : &p->array_items()[0];
    EXPECT_EQ(depth, json_max_depth);
    // One message for the whole text, although each of the many further brackets is too deep as
    // well.
    EXPECT_EQ(log.take().size(), 1u);

    std::string objects;
    for (int i = 0; i < 100000; i++) objects += "{\"a\":";
    v = json_value::from_text(S(objects));
    depth = 0;
    // Ends when get_object returns its null fallback for a level that has no object under "a".
    for (const json_value* p = &v; p->type() == json_type_object; depth++) p = &p->get_object(str("a"));
    EXPECT_EQ(depth, json_max_depth);
    EXPECT_EQ(log.take().size(), 1u);

    // The token-list reader has to keep the same limit, with a single message too.
    json_token_list list = json_tokenize(S(brackets));
    v = json_value::parse_tokens(list);
    EXPECT_EQ(log.take().size(), 1u);
}

TEST(json_read, locale_independent) {
    // The C library's number functions follow the locale and would then read and write a comma.
    // JSON needs the point whatever the locale is.
    ASSERT_TRUE(test_peer::use_comma_locale(LC_NUMERIC));
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 2.5);
    json_value v = json_value::from_text(str("[2.75,1e-3,-0.5]"));
    std::string out = s(json_value::to_text(v));
    // The locale belongs to the whole process, so it is set back before the checks. The results
    // were collected while the comma locale was in force.
    setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(probe, "2,5");   // the locale really is in force
    EXPECT_EQ(out, "[2.75,0.001,-0.5]");
}

// ---------------------------------------------------------------- writer

TEST(json_write, numbers) {
    struct {
        double d;
        const char* written;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {2.75, "2.75"},
        {-0.5, "-0.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {42, "42"},
        {-42, "-42"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808"},
        {1e20, "1e+20"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(json_value::to_text(number(c.d))), c.written) << c.d;
        // what is written reads back as the same double
        if (std::isfinite(c.d)) {
            // For -0.0 the text is "0", and the comparison still holds because the two zeros are
            // equal.
            EXPECT_EQ(json_value::from_text(S(c.written)).number_value(), c.d) << c.written;
        }
    }
}

TEST(json_write, strings_and_other_values) {
    struct {
        json_value v;
        std::string written;
    } cases[] = {
        {text(""), "\"\""},
        {text("plain text"), "\"plain text\""},
        {text("a\"b\\c/d"), "\"a\\\"b\\\\c/d\""},
        {text("\x01"), "\"\\u0001\""},
        {text("\x0b"), "\"\\u000B\""},
        {text("\x1f\x7f"), "\"\\u001F\x7f\""},
        {text("\n\t\r\b\f"), "\"\\n\\t\\r\\b\\f\""},
        {text("\xC3\xA9"), "\"\xC3\xA9\""},
        {text("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\""},
        {text("\xE9"), "\"\\u00E9\""},
        {text(std::string("a\0b", 3)), "\"a\\u0000b\""},
        {json_value::from_text(str("true")), "true"},
        {json_value::from_text(str("false")), "false"},
        {array(), "[]"},
        {object(), "{}"},
        {json_value::from_text(str("{\"q\\\"uote\":{\"\":[]}}")), "{\"q\\\"uote\":{\"\":[]}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(json_value::to_text(c.v)), c.written) << c.written;
    json_value odd;
    // No json_type constant is used here, to show that an unknown type still writes valid JSON.
    odd.type() = 9;
    EXPECT_EQ(s(json_value::to_text(odd)), "null");
}

TEST(json_write, canonical_texts_round_trip) {
    const char* texts[] = {
        "null",
        "[]",
        "{}",
        "[1,-2,3.5,1e+300,1e-300,\"x\",true,false,null]",
        "{\"a\":{\"b\":{\"c\":[[],{}]}},\"b\":\"\\\"\\\\\\n\\u0001\",\"c\":\"\xE2\x82\xAC\"}",
        "{\"accounts\":[{\"id\":1,\"name\":\"Alice Example\",\"tags\":[\"a\",\"b\"]},{\"id\":2,\"name\":\"Bob\"}]}",
    };
    for (const char* t : texts) {
        // These texts have no blanks, sorted names and the writer's own number forms, so reading
        // and writing must return them byte for byte.
        EXPECT_EQ(rewrite(t), t);
        json_token_list list = json_tokenize(str(t));
        EXPECT_EQ(s(json_value::to_text(json_value::parse_tokens(list))), t);
    }
    // a long text grows the writer's buffer many times
    json_value big = array();
    for (int i = 0; i < 20000; i++) big.append_item(text("item number " + std::to_string(i)));
    std::string written = s(json_value::to_text(big));
    EXPECT_EQ(rewrite(written), written);
    // A look at the beginning of the text itself, since the round trip alone would not show an
    // error that reader and writer share.
    EXPECT_EQ(written.substr(0, 19), "[\"item number 0\",\"i");
}

// The type must match as a whole, without regard to case and with blanks around it allowed, and
// anything after ";" is ignored. "application/jsonp" shows that a matching beginning is not
// enough.
TEST(json_write, content_type) {
    struct {
        const char* value;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"Application/JSON", true},
        {" application/json ; charset=utf-8", true},
        {"\tapplication/json\r\n", true},
        {"application/json;", true},
        {"application/jsonp", false},
        {"application/xml", false},
        {"text/json", false},
        {"", false},
        {"; application/json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_json_content_type(str(c.value)), c.json) << c.value;
}

// ---------------------------------------------------------------- Python's json module as referee

namespace {

// mkstemp creates the file, which reserves the name. The descriptor is closed because the callers
// open the path themselves, and they also have to remove the file.
std::string temp_path(const char* tag) {
    char name[128];
    snprintf(name, sizeof name, "/tmp/quilm_json_%s_%d_XXXXXX", tag, int(getpid()));
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return name;
}

// Each document is written as its length in bytes, a newline, the bytes and another newline. The
// length is what lets a document contain newlines itself; binary mode keeps the count exact.
void write_framed(const std::string& path, const std::vector<std::string>& docs) {
    std::ofstream f(path, std::ios::binary);
    for (const std::string& d : docs) f << d.size() << "\n" << d << "\n";
}

// For "3\n[1]\n" the newline is at 1 and the length is 3, so the document is at 2 to 4 and the
// next position is 1 + 1 + 3 + 1 = 6.
std::vector<std::string> read_framed(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream buf;
    buf << f.rdbuf();
    std::string data = buf.str();
    std::vector<std::string> docs;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) break;
        size_t n = std::stoul(data.substr(pos, nl - pos));
        docs.push_back(data.substr(nl + 1, n));
        pos = nl + 1 + n + 1;
    }
    return docs;
}

std::string checker() { return std::string(QUILM_SOURCE_DIR) + "/tests/util/json_check.py"; }

// Runs the checker; returns its exit status and puts its output in report.
int run_python(const std::string& args, std::string& report) {
    // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and so does not compile
    // in a function returning int.
    EXPECT_TRUE(test_peer::python3());
    // Error output is joined to normal output, so a Python traceback ends up in report and is
    // shown with the failure.
    std::string cmd = std::string(test_peer::python3_path) + " " + checker() + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) report.append(buf, n);
    // The wait status as pclose gives it; 0 means that the script ran and exited with 0.
    return pclose(p);
}

// Our reader and writer on each document; Python must read back what it wrote.
void check_with_python(const std::vector<std::string>& docs) {
    std::string in = temp_path("in"), out = temp_path("out");
    std::vector<std::string> written;
    for (const std::string& d : docs) written.push_back(rewrite(d));
    write_framed(in, docs);
    // Both files hold the documents in the same order, the originals in one and our rewritten
    // texts in the other, so the checker can pair them.
    write_framed(out, written);
    std::string report;
    int status = run_python("check " + in + " " + out, report);
    EXPECT_EQ(status, 0) << report;
    unlink(in.c_str());
    unlink(out.c_str());
}

}  // namespace

TEST(json_python, reader_and_writer_agree_on_hand_written_documents) {
    // Chosen by hand for what random data may miss: the ends of the double range, all the short
    // escapes, surrogate pairs in both letter cases, a zero byte in a name, and single values
    // outside any array or object.
    check_with_python({
        "{\"b\":1,\"a\":[true,null,false]}",
        "[1e5,-2.5E-3,1E+2,0.1,-0.0,5e-324,1.7976931348623157e308,123456789012345]",
        "{\"esc\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\"}",
        "[\"\\u00e9\\u20ac\\u4e2d\",\"\\ud83d\\ude00\",\"\\uD834\\uDD1E\",\"\\uffff\"]",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
        "{\"\":\"\",\"\\u0000\":\"\\u0000\"}",
        "  [ { \"nested\" : [ [ [ ] ] , { } ] } ]  ",
        "{\"accounts\":[{\"id\":101,\"name\":\"Alice\",\"email\":\"alice@example.com\",\"balance\":-12.75}]}",
        "\"just a string\"",
        "-7",
        "true",
        "null",
    });
}

TEST(json_python, reader_and_writer_agree_on_generated_documents) {
    std::string gen = temp_path("gen");
    std::string report;
    ASSERT_EQ(run_python("gen 400 20240611 " + gen, report), 0) << report;
    std::vector<std::string> docs = read_framed(gen);
    // Removed as soon as it is read, before the ASSERT below could leave the test.
    unlink(gen.c_str());
    // Also catches a framing error, which would lose or merge documents without any other sign.
    ASSERT_EQ(docs.size(), 400u);
    check_with_python(docs);
    for (const std::string& d : docs) {
        // the token-list reader and the one-pass reader build the same value,
        // and what the writer wrote is read back to the same text
        json_token_list list = json_tokenize(S(d));
        std::string once = rewrite(d);
        EXPECT_EQ(s(json_value::to_text(json_value::parse_tokens(list))), once);
        // The first pass may change the form of a number or the order of names. The second must
        // change nothing more.
        EXPECT_EQ(rewrite(once), once);
    }
}

namespace {

std::string repeated_array(int64_t n) {
    std::string t = "[";
    // The comma goes before each item but the first, so n = 3 gives [1,1,1] and no comma is left
    // at the end.
    for (int64_t i = 0; i < n; i++) t += i ? ",1" : "1";
    return t + "]";
}

// A document from a client may expand to json_max_values values (members'
// names count too) and json_max_depth levels; the measure says 413 or 400
// beyond.
TEST(json_value, bounds_of_a_document) {
    struct {
        std::string text;
        // 0 when the text is within bounds, 413 for too many values and 400 for too many levels.
        // The array itself counts as a value, so json_max_values - 1 items just fit and one more
        // does not. A text that is not JSON, such as form data, gives 0.
        int verdict;
    } rows[] = {
        {repeated_array(json_max_values - 1), 0},
        {repeated_array(json_max_values), 413},
        {std::string(json_max_depth, '[') + std::string(json_max_depth, ']'), 0},
        {std::string(json_max_depth + 1, '[') + std::string(json_max_depth + 1, ']'), 400},
        {"{\"a\":1,\"b\":[true,null,\"x\"]}", 0},
        {"name=value&other=1", 0},
        {"", 0},
    };
    for (const auto& r : rows) {
        // Only the first 40 characters, because some of the rows are very long.
        SCOPED_TRACE(r.text.substr(0, 40));
        EXPECT_EQ(json_text_bounds(str(r.text.c_str())), r.verdict);
    }
    // The reader itself builds what it is given: the system's own texts are not cut.
    str big(repeated_array(json_max_values).c_str());
    // The number of values is limited by the measure alone, so a caller that must enforce it has
    // to ask json_text_bounds as well as read.
    EXPECT_EQ(json_value::from_text(big).array_items().size(), size_t(json_max_values));
}

}  // namespace

}  // namespace json_test
