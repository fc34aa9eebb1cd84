// The SIP address natives of the system object: a small tolerant parser of
// their own for URIs, name-addr values and Route lists, which never fails on
// odd input (missing parts come back empty).
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_parse_sip_uri(duk_context* ctx);
duk_ret_t js_parse_sip_contact(duk_context* ctx);
duk_ret_t js_parse_sip_route(duk_context* ctx);
