// Numbers, phone numbers and keys as prompt lists: recorded files under "$a"
// (or an explicit "audio_<language>" folder), pauses and spoken-text items,
// joined by blanks for the prompt player. Pure functions of their arguments.
#pragma once

class str;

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
