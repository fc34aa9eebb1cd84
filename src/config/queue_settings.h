// Settings of call queues read and written by column name, with the tenant's and
// the system's value beneath a queue's own; and the action-URL settings whose
// JSON carries a password that is masked when shown and kept when not retyped.
#pragma once
#include "core/str.h"

// The queue's acds cell when acds declares the column, else its users cell;
// empty for an account that is not a queue.
str acd_setting(int account, const str& column);
// acd_setting, else the tenant's domains cell, else the system setting.
str acd_setting_with_fallback(int tenant, int account, const str& column, const str& tenant_column, int setting);
// Writes a queue's setting into its acds row (when that row exists) or, for a
// users column, through account_users_column_set. Other accounts: nothing.
void acd_set_setting(int account, const str& column, const str& value);

// The eleven users columns that hold an action URL with a password.
bool users_column_is_action_url(const str& column);
// Writes and saves a users cell of any account type; an action-URL column
// stores the merge of the stored value and the new one.
void account_users_column_set(int account, const str& column, const str& value);

// What to store when an action URL is written: the new value, with the stored
// "pass" carried over when the new value gives none (or gives back the mask) and
// the request still goes to the same host. A password is never handed to a host
// that the administrator did not type it for, and the mask is never stored.
str acturl_settings_merge(const str& stored, const str& value);
// The value to show: a string "pass" member replaced by the mask.
str json_mask_password(const str& value);
// "********"
extern const str password_mask;
