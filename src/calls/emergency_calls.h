// Emergency calls: the number really dialled for an extension's emergency
// number, the notices (e-mails, action URLs, the hotel-system script, paging
// announcements, browser clients), the call marked as an emergency call and
// the caller made reachable for a call back. The notices are only queued: none
// of them can delay or stop the dialling.
#pragma once
#include "core/registry.h"
#include <map>

class str;

// Chooses the destination for the emergency number at the position of the
// tenant's list (the number in and out) and sends the notices.
void cobj_emergency_call(int call_object, int leg, int tenant, int account, int position, str& number);
// The destination alone: the extension's edest at the position, the tenant's
// at the position, the first of each, else the number as dialled.
str emergency_destination(int tenant, int account, int position, const str& number);
// The variables of the notices (e-mail template, action URLs, script).
std::map<str, str> emergency_variables(int call_object, int tenant, int account, const str& number, int64_t now,
                                       int location);

// ---- what the areas above take over ----
// The emergency event of the hotel-system script (set by the script area).
// Filled by the JavaScript hooks.
extern provider<void(int tenant, int account, const std::map<str, str>& variables)> script_pms_emergency;
// How a message is queued on a paging group: an urgent one plays without the
// begin and end prompts; one made for a user (web, REST) needs that user's
// "page" permission toward the group, the system's own requests do not.
enum class page_urgency { normal, urgent };
enum class page_requester { system, user };
// Queues the file on the paging group named by the target in the tenant.
extern provider<void(int requester, int tenant, const str& target, const str& file, page_urgency urgency,
                     page_requester kind)>
    hoot_play_request;
