// The key and certificate natives of the system object: P-256 key pairs,
// public parts of keys, signing requests, and the certificate cache with its
// table as scripts that obtain certificates use them.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_get_ec_key_pair(duk_context* ctx);
duk_ret_t js_parse_key(duk_context* ctx);
duk_ret_t js_generate_csr(duk_context* ctx);
duk_ret_t js_import_certificate(duk_context* ctx);
duk_ret_t js_certificate_validity(duk_context* ctx);
duk_ret_t js_default_certificate(duk_context* ctx);
duk_ret_t js_has_certificate(duk_context* ctx);
duk_ret_t js_delete_certificate(duk_context* ctx);
duk_ret_t js_chain_issuer(duk_context* ctx);
