// The translations read and edited over REST (single texts, the item list of
// the page last rendered in edit mode), the help links of topics, and the
// language lists of the localization resource.
#pragma once
#include <vector>

struct rest_call;
class rest_reply;
class str;

// /rest/system/dict[/<lang>[/<file>]/<item>] (see rest_dict_words).
void rest_system_dict(const rest_call& request, rest_reply& reply);
// /rest/system/help/<lang>/<topic>,<topic>...: no sign-in needed.
void rest_system_help(const rest_call& request, rest_reply& reply);
// The dictionary key of an item of the file: time-zone items of
// "timezones.xml" (and, when editing, "timezones") read as upper case, with
// "gmt?" becoming "GMT+".
str dict_item_key(const str& file, const str& item, bool editing);
// The words of the text (split at blanks) as a JSON array of strings.
str language_code_list_json(const str& text);
// The same words as one-member objects {word: its translation in the language}.
str language_name_list_json(const str& text, const str& language);
