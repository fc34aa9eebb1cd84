// The JSON actions that pages of the web interface and trusted clients post
// outside rest/: dictionary texts, recordings, call summaries, trunks, tenants
// and music sources. The caller has tested the client's trust and sends the
// reply; a handler only sets status, reason and body.
#pragma once
#include "core/str.h"

class http_request;
class json_value;

// Parses the body and runs the handler of its "action" (the web_json_request
// provider); an unknown action, or a body that is no JSON, is 404 "Not Found".
void web_json_dispatch(http_request& connection, const str& body, int& status, str& reason, str& reply);

void json_dict_load(http_request& connection, const json_value& request, int& status, str& reason, str& reply);
void json_dict_save(http_request& connection, const json_value& request, int& status, str& reason, str& reply);
void json_recordings(http_request& connection, const json_value& request, bool count, str& reply);
void json_cdr_summary(http_request& connection, const json_value& request, bool count, str& reply);
void json_trunks(http_request& connection, str& reply);
void json_trunk_names(http_request& connection, str& reply);
void json_domains(http_request& connection, str& reply);
void json_mohs(http_request& connection, const json_value& request, str& reply);
