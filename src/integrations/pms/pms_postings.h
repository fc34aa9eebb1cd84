// What the system reports to the hotel's PMS on its own: call charges, room
// states from the maid code, do-not-disturb changes, wake-up requests and
// their results, as FIAS records or UHLL messages by the link's type.
#pragma once
#include "core/str.h"
#include <cstdint>

struct pms_connection;
struct local_time_fields;

void pms_post_call_charge(pms_connection& link, const str& number, const str& charge, const str& room,
                          const local_time_fields& start, int duration);
void pms_post_room_status(pms_connection& link, const str& room, const str& code);
void pms_post_dnd(pms_connection& link, const str& room, const str& state);
// The time is "HH:MM", empty to clear; wake-up postings are FIAS only.
void pms_post_wakeup_request(pms_connection& link, const str& room, const str& time);
void pms_post_wakeup_result(pms_connection& link, const str& room, const str& status);
// The request sent for "HH:MM" at the given moment: minutes until the time of
// day next comes, the seconds kept.
int64_t pms_wakeup_moment(int64_t now_seconds, const local_time_fields& now_local, int hour, int minute);

// Registers the posting hooks of the call handling and the star codes.
void pms_postings_start();
