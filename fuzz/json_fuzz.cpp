// libFuzzer target: the lenient JSON reader on arbitrary bytes. The one-pass
// reader and the token-list reader must read the same value; text that a strict
// reader (nlohmann/json, the oracle) accepts must read as the value it reads;
// what the writer wrote must read back as the same value (text of well-formed
// UTF-8 exactly, other bytes once they have become code points); the member
// readers and writers run on what was read.
#include "core/str.h"
#include "fuzz_check.h"
#include "util/json.h"
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Whether every string and member name in the value is well-formed UTF-8.
bool all_utf8(const json_value& v, int depth) {
    // Ends the recursion, which starts at depth 0. Strings below this level are not looked at and
    // count as well-formed.
    if (depth > json_max_depth + 1) return true;
    switch (v.type()) {
    case json_type_string: return fuzz_is_utf8(v.text_value());
    case json_type_array:
        for (const json_value& item : v.array_items())
            if (!all_utf8(item, depth + 1)) return false;
        return true;
    case json_type_object:
        for (const auto& m : v.object_members())
            if (!fuzz_is_utf8(m.first) || !all_utf8(m.second, depth + 1)) return false;
        return true;
    default: return true;
    }
}

using strict_json = nlohmann::json;

// Whether nesting goes deeper than `levels` (the recursion stops there).
bool deeper_than(const strict_json& j, int levels) {
    // A scalar is never too deep, but an array or object reached with no levels left is, even an
    // empty one. [[1]] passes with levels 2; with levels 1 the inner array arrives at 0 and gives
    // true.
    if (!j.is_array() && !j.is_object()) return false;
    if (levels <= 0) return true;
    for (const auto& item : j)
        if (deeper_than(item, levels - 1)) return true;
    return false;
}

// The strict value's type picks the case and the lenient value must match it. The recursion has no
// depth check of its own, so callers rule out deep nesting with deeper_than first.
bool same_value(const json_value& v, const strict_json& j) {
    switch (j.type()) {
    case strict_json::value_t::null: return v.type() == json_type_null;
    case strict_json::value_t::boolean: return v.type() == json_type_bool && v.bool_value() == j.get<bool>();
    case strict_json::value_t::number_integer:
        return v.type() == json_type_number && v.number_value() == double(j.get<int64_t>());
    // The strict parser stores non-negative integers here and negative ones as number_integer.
    // Both are compared after rounding to double, so 9007199254740993 is expected as
    // 9007199254740992.
    case strict_json::value_t::number_unsigned:
        return v.type() == json_type_number && v.number_value() == double(j.get<uint64_t>());
    case strict_json::value_t::number_float:
        return v.type() == json_type_number && v.number_value() == j.get<double>();
    case strict_json::value_t::string: {
        const std::string& t = j.get_ref<const std::string&>();
        return v.type() == json_type_string && v.text_value() == str(t.data(), int(t.size()));
    }
    case strict_json::value_t::array: {
        // Equal sizes must be established before the loop indexes both arrays with the same i.
        if (v.type() != json_type_array || v.array_items().size() != j.size()) return false;
        for (size_t i = 0; i < j.size(); i++)
            if (!same_value(v.array_items()[i], j[i])) return false;
        return true;
    }
    case strict_json::value_t::object: {
        // Strict names are unique, so equal counts plus a hit for each name mean the same set of
        // members. For {"a":1,"a":2} the strict side holds one member with the value 2.
        if (v.type() != json_type_object || v.object_members().size() != j.size()) return false;
        for (const auto& [name, value] : j.items()) {
            auto m = v.object_members().find(str(name.data(), int(name.size())));
            if (m == v.object_members().end() || !same_value(m->second, value)) return false;
        }
        return true;
    }
    default: return false;
    }
}

// Results of the readers are dropped: these calls only have to survive a value of whatever type
// the input produced.
void use_members(const json_value& v) {
    static const str names[] = {str("a"), str(""), str("id"), str("n")};
    for (const str& n : names) {
        (void)v.get_string(n);
        (void)v.has_string(n);
        (void)v.get_number(n);
        (void)v.get_int(n);
        (void)v.get_int64(n);
        (void)v.get_bool(n, true);
        (void)v.get_object(n).get_array(n);
        (void)v.has_array(n);
    }
    json_value copy = v;
    copy.set_string(str("a"), str("x"));
    copy.set_int64_member(str("n"), -1);
    copy.erase_member(str("id"));
    copy.append_item(v);
    json_members members = v.object_members();
    if (!members.empty()) {
        // A copy, because the name is still needed after erase has destroyed the member it came
        // from.
        str first = members.begin()->first;
        fuzz_require(members.contains(first), "a member read is found by its name");
        members.erase(first);
        fuzz_require(!members.contains(first), "an erased member is gone");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    str text(data, int(size));

    json_value v = json_value::from_text(text);
    str written = json_value::to_text(v);

    json_token_list list = json_tokenize(text);
    json_value by_tokens = json_value::parse_tokens(list);
    // next may equal the size, when every token has been consumed.
    fuzz_require(list.next <= list.tokens.size(), "the token reader stays inside its list");
    fuzz_require_equal(json_value::to_text(by_tokens), written, "the token-list reader reads what from_text reads");

    // The false turns exceptions off, so rejected text comes back as a discarded value.
    strict_json strict = strict_json::parse(data, data + size, nullptr, false);
    if (!strict.is_discarded() && !deeper_than(strict, json_max_depth))
        fuzz_require(same_value(v, strict), "strict JSON reads as the strict reader reads it");

    // Values are compared through their written text. If a string was not well-formed UTF-8, the
    // first writing may change it, so the second and third writings are compared instead.
    json_value again = json_value::from_text(written);
    str rewritten = json_value::to_text(again);
    if (all_utf8(v, 0)) {
        fuzz_require_equal(rewritten, written, "written JSON reads back as the same value");
    } else {
        json_value third = json_value::from_text(rewritten);
        fuzz_require_equal(json_value::to_text(third), rewritten, "written JSON reads back as the same value");
    }

    use_members(v);
    // Every token goes through the unquoting, whether or not it is a quoted string.
    for (const json_token& t : list.tokens) (void)json_unquote_string(t.text);
    (void)is_json_content_type(text);
    return 0;
}
