// system.http and system.dns: outbound HTTP and HTTPS requests of scripts
// through the system's HTTP client, and their DNS queries through the
// resolver. Each pending request holds a use of its context and keeps its
// callback in the context's stash ("webclient", "dnsclient") until the answer
// came.
#pragma once

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_http(duk_context* ctx);
// Pending requests of all contexts (statistics).
int js_http_pending();

duk_ret_t js_dns(duk_context* ctx);
// The provider script_dns_answer.
void js_dns_answer(const str& key, const str& type_text, const str& name, const str& answer);
int js_dns_pending();
