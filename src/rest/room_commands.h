// A tenant's action URLs read and written with their passwords masked and
// kept (/rest/domain/<t>/actionurl_settings), and the commands an outside
// room-management system sends for one room extension
// (/rest/domain/<t>/room/<room>/<command>): check-in, check-out,
// do-not-disturb and wake-up time.
#pragma once

struct event_origin;
class json_value;
struct rest_call;
class rest_reply;
class str;

void rest_domain_actionurl_settings(const rest_call& request, rest_reply& reply);
void rest_domain_room(const rest_call& request, rest_reply& reply);
// Applies the body's "parameters" (guest name, e-mail, dial plan, credit) to
// the room's account; a failing one appends its error object to errors.
void room_apply_parameters(int account, const event_origin& origin, const json_value& body, str& errors);
