// The programmable keys of phones, DECT handsets and button templates: the key
// record, the stores of the parsed key lists, the JSON texts they are stored
// and exchanged in, and the legacy button lists still read for conversion.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

// One key: position, type word, argument, second argument, shown text, line
// and mode, every field possibly empty.
struct button_entry {
    str number, type, parameter, pickup, label, identity, mode;
};
using button_layout = std::vector<button_entry>;

// Row id of macs, ipeis or btmpl -> the row's parsed key list.
std::map<int, button_layout>& mac_button_profiles();
std::map<int, button_layout>& ipei_button_profiles();
std::map<int, button_layout>& button_template_map();

// How a key list text is read: a phone's own profile gives a missing type
// "local" and a missing mode "1"; the loaders keep the first of several keys
// with the same number.
enum class key_list_form { plain, plain_unique, phone_profile };
// Appends the keys of the text's array "buttons"; nothing for a text that is
// not such an object.
void button_layout_parse(const str& text, key_list_form form, button_layout& out);
// "[...]" with one object of the seven members per key, no blanks.
str button_layout_json(const button_layout& layout);

// The loaders of the stores: an empty text removes the row's list, a text over
// 1 MiB is refused (logged) and removes it too, anything else replaces it.
// The first two stand behind the providers buttons_load_mac_profile and
// buttons_load_ipei_profile.
constexpr int button_list_most_bytes = 1048576;
void mac_buttons_profile_load(int row, const str& buttons);
void ipei_buttons_profile_load(int row, const str& buttons);
void buttons_template_profile(int row, const str& buttons);

// The legacy lists, read from the row directories "buttons" and "button_lists"
// on the first call only.
void buttons_load_legacy();
// Legacy list id -> its keys; account id -> its list id; tenant id -> list
// name -> list id.
std::map<int, button_layout>& old_profiles();
std::map<int, int>& old_assignments();
std::map<int, std::map<str, int>>& old_defaults();
// Empties the legacy maps and lets the next call read the directories (tests).
void buttons_legacy_reset();
