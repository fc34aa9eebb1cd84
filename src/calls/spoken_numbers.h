// Prompt lists that speak texts character by character, integers and amounts:
// recorded files of the prompt folders, and a synthesized-speech item where no
// file exists.
#pragma once

class str;

// Not empty, and every byte a digit or one of "#", "*", "+", "-", ".".
bool is_number_text(const str& text);
// One item per dial character of the lower-cased text, from the "$a" folder
// (or "audio_<language>"); other characters are skipped, so that no item names
// anything but a spelled character.
str digit_prompts(const str& text);
str digit_prompts_in_language(const str& text, const str& language);
// An integer: files for 0 to 23, hundreds and thousands, a synthesized item
// for 24 to 99; empty above 999999.
str integer_prompts(int n, const str& language);
// An amount "integer.fraction": the integer, "point", the fraction as an
// integer (its leading zeros unspoken).
str announce_amount(const str& amount, const str& language);
