// A script's REST request, run inside the system: a connection without
// transport, whose replies are kept rather than sent, carrying for the length
// of the call a root session for a system script and a session of its
// tenant's administrator level for a tenant's script.
#pragma once

class str;
struct script_rest_request;

// The body of the request's last 2xx reply; empty when it was refused or
// failed (the refusal's body then in request.refusal, when asked for). The
// script_rest_api provider.
str rest_script_request(const script_rest_request& request);
