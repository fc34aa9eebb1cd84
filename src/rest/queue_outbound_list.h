// The outbound call list of a call queue over REST: its administrators and
// agents read it with counts, filters and pages; administrators add, change
// and remove entries, which the queue's dialer then calls.
#pragma once

class http_request;
class str;

// /rest/acd/{queue}/outbound: GET, POST and DELETE.
void rest_acd_outbound(http_request& connection, int queue, const str& method, const str& body, const str& query);
