// Conferences over REST: the bookings a user makes in the tenant's rooms (the
// rooms open for booking, his own bookings paged and searched, invitations,
// changes and removal), a room's bookings for the tenant administrator, and
// the live room a participant is in, where he may mute the others.
#pragma once
#include "core/str.h"

class http_request;

void rest_user_conference(http_request& connection, int account, const str& method, const str& body, const str& query);
void rest_conference_list(http_request& connection, int conference, const str& method);
void rest_user_confstat(http_request& connection, int account, const str& method, const str& body, const str& query);
