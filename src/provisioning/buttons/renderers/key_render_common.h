// What the key renderers share: the device's layout for the account, the
// targets built from tenant feature codes, the paging-group lookup, raw
// vendor items, the joining of entries and the cleaning of line fields.
#pragma once
#include "provisioning/buttons/button_records.h"
#include "storage/column.h"
#include <utility>
#include <vector>

struct key_frame {
    int tenant = 0;
    button_layout layout;
};
// The account's tenant and the layout of the phone with that MAC.
key_frame key_frame_for(int account, const str& mac);

// The tenant's feature-code column ("code_pickup", ...), empty when not set.
str tenant_code(int tenant, column field);
// intercom, vm, login and outbound: the code followed by the parameter;
// group: code_pickup alone; any other type: the parameter.
str feature_code_target(int tenant, const button_entry& e);
// attendant, hunt, queue, extension, conference, flag, park, ivrnode, coline.
bool is_account_type(const str& type);

struct paging_target {
    int account = 0;         // 0: the parameter names no (enabled) account
    bool multicast = false;
    str ip;                  // the group's address:port when multicast
};
paging_target paging_lookup(int tenant, const str& parameter);

// Items "name=value" split at ";", the name before the first "="; items
// without a name are skipped.
std::vector<std::pair<str, str>> raw_vendor_items(const str& parameter);
// The last value of a name among the items, empty when none.
str raw_item(const std::vector<std::pair<str, str>>& items, const char* name);

// The entries joined by single line feeds, none after the last.
str join_entries(const std::vector<str>& entries);
// Without CR, LF and NUL: a field of a line-based file cannot add a line.
str line_field(const str& text);
// The decimal value, 0 when the text is no number.
int number_of(const str& text);
