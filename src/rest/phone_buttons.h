// The keys of a user's desk phones and DECT handsets over REST: listed,
// replaced for one device, or taken from a button template for all phones of
// the template's models.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_buttons(const rest_call& request, rest_reply& reply);
