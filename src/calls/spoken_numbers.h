// Prompt lists that spell texts character by character (letters too, as the
// attendant spells names) and speak amounts, from the recorded files of the
// prompt folders.
#pragma once

class str;

// Not empty, and every byte a digit or one of "#", "*", "+", "-", ".".
bool is_number_text(const str& text);
// One item per dial character or letter of the lower-cased text, from the
// "$a" folder (or "audio_<language>"); other characters are skipped, so that
// no item names anything but a spelled character.
str digit_prompts(const str& text);
str digit_prompts_in_language(const str& text, const str& language);
// An amount "integer.fraction": the integer (integer_prompts of
// calls/spoken_prompts.h), "point", the fraction as an integer (its leading
// zeros unspoken).
str announce_amount(const str& amount, const str& language);
