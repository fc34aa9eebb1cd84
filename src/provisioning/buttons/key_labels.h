// The label every key renderer writes beside a key: the key's own label, else
// one derived from its type and parameter (the watched account's names by the
// tenant's label format, a translated word, an address-book name).
#pragma once
#include "provisioning/buttons/button_records.h"

// The text itself when it names no account of the tenant.
str blf_key_label(int tenant, const str& text, const str& default_format);
// The default text when the account does not exist.
str line_key_label(int tenant, int account, const str& default_text, const str& default_format);
// The label of the key on a phone of the account.
str button_label(int account, int tenant, const button_entry& entry);
// The translated word of a dictionary section in the account's web language.
str key_label_word(int account, const char* section, const char* item);
