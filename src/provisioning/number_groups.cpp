/*
 * Splits a phone number in "+" form into groups of digits for its country: the country code with
 * its "+" first, then the pieces of the national part. The entry point at the end picks a rule by
 * prefix and hands it the national part; countries without a rule get just the code and the rest,
 * by way of a table of code lengths. Within a rule the tests run in order and the first match
 * wins, so a special range has to stand before the general case that would also take it. Numbers
 * too short for a pattern mostly stay in one piece.
 */
#include "provisioning/number_groups.h"
#include "core/str.h"

namespace {

// Digits of the country code by the two characters after the "+".
constexpr unsigned char code_lengths[100] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 0x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 1x
    2, 3, 3, 3, 3, 3, 3, 2, 2, 3,   // 2x
    2, 2, 2, 2, 2, 3, 2, 3, 3, 2,   // 3x
    2, 2, 3, 2, 2, 2, 2, 2, 2, 2,   // 4x
    3, 2, 2, 2, 2, 2, 2, 2, 2, 3,   // 5x
    2, 2, 2, 2, 2, 2, 2, 3, 3, 3,   // 6x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 7x
    3, 2, 2, 2, 2, 3, 2, 3, 3, 2,   // 8x
    2, 2, 2, 2, 2, 2, 3, 3, 2, 3,   // 9x
};

// Matched as prefixes of the national part, so entries of two and three digits can stand side by
// side.
const char* const belgian_prefixes[] = {"455", "456", "460", "465", "466", "467", "468", "800",
                                        "45",  "47",  "48",  "49",  "90"};
const char* const austrian_codes[] = {"316", "512", "463", "732", "662", "660", "699", "664", "676",
                                      "650", "680", "681", "665", "688", "688", "677", "670", "690"};
// Compared with the first two digits only, although the group that plus_27 then forms has three.
const char* const south_african_pairs[] = {"60", "63", "64", "65", "67", "68", "69", "71", "74", "77", "81", "86"};

// The national part: from digit `from` to digit `to` (1-based, inclusive),
// cut to what exists; an empty text beyond the end.
struct national {
    str n;
    int length() const { return n.length(); }
    str d(int from, int to) const { return from > n.length() ? str() : n.substr(from - 1, to - from + 1); }
    str from(int digit) const { return n.substr(digit - 1); }
    str digit(int i) const { return d(i, i); }
};

bool one_of(const str& text, const char* const* list, int count) {
    for (int i = 0; i < count; i++)
        if (text == list[i]) return true;
    return false;
}

// Takes the count from the array itself, so a list can grow without a change at its callers.
template <int N>
bool one_of(const str& text, const char* const (&list)[N]) {
    return one_of(text, list, N);
}

bool digit_in(const str& d, const char* digits) {
    // An empty text, which national::digit gives beyond the end, matches nothing, so callers need
    // no length check first.
    if (d.length() != 1) return false;
    for (const char* p = digits; *p; p++)
        if (d.at(0) == *p) return true;
    return false;
}

std::vector<str> groups(const char* first, std::initializer_list<str> rest) {
    std::vector<str> g{str(first)};
    for (const str& r : rest) g.push_back(r);
    return g;
}

std::vector<str> plus_1(const national& p) {
    if (p.length() >= 7) return groups("+1", {p.d(1, 3), p.d(4, 6), p.d(7, 10)});
    if (p.length() >= 4) return groups("+1", {p.d(1, 3), p.from(4)});
    return groups("+1", {p.n});
}

// The first group, then pairs of the text to its end.
void append_pairs(std::vector<str>& g, const str& text) {
    // An odd count leaves a single digit at the end: "12345" gives 12, 34, 5. An empty text adds
    // nothing.
    for (int i = 0; i < text.length(); i += 2) g.push_back(text.substr(i, 2));
}

std::vector<str> plus_39(const national& p) {
    if (p.digit(1) == "0") {
        // Tries area codes of one, two and three digits after the 0, shortest first. The list is
        // asked without the 0, which is put back for the group: if "6" is listed, "061234567"
        // gives 06 and 1234567.
        for (int last : {2, 3, 4}) {
            str entry = p.d(2, last);
            // d() cuts at the end of the number, so a shorter entry than asked for means the
            // digits ran out; it must not count as a code of this length.
            if (entry.length() == last - 1 && italian_area_code(entry))
                return groups("+39", {str("0") + entry, p.from(last + 1)});
        }
        return groups("+39", {p.n});
    }
    if (p.digit(1) == "3") return groups("+39", {p.d(1, 3), p.from(4)});
    return groups("+39", {p.n});
}

std::vector<str> plus_31(const national& p) {
    // Three digits are tried before two, so the longer area code wins where both are listed.
    if (p.length() >= 3 && dutch_area_code(p.d(1, 3))) return groups("+31", {p.d(1, 3), p.from(4)});
    if (p.length() >= 2 && dutch_area_code(p.d(1, 2))) return groups("+31", {p.d(1, 2), p.from(3)});
    return groups("+31", {p.n});
}

std::vector<str> plus_32(const national& p) {
    int n = p.length();
    if (n >= 6 && p.d(1, 2) == "71") return groups("+32", {p.d(1, 2), p.d(3, 5), p.from(6)});
    if (n >= 6 && (p.d(1, 3) == "800" || p.d(1, 2) == "90")) return groups("+32", {p.d(1, 3), p.d(4, 5), p.from(6)});
    // Has to come before the test for a first digit of 2, 3, 4 or 9 below, which would split off
    // the 4 alone. "470123456" gives 470, 12, 34, 56: the first group has three digits even where
    // the prefix has two.
    if (n >= 8)
        for (const char* prefix : belgian_prefixes)
            if (p.n.starts_with(prefix)) return groups("+32", {p.d(1, 3), p.d(4, 5), p.d(6, 7), p.from(8)});
    if (n <= 6) return groups("+32", {p.n});
    // One-digit area codes: "21234567" gives 2, 123, 45, 67, whereas "50123456" goes on to the
    // last line and gives 50, 12, 34, 56.
    if (digit_in(p.digit(1), "2349")) return groups("+32", {p.d(1, 1), p.d(2, 4), p.d(5, 6), p.from(7)});
    return groups("+32", {p.d(1, 2), p.d(3, 4), p.d(5, 6), p.from(7)});
}

std::vector<str> plus_43(const national& p) {
    if (p.digit(1) == "1") return groups("+43", {str("1"), p.from(2)});
    if (digit_in(p.digit(1), "789")) return groups("+43", {p.d(1, 3), p.from(4)});
    if (one_of(p.d(1, 3), austrian_codes)) return groups("+43", {p.d(1, 3), p.from(4)});
    if (p.length() <= 4) return groups("+43", {p.n});
    // Without a listed code the first four digits are split off: "522312345" gives 5223 and 12345.
    return groups("+43", {p.d(1, 4), p.from(5)});
}

std::vector<str> plus_90(const national& p) {
    // Tested before the length limit below, which would leave a nine-digit number whole:
    // "444123456" gives 444, 12, 3456.
    if (p.length() >= 9 && p.d(1, 3) == "444") return groups("+90", {p.d(1, 3), p.d(4, 5), p.from(6)});
    if (p.length() <= 9) return groups("+90", {p.n});
    return groups("+90", {p.d(1, 3), p.d(4, 6), p.from(7)});
}

// A list's entry at the front: the lengths tried in the given order.
std::vector<str> by_list(const char* first, const national& p, std::initializer_list<int> lengths,
                         bool (*listed)(const str&)) {
    // The caller's order decides which code wins when several fit: number_groups passes the
    // lengths for +49 shortest first and those for +81 longest first. If no length is listed, the
    // national part stays whole.
    for (int length : lengths)
        if (p.length() >= length && listed(p.d(1, length))) return groups(first, {p.d(1, length), p.from(length + 1)});
    return groups(first, {p.n});
}

std::vector<str> plus_358(const national& p) {
    std::vector<str> g{str("+358")};
    // Must precede the test for a leading 4, which would split off 45 instead of 457.
    if (p.d(1, 3) == "457") {
        g.push_back(str("457"));
        append_subscriber_groups(g, p.from(4));
    } else if (p.digit(1) == "4" || p.d(1, 2) == "50") {
        g.push_back(p.d(1, 2));
        append_subscriber_groups(g, p.from(3));
    } else if (p.length() >= 3 && p.digit(1) == "1" && digit_in(p.digit(2), "3456789")) {
        g.push_back(p.d(1, 2));
        // The rest is cut by its own length: "401234567" in the branch above and "101234567"-like
        // numbers outside these branches differ only in whether a prefix is split off first.
        append_subscriber_groups(g, p.from(3));
    } else if (p.length() >= 2 && digit_in(p.digit(1), "235689") && p.d(1, 2) != "20" && p.d(1, 2) != "29" &&
               p.d(1, 2) != "60" && p.d(1, 2) != "80") {
        // One-digit area codes; 20, 29, 60 and 80 are kept out and fall to the last branch, where
        // no prefix is split off. "912345678" gives 9, 1234, 5678.
        g.push_back(p.d(1, 1));
        append_subscriber_groups(g, p.from(2));
    } else {
        append_subscriber_groups(g, p.n);
    }
    return g;
}

std::vector<str> plus_230_507(const char* first, const national& p) {
    if (p.length() <= 3) return groups(first, {p.n});
    if (p.length() <= 7) return groups(first, {p.d(1, 3), p.from(4)});
    // Eight digits or more: "51234567" gives 5, 123, 4567, while the seven digits "2121234" give
    // 212 and 1234 above.
    return groups(first, {p.d(1, 1), p.d(2, 4), p.from(5)});
}

std::vector<str> plus_44(const national& p) {
    // A first digit of 1 or 7 takes four digits and leaves the rest whole; other numbers of seven
    // digits or more are cut 3-3-rest, so "2012345678" gives 201, 234, 5678.
    if (digit_in(p.digit(1), "17") && p.length() >= 5) return groups("+44", {p.d(1, 4), p.from(5)});
    if (p.length() <= 6) return groups("+44", {p.n});
    return groups("+44", {p.d(1, 3), p.d(4, 6), p.from(7)});
}

std::vector<str> plus_61(const national& p) {
    int n = p.length();
    if (p.digit(1) == "4" && n >= 7) return groups("+61", {p.d(1, 3), p.d(4, 6), p.from(7)});
    if (p.digit(1) == "1" && n >= 5) {
        // These two need eight digits to be cut 4-3-rest, as in 1300, 123, 456. Shorter ones, and
        // other numbers starting with 1, are cut in pairs first: "131234" gives 13, 12, 34.
        if ((p.d(1, 4) == "1300" || p.d(1, 4) == "1800") && n >= 8)
            return groups("+61", {p.d(1, 4), p.d(5, 7), p.from(8)});
        return groups("+61", {p.d(1, 2), p.d(3, 4), p.from(5)});
    }
    if (n <= 5) return groups("+61", {p.n});
    return groups("+61", {p.d(1, 1), p.d(2, 5), p.from(6)});
}

std::vector<str> plus_64(const national& p) {
    int n = p.length();
    if (n >= 5 && p.digit(1) == "8") {
        std::vector<str> g = groups("+64", {str("800")});
        append_pairs(g, p.from(4));
        return g;
    }
    if (n >= 6 && p.digit(1) == "2") return groups("+64", {p.d(1, 2), p.d(3, 5), p.from(6)});
    // A leading 2 gets here only with fewer than six digits, as the line above takes the longer
    // ones. Eight digits such as "91234567" give 9, 123, 4567.
    if (n == 8 || p.digit(1) == "2") return groups("+64", {p.d(1, 1), p.d(2, 4), p.from(5)});
    return groups("+64", {p.n});
}

std::vector<str> plus_27(const national& p) {
    if (p.length() <= 8) return groups("+27", {p.n});
    // "601234567" gives 601, 234, 567 because 60 is listed; "211234567" gives 21, 123, 4567.
    if (one_of(p.d(1, 2), south_african_pairs)) return groups("+27", {p.d(1, 3), p.d(4, 6), p.from(7)});
    return groups("+27", {p.d(1, 2), p.d(3, 5), p.from(6)});
}

}  // namespace

int country_code_length(const str& number) {
    if (number.length() < 3 || number.at(0) != '+') return 0;
    // Two digits are enough to tell the length: "+49" reads entry 49, which is 2, and "+420" reads
    // entry 42, which is 3. A result of 0 means that no country code was recognised.
    int index = 10 * (number.at(1) - '0') + (number.at(2) - '0');
    return index < 0 || index > 99 ? 0 : code_lengths[index];
}

void append_subscriber_groups(std::vector<str>& g, const str& subscriber) {
    int n = subscriber.length();
    // Up to four digits stay together, even none, which still adds an empty group. Five to seven
    // are cut after the third, "1234567" into 123 and 4567; longer ones after the fourth.
    if (n <= 4) {
        g.push_back(subscriber);
    } else if (n <= 7) {
        g.push_back(subscriber.left(3));
        g.push_back(subscriber.substr(3));
    } else {
        g.push_back(subscriber.left(4));
        g.push_back(subscriber.substr(4));
    }
}

std::vector<str> number_groups(const str& number) {
    auto national_after = [&](int code_digits) { return national{number.substr(1 + code_digits)}; };
    if (number.starts_with("+1")) return plus_1(national_after(1));
    // The length test keeps a bare "+33" out; it ends in the general case below as the code and an
    // empty rest.
    if (number.starts_with("+33") && number.length() > 3) {
        national p = national_after(2);
        std::vector<str> g = groups("+33", {p.d(1, 1)});
        append_pairs(g, p.from(2));
        return g;
    }
    if (number.starts_with("+39")) return plus_39(national_after(2));
    if (number.starts_with("+31")) return plus_31(national_after(2));
    if (number.starts_with("+32")) return plus_32(national_after(2));
    if (number.starts_with("+43")) return plus_43(national_after(2));
    if (number.starts_with("+90")) return plus_90(national_after(2));
    if (number.starts_with("+49")) return by_list("+49", national_after(2), {2, 3, 4, 5}, german_area_code);
    if (number.starts_with("+81")) return by_list("+81", national_after(2), {5, 4, 3, 2, 1}, japanese_area_code);
    if (number.starts_with("+45")) return groups("+45", {national_after(2).n});
    if (number.starts_with("+358")) return plus_358(national_after(3));
    if (number.starts_with("+354")) {
        national p = national_after(3);
        return p.length() <= 3 ? groups("+354", {p.n}) : groups("+354", {p.d(1, 3), p.from(4)});
    }
    if (number.starts_with("+357")) {
        national p = national_after(3);
        return p.length() <= 2 ? groups("+357", {p.n}) : groups("+357", {p.d(1, 2), p.from(3)});
    }
    if (number.starts_with("+230")) return plus_230_507("+230", national_after(3));
    if (number.starts_with("+507")) return plus_230_507("+507", national_after(3));
    if (number.starts_with("+44")) return plus_44(national_after(2));
    if (number.starts_with("+61")) return plus_61(national_after(2));
    if (number.starts_with("+34")) {
        national p = national_after(2);
        return p.length() <= 6 ? groups("+34", {p.n}) : groups("+34", {p.d(1, 3), p.d(4, 6), p.from(7)});
    }
    if (number.starts_with("+64")) return plus_64(national_after(2));
    if (number.starts_with("+27")) return plus_27(national_after(2));
    int k = country_code_length(number);
    // A number without a recognised country code, such as an internal "100", comes back unchanged
    // as the only group, so callers cannot count on a second one.
    if (k == 0) return {number};
    // k leaves out the "+", hence k + 1: "+420123456789" has k = 3 and gives +420 and 123456789.
    return {number.left(k + 1), number.substr(k + 1)};
}
