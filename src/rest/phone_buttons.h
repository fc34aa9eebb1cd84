// The keys of a user's desk phones and DECT handsets over REST: listed,
// replaced for one device, or taken from a button template for all phones of
// the template's models.
#pragma once

class http_request;
class str;

void rest_user_buttons(http_request& connection, int account, const str& method, const str& body);
