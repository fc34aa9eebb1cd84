/*
 * Builds the blank-separated item lists for numbers, phone numbers, times and dates.
 * integer_prompts is the common base: amounts, times, years and two-digit phone groups go through
 * it, and it calls itself for the parts of a larger number. Phone numbers are first brought into
 * display form, then cut into groups at whatever is not a digit, and each group is spoken by its
 * length and first character. Dates are compared as formatted text in the listener's zone, so
 * "today" means the calendar day there. Since a blank separates items, no single item may contain
 * one.
 */
#include "calls/spoken_prompts.h"
#include "calls/call_legs.h"
#include "config/account_numbers.h"
#include "core/format.h"
#include "core/str.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "util/encoding.h"
#include "util/date_format.h"
#include "util/text.h"
#include <vector>

namespace {

void append_item(str& list, const str& item) {
    if (item.empty()) return;
    if (!list.empty()) list += ' ';
    list += item;
}

str folder_of(const str& language) { return language.empty() ? str("$a") : str("audio_") + language; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

const char* const month_names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// Built once: every spoken date names one of them.
const str& month_file(int month) {
    // The static vector is filled on the first call and not changed afterwards, so callers may
    // keep the reference that is returned.
    static const std::vector<str> files = [] {
        std::vector<str> v;
        for (const char* m : month_names) v.push_back(format_text("$a/bi_%s.wav", {format_arg_cstr(m)}));
        return v;
    }();
    // A month outside 1 to 12 falls back to the first file, January, instead of reading past the
    // table.
    return files[month >= 1 && month <= 12 ? month - 1 : 0];
}

// The "th" is part of the file name for each day: day 1 is "$a/bi_1th.wav", day 22
// "$a/bi_22th.wav".
str ordinal_day_file(int day) { return format_text("$a/bi_%dth.wav", {format_arg_int(day)}); }

// The piece of a group's digits from start, spelled under "$a".
str spelled_chunk(const str& group, int start, int length) { return text_spelling_prompts(group.substr(start, length)); }

void append_chunks(str& items, const str& group) {
    int n = group.length();
    // Fours are tried first, so 12 digits become 4 4 4 and not 3 3 3 3, and 16 digits become 4 4 4
    // 4 although 16 also leaves 1 when divided by 3.
    if (n % 4 == 0) {
        for (int i = 0; i < n; i += 4) append_item(items, spelled_chunk(group, i, 4));
        return;
    }
    if (n % 3 == 1) {
        // The last four digits stay together: 1234567 is 123 4567.
        int i = 0;
        for (; i + 4 < n; i += 3) append_item(items, spelled_chunk(group, i, 3));
        // Takes whatever is left: four digits for lengths such as 7, 10 or 13, but a single digit
        // for a group of length 1, where the loop above does not run.
        append_item(items, spelled_chunk(group, i, n - i));
        return;
    }
    // Threes from the left, with the remainder last: 6 digits are 3 3, 5 digits 3 2 and 11 digits
    // 3 3 3 2.
    for (int i = 0; i < n; i += 3) append_item(items, spelled_chunk(group, i, 3));
}

}  // namespace

str text_spelling_prompts_in(const str& text, const str& language) {
    str folder = folder_of(language);
    str lower = text.to_lower();
    str out;
    for (int i = 0; i < lower.length(); i++) {
        int c = lower.at(i);
        const char* name = nullptr;
        switch (c) {
        case '*': name = "/bi_star.wav"; break;
        case '#': name = "/bi_pound.wav"; break;
        case '+': name = "/bi_plus.wav"; break;
        case '-': name = "/bi_minus.wav"; break;
        case '.': name = "/bi_dot.wav"; break;
        default: break;
        }
        // Letters have no item here, unlike in digit_prompts_in_language: "a1#" gives only the
        // files for 1 and pound.
        if (name) append_item(out, folder + name);
        else if (is_digit(c)) append_item(out, folder + "/bi_" + str(char(c)) + ".wav");
    }
    return out;
}

str text_spelling_prompts(const str& text) { return text_spelling_prompts_in(text, str()); }

str number_group_prompts(const str& language, const str& display_number) {
    std::vector<str> groups;
    str current;
    for (int i = 0; i < display_number.length(); i++) {
        int c = display_number.at(i);
        // A "+" counts only as the very first character; anywhere else it ends the group like a
        // blank or a bracket does. "+49 30 1234567" gives the groups "+49", "30" and "1234567".
        if (is_digit(c) || (c == '+' && i == 0)) {
            current += char(c);
        } else if (!current.empty()) {
            groups.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(current);
    std::vector<str> items;
    for (const str& group : groups) {
        str spoken;
        // A leading "+" or "0" must be heard, and an integer would lose it, so such a group is
        // spelled: "030" is 0, 3, 0. Groups are stored only when not empty, which makes at(0)
        // valid.
        if (group.at(0) == '+' || group.at(0) == '0') spoken = text_spelling_prompts_in(group, language);
        else if (group.length() == 2) spoken = integer_prompts(group.to_int(), language);
        else append_chunks(spoken, group);
        // One group can yield several items; they are taken apart again so that the pause below
        // goes between single items, not only between groups.
        for (const str& item : str_split(spoken, ' ', -1))
            if (!item.empty()) items.push_back(item);
    }
    str out;
    for (const str& item : items) {
        if (!out.empty()) out += " space5 ";
        out += item;
    }
    return out;
}

str phone_number_prompts(int call_object, int tenant, const str& number) {
    str language = cobj_audio_language(call_object);
    str global = phone_number_forms::domain_global_number(tenant, number);
    return number_group_prompts(language, domain_display_number(tenant, global));
}

str integer_prompts(int n, const str& language) {
    if (n < 0) {
        // The smallest int has no positive counterpart; nothing names it.
        if (n == int(0x80000000u)) return str();
        return str("$a/bi_minus.wav ") + integer_prompts(-n, language);
    }
    if (n <= 23) return format_text("$a/bi_%d.wav", {format_arg_int(n)});
    // These have no recorded file: the item carries the language and the number's digits in base64
    // as text to be spoken.
    if (n <= 99)
        return format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(str(n), 32768))});
    if (n <= 999) {
        int h = n / 100;
        // 100 is the hundred file alone, without a "one" before it; 345 is 3, 100 and then the
        // prompts for 45.
        str out = h == 1 ? str("$a/bi_100.wav") : format_text("$a/bi_%d.wav $a/bi_100.wav", {format_arg_int(h)});
        if (n - 100 * h > 0) out += str(" ") + integer_prompts(n - 100 * h, language);
        return out;
    }
    // Has to come before the thousands below, which would speak 2005 as 2, 1000, 5 instead of the
    // 2000 file and 5.
    if (n >= 2000 && n <= 2098) {
        str out("$a/bi_2000.wav");
        if (n - 2000 > 0) out += str(" ") + integer_prompts(n - 2000, language);
        return out;
    }
    if (n <= 999999) {
        // The quotient is at most 999, so this call cannot come back to the thousands branch.
        // 345678 is the prompts for 345, the 1000 file and the prompts for 678.
        str out = integer_prompts(n / 1000, language) + " $a/bi_1000.wav";
        int rest = n - 1000 * (n / 1000);
        // A zero rest is left out, otherwise 5000 would end in a spoken "0".
        if (rest > 0) out += str(" ") + integer_prompts(rest, language);
        return out;
    }
    return str();
}

str press_key_prompt(const str& key, const str& language) {
    str name = key == "#" ? str("pound") : key == "*" ? str("star") : key;
    if (language.empty()) return format_text("$a/bi_press_%s.wav", {format_arg_str(name)});
    return format_text("audio_%s/bi_press_%s.wav", {format_arg_str(language), format_arg_str(name)});
}

bool is_dial_char(int c) { return is_digit(c) || c == '#' || c == '*' || c == '+' || c == '-' || c == '.'; }

str announce_prompt_by_index(int n) {
    if (n < 0 || n > 9) return str();
    return format_text("$a/bi_press_%d.wav", {format_arg_int(n)});
}

str decimal_prompts(const str& text, const str& language) {
    str whole = text.field(0, '.'), fraction = text.field(1, '.');
    // "4" and "4." are spoken as the integer alone; "4.0" has a fraction and is spoken as 4, dot,
    // 0.
    if (fraction.empty()) return integer_prompts(whole.to_int(), language);
    return format_text("%s %s %s", {format_arg_str(integer_prompts(whole.to_int(), language)),
                                    format_arg_cstr("$a/bi_dot.wav"),
                                    format_arg_str(integer_prompts(fraction.to_int(), language))});
}

str time_of_day_prompts(const str& text, const str& language) {
    int colon = text.find(':');
    int hours = (colon < 0 ? text : text.substr(0, colon)).to_int();
    int minutes = colon < 0 ? 0 : text.substr(colon + 1).to_int();
    // An empty language also takes the 24-hour form: "14:05" is 14, o'clock, 5, and "14:00" stops
    // after o'clock.
    if (!(language == "en" || language == "au" || language == "uk")) {
        str out = integer_prompts(hours, language) + " $a/bi_oclock.wav";
        if (minutes > 0) out += str(" ") + integer_prompts(minutes, language);
        return out;
    }
    // Midnight and noon both show 12: hour 0 becomes 12, 12 stays and 13 becomes 1. The am or pm
    // below is chosen from the unconverted hours, so "00:10" is am and "12:10" pm.
    int shown = hours == 0 ? 12 : hours > 12 ? hours - 12 : hours;
    str out = integer_prompts(shown, language) + " ";
    if (minutes != 0) {
        // Minutes 1 to 9 get a spoken zero: "14:05" is 2, 0, 5, pm.
        if (minutes <= 9) out += integer_prompts(0, language) + " ";
        out += integer_prompts(minutes, language);
    } else {
        out += "$a/bi_oclock.wav";
    }
    out += hours > 11 ? " $a/bi_pm.wav" : " $a/bi_am.wav";
    return out;
}

str clock_time_prompts(const str& formatted, const str& language) {
    // The formatted text holds year, month, day and time of day in its first four blank-separated
    // fields; the time is the one at index 3.
    return time_of_day_prompts(formatted.field(3, ' '), language);
}

str date_time_prompts(int64_t time, int64_t now, const str& language, const str& zone) {
    // Both times are formatted by the same function in the same zone, so comparing the fields as
    // text compares calendar dates.
    str t = format_time_numeric_weekday(time, zone), n = format_time_numeric_weekday(now, zone);
    str year = t.field(0, ' '), month = t.field(1, ' '), day = t.field(2, ' ');
    str clock = clock_time_prompts(t, language);
    const str& month_name = month_file(month.to_int());
    if (year != n.field(0, ' ')) {
        return format_text("%s %s %s space10 %s",
                           {format_arg_str(month_name), format_arg_str(ordinal_day_file(day.to_int())),
                            format_arg_str(integer_prompts(year.to_int(), language)), format_arg_str(clock)});
    }
    if (month != n.field(1, ' ') || day != n.field(2, ' ')) {
        // A day has 86400 seconds. All three fields are compared with the day before now, so a
        // message of 2 March heard on 3 March is "yesterday"; an older or later date in the same
        // year is named by month and day.
        str y = format_time_numeric_weekday(now - 86400, zone);
        if (y.field(0, ' ') == year && y.field(1, ' ') == month && y.field(2, ' ') == day)
            return str("$a/bi_yesterday.wav ") + clock;
        return format_text("%s %s space10 %s", {format_arg_str(month_name),
                                                format_arg_str(ordinal_day_file(day.to_int())), format_arg_str(clock)});
    }
    return str("$a/bi_today.wav ") + clock;
}
