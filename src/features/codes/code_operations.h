// Operations that the feature codes and their keypad menus share: marking a
// number in an address book, the caller-ID list, the barge permission and
// setting a wake-up time.
#pragma once
#include "core/registry.h"
#include "storage/column.h"

class starcode_call;
class str;

// Writes the value into the column of the number's address-book entry (made
// when missing). An empty number takes the caller of the account's last call
// if it ended at most 300 s ago; a hunt-group or queue call goes to the shared
// book when the account has "adrbook". The number used goes into view.keyed.
// False when no number can be found.
bool address_book_mark_number(starcode_call& view, int account, const str& number, column entry_column,
                              const str& value);
// Entries "number" or "label:number"; other entries never match.
bool ani_list_contains(int tenant, const str& list, const str& number);
// The account's ani with the number first, the other entries kept in order.
void ani_list_make_first(int tenant, int account, const str& number);
// "barge" toward the target, or "emergency" while the target is in a 911 call.
bool barge_permitted(int tenant, int account, int target);
// Stores the dialled time ("730" -> "7:30"; empty clears) in the setting
// wakeup, sends the wake-up webhooks and tells the tenant's hotel script; the
// formatted time. No hotel PMS connection exists, so none is told.
str wakeup_set_time(int account, const str& digits);

// The wakeup function of the tenant's "pms.js" with the time (empty when
// cleared). Filled by the JavaScript hooks.
extern provider<void(int tenant, int account, const str& time)> pms_script_wakeup;
