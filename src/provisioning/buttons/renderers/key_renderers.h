// The key renderers: each writes a device's programmable keys in the
// configuration syntax of one phone family, for the key placeholder of that
// family in a provisioning template.
#pragma once
#include "core/str.h"
#include <vector>

// What the template expansion hands a renderer besides the account and MAC.
struct key_render_input {
    int account = 0;
    str mac;
    str model;         // the template variable model, upper-cased
    str base_url;      // "http(s)://" and the template variable http_host
    int account_index = 1;   // the account's position on a multi-cell base
    str argument;      // the placeholder's first argument, empty when none
    std::vector<int> accounts;   // the device's accounts, the provisioned one first
};

// The renderer of a key placeholder (lower case); nullptr for any other name.
using key_renderer = str (*)(const key_render_input& input);
key_renderer key_placeholder_renderer(const str& name);
// The names of the table, for the expansion's list of known placeholders.
const char* const* key_placeholder_names(int& count);

str shandong_buttons(int account, const str& mac);
str vtech_buttons2(int account, const str& mac);
str vtech_buttons3(int account, const str& mac);
str behnke_buttons(int account, const str& mac);
str aei_buttons(int account, const str& mac);
str yealink_buttons(int account, const str& mac, const str& model);
str ale_buttons(int account, const str& mac, const str& model);
str htek_buttons(int account, const str& mac);
str avaya_buttons(int account, const str& mac, const str& model);
str aastra_buttons(int account, const str& mac);
str vtech_buttons(int account, const str& mac);
str auerswald_buttons(int account, const str& mac);
str unify_buttons(int account, const str& mac);
str treq_buttons(int account, const str& mac, const str& base_url);
str treq_w9_buttons(int account, const str& mac, int account_index);
str treq_vz_buttons(int account, const str& mac);
str spa_buttons(int account, const str& mac);
str maxwell_buttons(int account, const str& mac);
str fanvil1_buttons(int account, const str& mac, const str& argument);
str fanvil2_buttons(int account, const str& mac, const str& argument, const str& base_url);
str grandstream_buttons(int account, const str& mac);
str grandstream2_buttons(int account, const str& mac);
str grandstream_hp_buttons(int account, const str& mac);
str panasonic_buttons(int account, const str& mac, const str& argument);
str poly_edge_buttons(const std::vector<int>& accounts, const str& mac);
// The line-th account of the list counting from 1 (the first for a line below
// 2, the last when the list is shorter); 0 for an empty list.
int account_for_line(int line, const std::vector<int>& accounts);
str polycom_buttons(int account, const str& mac);
str polycom_adrbook(int account, const str& mac);
// The keys of type private of the device.
int count_lines(int account, const str& mac);
