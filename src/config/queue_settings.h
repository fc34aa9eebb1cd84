// Settings of call queues read and written by named column, with the tenant's and
// the system's value beneath a queue's own; and the action-URL settings whose
// JSON carries a password that is masked when shown and kept when not retyped.
#pragma once
#include "core/str.h"
#include "storage/column.h"

// The queue's acds cell when acds declares the column, else its users cell;
// empty for an account that is not a queue. Columns come from acds:: or
// users:: (config/columns/acds.h, users.h).
str acd_setting(int account, column setting);
// acd_setting, else the tenant's domains cell (a domains:: column), else the
// system setting.
str acd_setting_with_fallback(int tenant, int account, column setting, column tenant_column, int system_setting);
// Writes a queue's setting into its acds row (when that row exists) or, for a
// users column, through account_users_column_set. Other accounts: nothing.
void acd_set_setting(int account, column setting, const str& value);

// The acds columns that come in numbered sets: the five escalation slots
// (pool1..pool5, cond1.., parm1.., color1..) and the ten prompt and key slots
// (wavfile0..wavfile9, flag0.., act0.., key0..). A number outside its set
// gives a column that no table declares, which reads empty and writes nothing.
enum class acd_slot_column { pool, cond, parm, color, wavfile, flag, act, key };
column acd_slot_setting(acd_slot_column kind, int n);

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
