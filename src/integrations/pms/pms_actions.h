// What a hotel event does to the extension of a guest room: check-in,
// check-out, room change, credit and access level. Called by both PMS dialects
// and by the script natives.
#pragma once
#include "core/str.h"
#include <utility>

// Last word the last name, the words before it (one blank apart) the first.
std::pair<str, str> pms_split_name(const str& name);
void pms_check_in(int tenant, const str& name, const str& extension);
void pms_check_out(int tenant, const str& extension, const str& room);
void pms_set_credit(int tenant, const str& extension, const str& credit);
void pms_set_access_level(int tenant, const str& extension, const str& level);

enum class pms_move_kind { uhll, fias };
// Carries the guest with voicemail (FIAS also do-not-disturb and wake-up) from
// the old room to the new one; an empty level keeps the old room's.
void pms_room_change(int tenant, const str& old_room, const str& new_room, const str& name, const str& level,
                     pms_move_kind kind);

// Control bytes of a name from the PMS would reach SIP display names.
str pms_clean_name(const str& name);
