// An extension's availability slots per day, group and activity, the days up
// to today (/rest/user/{account}/availability).
#pragma once

class http_request;
class str;

void rest_user_availability(http_request& connection, int account, const str& method, const str& query);
