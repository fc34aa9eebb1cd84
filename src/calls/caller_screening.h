// The calling party of an incoming call: its address as a called extension
// shows it, the SPAM decision from the call's score, and the score that a
// trunk's STIR/SHAKEN mapping gives the caller's verification status.
#pragma once
#include "core/str.h"

class name_addr;

// For an extension: the number in the tenant's local form and the name from
// the called user's address books; any other account gets the address as it is.
name_addr caller_with_address_book_name(int tenant, int account, const name_addr& caller);
// Account 0: the call reaches no account (the user settings are skipped).
bool call_is_spam(int call_object, int account, int tenant);
// With the trunk's stir setting: the score from its "default" and from the
// "mapping" of the first verstat parameter (a black, white or address-book
// score stays), and the user part cut to the number alone. Without it the
// user part stays. Returns the user part to keep.
str caller_stir_shaken(int trunk, const str& user_part, str& score);
