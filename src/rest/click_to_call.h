// Outside applications start calls through the group features: a hunt group
// rings its members as if a number had called it, an IVR node calls a number
// and puts it through to the node.
#pragma once

class http_request;
class str;

// /rest/hunt/{address}/dial/{number}.
void rest_hunt_dial(http_request& connection, int group, const str& method, const str& number);
// /rest/ivrnode/{address}/dial/{number}.
void rest_ivrnode_dial(http_request& connection, int node, const str& method, const str& number, const str& query);
