// The four pages by which a browser, a CRM system or a phone's action URL
// places, answers, ends and holds the calls of one account in a single
// request, proven by a web session, a token of the web password or the
// account's credentials.
#pragma once
#include "core/str.h"

class http_request;

// The call_control_page provider: the whole answer, the session key cleared.
void call_control_request(http_request& connection, const str& local_path, const str& request);
// The token of the token method: md5_hex of user, web password, dest, time
// and duration as sent.
str call_control_token(const str& user, const str& web_pass, const str& dest, const str& time,
                       const str& duration);
