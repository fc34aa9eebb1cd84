// SMS and MMS gateways deliver their messages to a configured path prefix of
// the web ports: the message goes to the SMS script, which says what the
// gateway is answered; the media of a received MMS is fetched back by key.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class http_request;

struct sms_script_answer {
    int code = 200;
    str explanation, type, content;
};
// The SMS script's answer to a gateway's request (tenant, provider, policy,
// method, path, body). Filled by the JavaScript hooks.
extern provider<void(int tenant, int provider, int policy, const str& method, const str& path, const str& body,
                     sms_script_answer& answer)>
    sms_receive_script;

// The receive_sms_request provider: true when the request was an SMS or MMS
// request of a configured prefix, and was answered.
bool receive_sms_request_run(http_request& connection, int tenant, const str& method, const str& local_path,
                             const str& request, const str& method_word);
// One configured prefix.
bool receive_sms_for_prefix(http_request& connection, int tenant, int provider, int policy, const str& method,
                            const str& local_path, const str& prefix, const str& request, const str& addresses);
