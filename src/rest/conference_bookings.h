// Conferences over REST: the bookings a user makes in the tenant's rooms (the
// rooms open for booking, his own bookings paged and searched, invitations,
// changes and removal), a room's bookings for the tenant administrator, and
// the live room a participant is in, where he may mute the others.
#pragma once
#include "core/str.h"

struct rest_call;
class rest_reply;

void rest_user_conference(const rest_call& request, rest_reply& reply);
void rest_conference_list(const rest_call& request, rest_reply& reply);
void rest_user_confstat(const rest_call& request, rest_reply& reply);
