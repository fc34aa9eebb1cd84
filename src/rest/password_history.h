// Whether a password is in an extension's history without sending it
// (/rest/user/<u>/pwhist): the client gives the history digest of the
// candidate and the pool ("sip" or "http").
#pragma once

class http_request;
class str;

void rest_user_pwhist(http_request& connection, int account, const str& method, const str& query);
