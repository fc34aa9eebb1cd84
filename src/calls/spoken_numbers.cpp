#include "calls/spoken_numbers.h"
#include "core/format.h"
#include "core/str.h"
#include "util/encoding.h"

namespace {

bool is_dial_char(int c) { return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-' || c == '.'; }

void add_item(str& list, const str& item) {
    if (item.empty()) return;
    if (!list.empty()) list.append_char(' ');
    list += item;
}

}  // namespace

bool is_number_text(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char(text.at(i))) return false;
    return true;
}

str digit_prompts_in_language(const str& text, const str& language) {
    str folder = language.empty() ? str("$a") : str("audio_") + language;
    str lower = text.to_lower();
    str out;
    for (int i = 0; i < lower.length(); i++) {
        int c = lower.at(i);
        const char* name = nullptr;
        char one[2] = {char(c), 0};
        if (c == '*') name = "star";
        else if (c == '#') name = "pound";
        else if (c == '+') name = "plus";
        else if (c == '-') name = "minus";
        else if (c == '.') name = "dot";
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) name = one;
        if (name) add_item(out, folder + "/bi_" + name + ".wav");
    }
    return out;
}

str digit_prompts(const str& text) { return digit_prompts_in_language(text, str()); }

str integer_prompts(int n, const str& language) {
    if (n < 0) {
        str rest = integer_prompts(-n, language);
        return rest.empty() ? rest : str("$a/bi_minus.wav ") + rest;
    }
    if (n <= 23) return format_text("$a/bi_%d.wav", {format_arg_int(n)});
    if (n <= 99)
        return format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(str(n), 32768))});
    str out;
    if (n <= 999) {
        int h = n / 100;
        out = h == 1 ? str("$a/bi_100.wav") : format_text("$a/bi_%d.wav $a/bi_100.wav", {format_arg_int(h)});
        if (n % 100) add_item(out, integer_prompts(n % 100, language));
        return out;
    }
    if (n >= 2000 && n <= 2098) {
        out = str("$a/bi_2000.wav");
        if (n > 2000) add_item(out, integer_prompts(n - 2000, language));
        return out;
    }
    if (n <= 999999) {
        out = integer_prompts(n / 1000, language) + " $a/bi_1000.wav";
        if (n % 1000) add_item(out, integer_prompts(n % 1000, language));
        return out;
    }
    return str();
}

str announce_amount(const str& amount, const str& language) {
    str whole = amount.field(0, '.'), fraction = amount.field(1, '.');
    str out = integer_prompts(whole.to_int(), language);
    if (fraction.empty()) return out;
    add_item(out, str("$a/bi_dot.wav"));
    add_item(out, integer_prompts(fraction.to_int(), language));
    return out;
}
