// The live emergency calls of a user's tenant (/rest/user/<u>/emergency) for
// users whose groups grant "emergency": each call as one report with the
// calling user, caller and callee, times, live legs and location.
#pragma once

class http_request;
class str;

void rest_user_emergency(http_request& connection, int account, const str& method, const str& body,
                         const str& query);
// The report of one call object (a JSON object).
str emergency_call_json(int call_object);
