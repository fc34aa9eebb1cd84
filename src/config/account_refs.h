// Keeps the settings that name other accounts of a tenant (queue agents, hunt
// stages, attendant keys, forward targets, night-service flags, group flags) in
// line when an account's names change or the account goes. Must run while the
// old names still resolve to the account.
#pragma once
#include "storage/column.h"
#include <vector>

class str;

// Walks every referencing setting of the tenant; names is the account's new
// list, primary first, or empty when the account is being deleted.
void account_references_update(int tenant, int account, const std::vector<str>& names);

// A blank-separated list setting of the holder: references to the account
// through a name it loses are dropped; written only when something went.
void account_list_setting_prune(int tenant, int holder, int account, const std::vector<str>& names,
                                column setting);
// The same on a list cell of the tenant's domains row.
void domain_list_setting_prune(int tenant, int account, const std::vector<str>& names, column setting);
// A group's flag naming the account through a lost name becomes its first name
// (empty when it has none left).
void group_flag_rename(int tenant, int group, int account, const std::vector<str>& names);
// Flag and night lists read in parallel: references to the account become its
// first name ("#n" kept in front of a negated flag); the longer list is cut to
// the shorter one; either list empty, or no names left, changes nothing.
void flag_night_lists_rename(int tenant, int account, const std::vector<str>& names, const str& flags,
                             const str& nights, str& new_flags, str& new_nights);
void account_flag_night_rename(int tenant, int holder, int account, const std::vector<str>& names,
                               column flag_setting, column night_setting);
void domain_flag_night_rename(int tenant, int account, const std::vector<str>& names, column flag_column,
                              column night_column);
