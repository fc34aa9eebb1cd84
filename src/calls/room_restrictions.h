// Hotel rooms: which accounts, feature codes, rooms and outside numbers a room
// may call by the tenant's policy; and the test that recognises feature codes
// and emergency numbers.
#pragma once

class str;

// True when the call must not be placed (the reason logged).
bool room_call_restricted(int tenant, int room, const str& number);
// A feature code or an emergency number; for the latter index receives its
// position in the tenant's e911 list.
bool number_is_special(int tenant, const str& number, int& index);
bool emergency_number_index(int tenant, const str& number, int& index);
// The account matches an item of the blank-separated list ("*", a prefix
// ending in "*", or one of its names or numbers).
bool account_in_number_list(int tenant, int account, const str& list);
// The text without as many leading bytes as the prefix has (not compared);
// empty when the text is not longer.
str strip_prefix_length(const str& text, const str& prefix);
// The room-to-room rule of the caller's room2room (account, tenant, system).
bool room_to_room_allowed(int tenant, int from_room, int to_room);
