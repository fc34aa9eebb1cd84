// Numbers, phone numbers and keys as prompt lists: recorded files under "$a"
// (or an explicit "audio_<language>" folder), pauses and spoken-text items,
// joined by blanks for the prompt player. Pure functions of their arguments.
#pragma once
#include <cstdint>

class str;

// "0" to "9", "#", "*", "+", "-" and ".".
bool is_dial_char(int c);

// Each dial character of the text ("0"-"9", "*", "#", "+", "-", ".") as its
// file, in order; other characters are skipped. The folder is "$a", or
// "audio_" and the language when one is given.
str text_spelling_prompts(const str& text);
str text_spelling_prompts_in(const str& text, const str& language);
// A number spoken in digit groups, with "space5" between the items.
str number_group_prompts(const str& language, const str& display_number);
// The number in the tenant's display form, in the call's audio language.
str phone_number_prompts(int call_object, int tenant, const str& number);
// An integer: files for 0 to 23 and the hundreds and thousands, spoken text
// for 24 to 99; empty above 999999.
str integer_prompts(int n, const str& language);
// "press" and the key's name ("#" is "pound", "*" is "star"), under "$a" or
// the language's folder.
str press_key_prompt(const str& key, const str& language);
// "$a/bi_press_0.wav" to "$a/bi_press_9.wav" for 0 to 9; empty otherwise.
str announce_prompt_by_index(int n);
// A number with an optional fraction after ".", whose leading zeros are not
// spoken.
str decimal_prompts(const str& text, const str& language);
// "hours:minutes" as a time of day: the 12-hour form for "en", "au" and "uk",
// else the 24-hour form.
str time_of_day_prompts(const str& text, const str& language);
// The time of day of a text in the form of format_time_numeric_weekday.
str clock_time_prompts(const str& formatted, const str& language);
// When a message arrived, said against now in the zone: today, yesterday, a
// date this year or a date with its year, then the time of day.
str date_time_prompts(int64_t time, int64_t now, const str& language, const str& zone);
