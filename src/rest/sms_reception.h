// SMS and MMS gateways deliver their messages to a configured path prefix of
// the web ports: the message goes to the SMS script, which says what the
// gateway is answered; the media of a received MMS is fetched back by key.
#pragma once
#include "core/str.h"

class http_request;

// The receive_sms_request provider: true when the request was an SMS or MMS
// request of a configured prefix, and was answered.
bool receive_sms_request_run(http_request& connection, int tenant, const str& method, const str& local_path,
                             const str& request, const str& method_word);
// One configured prefix.
bool receive_sms_for_prefix(http_request& connection, int tenant, int provider, int policy, const str& method,
                            const str& local_path, const str& prefix, const str& request, const str& addresses);
