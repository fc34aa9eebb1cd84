// The outbound call list of a call queue over REST: its administrators and
// agents read it with counts, filters and pages; administrators add, change
// and remove entries, which the queue's dialer then calls.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/acd/{queue}/outbound: GET, POST and DELETE.
void rest_acd_outbound(const rest_call& request, rest_reply& reply);
