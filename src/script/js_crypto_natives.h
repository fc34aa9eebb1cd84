// The crypto natives of the system object: hashes addressed by handles that
// only their own heap reaches, and HMAC, signer and RC4 objects that carry
// their whole state in their own properties.
#pragma once
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_create_hmac(duk_context* ctx);
duk_ret_t js_create_sign(duk_context* ctx);
duk_ret_t js_create_cipher(duk_context* ctx);

// Construct, Update, Digest and Destruct of one hash kind: 0 MD5, 1 SHA-1,
// 2 SHA-256, 3 SHA-384, 4 SHA-512.
constexpr int js_hash_kinds = 5;
duk_ret_t js_hash_construct(duk_context* ctx, int kind);
duk_ret_t js_hash_update(duk_context* ctx, int kind);
duk_ret_t js_hash_digest(duk_context* ctx, int kind);
duk_ret_t js_hash_destruct(duk_context* ctx, int kind);
// Live handles of the kind (statistics).
int js_hash_count(int kind);
// Handles are kept per heap (js_heap_serial); the heap's go with it.
void js_hash_drop_heap(int64_t heap);

// Shared with the other natives: a new Uint8Array holding the bytes; the
// bytes of a string or buffer argument, the engine's type error for anything else.
void js_push_str_uint8array(duk_context* ctx, const char* data, int n);
class str;
void js_push_str_uint8array(duk_context* ctx, const str& bytes);
str js_require_bytes(duk_context* ctx, int index);
