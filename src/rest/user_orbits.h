// What a user's phone or client shows of its tenant's call features: the park
// orbits the user may watch or pick up from with the calls parked in each,
// and the tenant's star codes.
#pragma once

struct rest_call;
class rest_reply;
class str;

// GET /rest/user/{account}/orbits: the visible enabled orbits in ascending id.
void rest_user_orbits(const rest_call& request, rest_reply& reply);
// GET /rest/user/{account}/starcodes: the tenant's feature-code columns as one object.
void rest_user_starcodes(const rest_call& request, rest_reply& reply);
