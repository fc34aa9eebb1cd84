/*
 * Spells a text by turning its characters into file names joined by single blanks, and speaks an
 * amount by passing the parts on either side of its "." to integer_prompts.
 */
#include "calls/spoken_numbers.h"
#include "calls/spoken_prompts.h"
#include "core/str.h"

namespace {

void add_item(str& list, const str& item) {
    // An empty item would leave two blanks in a row in the list.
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
        // A digit or letter is its own file name; name points into this buffer, so the buffer has
        // to live until the item is added below.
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

str announce_amount(const str& amount, const str& language) {
    str whole = amount.field(0, '.'), fraction = amount.field(1, '.');
    str out = integer_prompts(whole.to_int(), language);
    // "12" and "12." stop here, while "12.5" goes on to "$a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav".
    if (fraction.empty()) return out;
    add_item(out, str("$a/bi_dot.wav"));
    add_item(out, integer_prompts(fraction.to_int(), language));
    return out;
}
