// system.http: outbound HTTP and HTTPS requests of scripts through the
// system's HTTP client. Each pending request holds a use of its context and
// keeps its callback in the context's stash "webclient" until the answer came.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_http(duk_context* ctx);
// Pending requests of all contexts (statistics).
int js_http_pending();
