// The life of a queue's calls posted to the web service of the queue's
// soap_welcome: one record per event (waiting, connected, redirected, ended)
// as JSON or as the SOAP request ACDWelcome, fire and forget.
#pragma once
#include "core/str.h"

class http_headers;

// One call as the post describes it.
struct acd_call_data {
    str callid;
    str from;
    str to;
    int duration = 0;   // whole seconds since the call entered the queue
    str state;
    str extension;      // the account that answered, empty for none
    str agent;          // the account of the answering leg, empty for none
    str reason;
};

// The record of the call now; an empty state takes the call's queue state.
void acd_fill_call_data(acd_call_data& record, int call, const str& state);
// Posts the record when the queue has a target; nothing waits for the answer.
void acd_post_call_data(int queue, int call, const str& state, const str& reason);
// The URL the target names ("json:", "jsons:", "soap:", "soaps:" and the
// rest, or an http(s) URL for SOAP), and whether the body is JSON.
str acd_call_data_url(const str& target, bool& json);
str acd_event_json(const str& queue_name, const acd_call_data& record);
// The ACDWelcome request in the SOAP envelope; every text XML-escaped.
str soap_acd_welcome_message(const str& queue_name, const acd_call_data& record);
// The answer of a queue's post or web callback: only its status is logged.
void acd_http_action_result(const str& context, const str& host, const str& path, int status, const str& body,
                            const http_headers& headers);
