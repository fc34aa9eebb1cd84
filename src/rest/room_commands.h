// A tenant's action URLs read and written with their passwords masked and
// kept (/rest/domain/<t>/actionurl_settings), and the commands an outside
// room-management system sends for one room extension
// (/rest/domain/<t>/room/<room>/<command>): check-in, check-out,
// do-not-disturb and wake-up time.
#pragma once

class http_request;
class json_value;
class str;
struct event_origin;

void rest_domain_actionurl_settings(http_request& connection, int tenant, const str& method, const str& body);
void rest_domain_room(http_request& connection, int tenant, const str& method, const str& body, const str& room,
                      const str& command);
// Applies the body's "parameters" (guest name, e-mail, dial plan, credit) to
// the room's account; a failing one appends its error object to errors.
void room_apply_parameters(int account, const event_origin& origin, const json_value& body, str& errors);
