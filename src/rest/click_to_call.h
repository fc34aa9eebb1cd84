// Outside applications start calls through the group features: a hunt group
// rings its members as if a number had called it, an IVR node calls a number
// and puts it through to the node.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/hunt/{address}/dial/{number}.
void rest_hunt_dial(const rest_call& request, rest_reply& reply);
// /rest/ivrnode/{address}/dial/{number}.
void rest_ivrnode_dial(const rest_call& request, rest_reply& reply);
