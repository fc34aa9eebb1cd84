/*
 * Decides whether a dial plan pattern is written in the simple pattern language, matches a number
 * against it, and turns the match and the rule's replacement into a destination. The route walk in
 * dial_plans.cpp calls dial_plan_pattern_match for a rule first, then passes the matched text to
 * dial_plan_apply_replacement for an account or to dial_plan_trunk_uri for a trunk or the
 * loopback. If the pattern is not simple, the walk runs a regular-expression rewrite on the
 * template from dial_plan_uri_template instead. An empty matched text means "no match" throughout,
 * and the builders answer it with an empty string.
 */
#include "calls/dial_plan_patterns.h"
#include "calls/area_codes.h"
#include "calls/inbound_call.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "util/regex_match.h"
#include "calls/call_records.h"
#include <vector>

namespace {


bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return c >= 'a' && c <= 'z'; }

void pattern_log(int tenant, const char* form, const str& a, const str& b = str()) {
    LOG_AT_WITH_DOMAIN(log_trunk, 9, tenant, format_text(form, {format_arg_str(a), format_arg_str(b)}));
}

// Phase 1: every character of the alternative fits the grammar of simple
// patterns, bracket names included.
bool alternative_is_simple(const str& a) {
    int n = a.length();
    for (int i = 0; i < n; i++) {
        int c = a.at(i);
        if (is_digit(c) || c == 'x') continue;
        if (c == '+' && i == 0) continue;
        // A "*" counts only as the last character and a "+" only as the first, so "12*" is simple
        // here, while "1*2" leaves the whole pattern to the regular expression.
        if (c == '*' && i == n - 1) continue;
        if (c != '[') return false;
        str name;
        int j = i + 1;
        for (; j < n; j++) {
            int d = a.at(j);
            // A range takes three characters: in "[2-59]" the terms are 2 to 5 and the single
            // digit 9.
            if (is_digit(d) && a.at(j + 1) == '-' && is_digit(a.at(j + 2))) {
                j += 2;
                continue;
            }
            if (is_digit(d)) continue;
            if (is_letter(d)) {
                name.append_char(char(d));
                continue;
            }
            if (d == ']') break;
            return false;
        }
        if (j >= n) return false;
        // Letters in brackets must spell a known name; otherwise the bracket is taken for a
        // regular-expression class and the pattern is not simple.
        if (!name.empty() && !(name == "ext") && !(name == "fax") && !(name == "teams") &&
            area_code_sets.find(name) == area_code_sets.end())
            return false;
        i = j;
    }
    return true;
}

// One bracket term from the "[" at position i against the copy's first
// character; i ends on the "]". False when the term does not match.
bool bracket_term(int call_object, const str& a, int& i, str& copy) {
    int n = a.length();
    // The caller's loop runs only while the copy is not empty, so there is a first character to
    // read.
    int first = copy.at(0);
    bool matched = false;
    str name;
    int j = i + 1;
    for (; j < n && a.at(j) != ']'; j++) {
        int d = a.at(j);
        if (is_digit(d) && a.at(j + 1) == '-' && is_digit(a.at(j + 2))) {
            if (d <= first && first <= a.at(j + 2)) matched = true;
            j += 2;
        } else if (is_digit(d) || d == '+') {
            if (d == first) matched = true;
        } else if (is_letter(d)) {
            name.append_char(char(d));
        }
    }
    i = j;
    // Without a name the bracket stands for exactly one character, which is taken off the copy.
    if (name.empty()) {
        if (!matched) return false;
        copy = copy.substr(1);
        return true;
    }
    // This term tests the call and takes nothing from the number, so a later term has to consume
    // it: "[fax]*" takes the whole number on a fax call.
    if (name == "fax") return cobjs.get(call_object, cobj_col::special_kind) == "fax";
    auto area = area_code_sets.find(name);
    if (area == area_code_sets.end()) return false;
    // The length of the set's name is also the number of digits compared: a set with a
    // three-letter name looks up the first three characters and removes them on a hit.
    int k = name.length();
    if (area->second.find(copy.left(k)) == area->second.end()) return false;
    copy = copy.substr(k);
    return true;
}

// Walks one alternative over the number; star collects what a trailing "*"
// took.
bool alternative_matches(int call_object, const str& a, const str& number, str& star) {
    int n = a.length();
    str copy = number;
    int i = 0;
    // The walk stops when either side runs out, and only both running out together is a match. So
    // "12*" does not match "12": the star needs at least one character.
    while (i < n && !copy.empty()) {
        int c = a.at(i);
        if (c == 'x') {
            copy = copy.substr(1);
        } else if (is_digit(c) || c == '+') {
            if (copy.at(0) != c) return false;
            copy = copy.substr(1);
        } else if (c == '*') {
            star = copy;
            copy = str();
        } else if (c == '[') {
            if (!bracket_term(call_object, a, i, copy)) return false;
        } else {
            return false;
        }
        i++;
    }
    return i == n && copy.empty();
}

bool teams_calling(int account) { return account_setting(account, extensions::teams_calling) == "true"; }

// Digits with an optional "+" first and an optional "*" last.
bool number_form(const str& r, bool& plus, bool& star, str& digits) {
    // For "+49*" from is 1 and to is 3, which gives plus, star and the digits "49".
    int from = r.starts_with("+") ? 1 : 0;
    int to = r.length() > from && r.at(r.length() - 1) == '*' ? r.length() - 1 : r.length();
    plus = from == 1;
    star = to < r.length();
    digits = r.substr(from, to - from);
    return digits.is_digits();
}

}  // namespace

namespace {

// Only ASCII letters can make a simple pattern, so only they are lowered; a
// pattern without capitals is not copied.
str ascii_lower(const str& text) {
    int n = text.length();
    int i = 0;
    while (i < n && !(text.at(i) >= 'A' && text.at(i) <= 'Z')) i++;
    if (i == n) return text;
    str out = text;
    for (; i < n; i++) {
        int c = out.at(i);
        if (c >= 'A' && c <= 'Z') out.set_at(i, static_cast<unsigned char>(c + 32));
    }
    return out;
}

bool is_pattern_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next alternative from position from of the pattern, trimmed and
// lowered; from moves past its "|". Empty alternatives come back empty.
str next_alternative(const str& pattern, int& from) {
    const char* p = pattern.data();
    int n = pattern.length();
    int end = from;
    while (end < n && p[end] != '|') end++;
    int first = from, last = end;
    while (first < last && is_pattern_blank(p[first])) first++;
    while (last > first && is_pattern_blank(p[last - 1])) last--;
    // After the last alternative from ends beyond the pattern's length, which ends the caller's
    // loop. "12 | 3X" has length 7: the first call gives "12" and from 4, the second "3x" and from
    // 8.
    from = end + 1;
    return ascii_lower(pattern.substr(first, last - first));
}

// The alternatives of one pattern: most patterns have a few, kept in place.
struct alternative_list {
    static constexpr int inline_count = 4;
    str first[inline_count];
    std::vector<str> rest;
    int count = 0;
    void add(const str& a) {
        if (count < inline_count) first[count] = a;
        else rest.push_back(a);
        count++;
    }
    // i must be below count; index 4 is the first one held in rest, at position 0.
    const str& at(int i) const { return i < inline_count ? first[i] : rest[size_t(i - inline_count)]; }
};

}  // namespace

// Callers need two answers: simple false sends the pattern to the regular expression, simple true
// with an empty output is a miss. Neither is reset here, so simple must come in false and output
// empty.
void dial_plan_pattern_match(int tenant, int call_object, const str& pattern, const str& number, bool& simple,
                             str& output) {
    int first = 0, last = pattern.length();
    while (first < last && is_pattern_blank(pattern.at(first))) first++;
    while (last > first && is_pattern_blank(pattern.at(last - 1))) last--;
    str trimmed = pattern.substr(first, last - first);
    // A blank pattern is a simple one that matches nothing, so it does not reach the regular
    // expression.
    if (trimmed.empty()) {
        simple = true;
        return;
    }
    // Every alternative must be simple before any is matched.
    alternative_list alternatives;
    for (int from = 0; from <= trimmed.length();) {
        str a = next_alternative(trimmed, from);
        // One alternative outside the grammar makes the whole pattern a regular expression, even
        // if the others are simple.
        if (!alternative_is_simple(a)) return;
        if (!a.empty()) alternatives.add(a);
    }
    simple = true;
    str star;
    for (int i = 0; i < alternatives.count; i++) {
        const str& a = alternatives.at(i);
        // The comparison is with the whole alternative, already lowered, so "[EXT]" works too. An
        // alias of an account that is not an extension does not match.
        if (a == "[ext]") {
            int account = account_find_by_alias(tenant, number);
            if (account && account_is_extension(account)) {
                pattern_log(tenant, "Dialplan: Match extension %s", number);
                output = number;
                return;
            }
            continue;
        }
        if (a == "[teams]") {
            // The global form of the number is tried first, then the number as an alias of an
            // extension; either account must have its teams_calling setting on.
            str global = phone_number_forms::domain_global_number(tenant, number);
            int account = teams_account_by_number(tenant, global);
            if (account && teams_calling(account)) {
                pattern_log(tenant, "Dialplan: Match teams number %s", number);
                output = number;
                return;
            }
            account = account_find_by_alias(tenant, number);
            if (account && account_is_extension(account) && teams_calling(account)) {
                pattern_log(tenant, "Dialplan: Match teams extension %s", number);
                output = number;
                return;
            }
            continue;
        }
        // Unlike the two account terms, a match here does not end the loop, so a later alternative
        // can replace the output: "12*|1*" on 1234 gives "34" first and "234" in the end.
        if (!alternative_matches(call_object, a, number, star)) continue;
        if (!star.empty()) {
            pattern_log(tenant, "Dialplan: Simple match begin of %s to %s", number, pattern);
            output = star;
        } else {
            pattern_log(tenant, "Dialplan: Simple match %s to %s", number, pattern);
            output = number;
        }
    }
}

str dial_plan_apply_replacement(const str& matched, const str& replacement, const dial_plan_placeholder_map& placeholders) {
    if (matched.empty()) return str();
    bool plus = false, star = false;
    str digits;
    // A number replacement is built directly: "49*" with the match "123" gives "49123", while
    // "200" gives "200" whatever was matched.
    if (number_form(replacement, plus, star, digits))
        return (plus ? str("+") : str()) + digits + (star ? matched : str());
    return regex_substitute_with_escapes(matched, str("!(.*)!") + dial_plan_uri_template(replacement) + "!",
                                         placeholders);
}

str dial_plan_uri_template(const str& replacement) {
    // In the template "\1" is the rewrite's first group and "\r" the placeholder that the trunk
    // and loopback steps fill with the host.
    if (replacement.empty() || replacement == "*") return str("sip:\\1@\\r;user=phone");
    bool plus = false, star = false;
    str digits;
    // Other text is already a template and passes unchanged.
    if (!number_form(replacement, plus, star, digits)) return replacement;
    // A "+" is written "\+" in a template: the placeholders have no "+", so it
    // stands for itself.
    str prefix = plus ? str("\\+") + digits : digits;
    if (star) return format_text("sip:%s\\1@\\r;user=phone", {format_arg_str(prefix)});
    if (!plus && digits.empty()) return replacement;
    return format_text("sip:%s@\\r;user=phone", {format_arg_str(prefix)});
}

str dial_plan_trunk_uri(const str& replacement, const str& matched, const str& host,
                        const dial_plan_placeholder_map& placeholders) {
    if (matched.empty()) return str();
    if (replacement.empty())
        return format_text("sip:%s@%s;user=phone", {format_arg_str(matched), format_arg_str(host)});
    bool plus = false, star = false;
    str digits;
    if (number_form(replacement, plus, star, digits)) {
        str prefix = plus ? str("+") + digits : digits;
        if (star)
            return format_text("sip:%s%s@%s;user=phone",
                               {format_arg_str(prefix), format_arg_str(matched), format_arg_str(host)});
        if (plus || !digits.empty())
            return format_text("sip:%s@%s;user=phone", {format_arg_str(prefix), format_arg_str(host)});
    }
    // The replacement goes in as written, not through dial_plan_uri_template, so it has to supply
    // the whole URI; "\1" in it is the matched text.
    return regex_substitute_with_escapes(matched, str("!(.*)!") + replacement + "!i", placeholders);
}
