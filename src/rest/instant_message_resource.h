// Instant messages over REST: the tenant's message groups and prepared
// messages for the clients' dialogs, and one text sent to the extensions
// chosen by names or dial patterns.
#pragma once

class http_request;
class str;

void rest_user_im(http_request& connection, int account, const str& method, const str& query, const str& body);
