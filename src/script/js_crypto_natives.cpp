/*
 * Implements the hash, HMAC, signing and RC4 natives for scripts. Hash contexts live in C++
 * tables, one per kind, and scripts name them by a number: js_hash_construct makes the entry and
 * charges its owner, update and digest find it through this.id, and js_hash_destruct or
 * js_hash_drop_heap removes it and gives the charge back. HMAC, signer and RC4 objects work
 * otherwise: their constructors set properties on a new script object, and later calls read their
 * state from there. js_require_bytes and js_push_str_uint8array carry the bytes between the script
 * stack and str.
 */
#include "script/js_crypto_natives.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/ecdsa.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"
#include "script/js_engine.h"
#include "script/script_memory.h"
#include "util/encoding.h"
#include "util/random.h"
#include <algorithm>
#include <climits>
#include <cstring>
#include <duktape.h>
#include <map>

namespace {

// One context of any kind. MD5 and SHA-1 contexts do not reset at their
// finish; they are made anew there, so every kind hashes one message after
// another alike.
struct hash_entry {
    int kind = 0;
    int owner = 0;   // whose budget beside the heap the entry takes from
    md5_context md5;
    sha1_context sha1;
    sha256_context sha256;
    sha384_context sha384;
    sha512_context sha512;

    void update(const str& data) {
        switch (kind) {
            case 0: md5.update(data); break;
            case 1: sha1.update(data); break;
            case 2: sha256.update(data); break;
            case 3: sha384.update(data); break;
            default: sha512.update(data); break;
        }
    }
    str finish() {
        switch (kind) {
            case 0: {
                str out = md5.finish();
                md5 = md5_context();
                return out;
            }
            case 1: {
                unsigned char out[20];
                sha1.finish(out);
                sha1 = sha1_context();
                return str(reinterpret_cast<const char*>(out), 20);
            }
            case 2: return sha256.finish();
            case 3: return sha384.finish();
            default: return sha512.finish();
        }
    }
};

// What one context takes from its owner's budget beside the heap, with its
// table entry.
constexpr int64_t hash_entry_bytes = int64_t(sizeof(hash_entry)) + 64;
// Indexed by the hash kind, so the order must follow the kind numbers 0 to 4.
const char* const hash_construct_names[] = {"cryptoMd5Construct", "cryptoSha1Construct", "cryptoSha256Construct",
                                            "cryptoSha384Construct", "cryptoSha512Construct"};

// A handle is its heap's: (heap serial, handle). Another context naming the
// same number reaches nothing.
using hash_key = std::pair<int64_t, int>;

// The kind indexes the array without a check, so it must be from 0 to 4. As each kind has its own
// map, a handle made for SHA-1 is not found by the SHA-256 calls unless that table happens to hold
// the same number.
std::map<hash_key, hash_entry>& hash_table(int kind) {
    static std::map<hash_key, hash_entry> tables[js_hash_kinds];
    return tables[kind];
}

// The handle in the id property of this, of the calling context's heap;
// false without one.
bool this_handle(duk_context* ctx, hash_key& handle) {
    duk_push_this(ctx);
    bool present = duk_get_prop_string(ctx, -1, "id");
    // A missing id and an id that is not a number both give handle 0, so the return value tells
    // whether the property was there, not the number.
    handle = hash_key(js_heap_serial(ctx), present ? int(duk_get_int(ctx, -1)) : 0);
    duk_pop_2(ctx);
    return present;
}

void push_encoded(duk_context* ctx, const str& digest, const str& encoding) {
    // An encoding other than these three, also the empty string that a missing argument becomes,
    // gives the raw digest as a Uint8Array.
    if (encoding == str("hex")) js_push_str(ctx, hex_encode(digest, false));
    else if (encoding == str("base64")) js_push_str(ctx, base64_encode(digest, -1));
    else if (encoding == str("base64url")) js_push_str(ctx, base64url_encode(digest, -1, false));
    else js_push_str_uint8array(ctx, digest);
}

str encoding_argument(duk_context* ctx, int index) { return js_get_str(ctx, index).to_lower(); }

// The data property of this: false when absent; the engine's type error when
// it is not a buffer.
bool this_data(duk_context* ctx, str& out) {
    duk_push_this(ctx);
    if (!duk_get_prop_string(ctx, -1, "data")) {
        duk_pop_2(ctx);
        return false;
    }
    duk_size_t n = 0;
    const char* p = static_cast<const char*>(duk_require_buffer_data(ctx, -1, &n));
    out = p ? str(p, int(n)) : str();
    duk_pop_2(ctx);
    return true;
}

// update of HMAC and signer objects: the whole message is kept in data.
duk_ret_t message_update(duk_context* ctx) {
    str more = js_require_bytes(ctx, 0);
    str data;
    // The result is not looked at: when data is absent the string stays empty and the message
    // starts again with this piece. Each update stores a new array of the old and new bytes, so
    // three updates of 10 bytes leave arrays of 10, 20 and then 30 bytes.
    this_data(ctx, data);
    data += more;
    duk_push_this(ctx);
    js_push_str_uint8array(ctx, data);
    duk_put_prop_string(ctx, -2, "data");
    return 0;
}

// The algorithm is 0 for MD5, 1 for SHA-1 and 2 for SHA-256. The digest leaves data as it is, so a
// second call gives the same tag and a later update carries the same message on.
template <int algorithm>
duk_ret_t hmac_digest(duk_context* ctx) {
    str data;
    if (!this_data(ctx, data)) return 0;
    duk_push_this(ctx);
    if (!duk_get_prop_string(ctx, -1, "secret")) return 0;
    str key = js_require_bytes(ctx, -1);
    duk_pop_2(ctx);
    str tag = algorithm == 0 ? hmac_md5(key, data) : algorithm == 1 ? hmac_sha1(key, data) : hmac_sha256(key, data);
    push_encoded(ctx, tag, encoding_argument(ctx, 0));
    return 1;
}

void put_native(duk_context* ctx, const char* name, duk_c_function fn, int args) {
    duk_push_c_function(ctx, fn, args);
    duk_put_prop_string(ctx, -2, name);
}

void put_empty_data(duk_context* ctx) {
    js_push_str_uint8array(ctx, str());
    duk_put_prop_string(ctx, -2, "data");
}

// The secret is kept as the script's own value and read at digest time, so a buffer that the
// script changes in between changes the tag.
template <int algorithm>
duk_ret_t hmac_constructor(duk_context* ctx) {
    duk_push_this(ctx);
    put_empty_data(ctx);
    duk_dup(ctx, 0);
    duk_put_prop_string(ctx, -2, "secret");
    put_native(ctx, "update", message_update, 1);
    put_native(ctx, "digest", hmac_digest<algorithm>, 1);
    return 0;
}

// The bytes include a zero, so the length 19 has to be given where the array becomes a str; read
// as a C string it would end after 16 bytes.
const char sha256_digest_info[] = "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";

// Text without a complete RSA private key gives an empty array, not an error; undefined is
// returned when this has no data property.
duk_ret_t rsa_sign(duk_context* ctx) {
    str data;
    if (!this_data(ctx, data)) return 0;
    certificate cert;
    certificate_load_pem(cert, str(), str(), js_require_bytes(ctx, 0));
    str signature;
    if (!cert.private_n().empty() && !cert.private_d().empty()) {
        rsa_key key;
        key.set_private(cert.private_d(), cert.private_e(), cert.private_n(), cert.private_p(), cert.private_q());
        signature = key.sign_pkcs1_digest(sha256_digest(data), str(sha256_digest_info, 19));
    }
    js_push_str_uint8array(ctx, signature);
    return 1;
}

// r and s each left-padded to 32 bytes (the JWS form of RFC 7518 3.4): a
// shorter r or s would be refused by the peer.
str fixed_32(const str& v) {
    // A 31-byte value gets one zero byte in front, while a 33-byte value keeps its last 32 bytes.
    if (v.length() >= 32) return v.substr(v.length() - 32);
    str out;
    for (int i = v.length(); i < 32; i++) out += '\0';
    return out + v;
}

duk_ret_t ecdsa_sign(duk_context* ctx) {
    str data;
    if (!this_data(ctx, data)) return 0;
    str key_text = js_require_bytes(ctx, 0);
    // The key has to be JSON text such as js_get_ec_key_pair makes. Other text gives undefined,
    // while JSON text that yields no private key gives an empty array.
    if (key_text.at(0) != '{') return 0;
    certificate cert;
    certificate_load_pem(cert, str(), str(), key_text);
    str signature;
    if (!cert.ec_private_key().empty()) {
        ec_key key;
        key.set_curve(0);
        key.set_private_key(cert.ec_private_key());
        str r, s;
        key.sign(sha256_digest(data), r, s);
        if (!r.empty() && !s.empty()) signature = fixed_32(r) + fixed_32(s);
    }
    js_push_str_uint8array(ctx, signature);
    return 1;
}

// As with HMAC objects, update gathers the message in data. Hashing waits until sign, so signing
// again after another update covers the whole message from its start.
template <bool ecdsa>
duk_ret_t sign_constructor(duk_context* ctx) {
    duk_push_this(ctx);
    put_empty_data(ctx);
    put_native(ctx, "update", message_update, 1);
    put_native(ctx, "sign", ecdsa ? ecdsa_sign : rsa_sign, 2);
    return 0;
}

// The state buffer of this; nullptr when this has no data. A non-buffer or a
// buffer of another size raises the engine's type error, so script bytes never
// stand for a state they do not fill.
unsigned char* rc4_this_state(duk_context* ctx) {
    duk_push_this(ctx);
    if (!duk_get_prop_string(ctx, -1, "data")) {
        duk_pop_2(ctx);
        return nullptr;
    }
    duk_size_t n = 0;
    void* p = duk_require_buffer_data(ctx, -1, &n);
    if (n != sizeof(rc4_state)) {
        (void)duk_type_error(ctx, "RC4 state of %d bytes", int(n));
        // The type error leaves this function by itself; the return is there for the C++ compiler.
        return nullptr;
    }
    duk_pop_2(ctx);
    return static_cast<unsigned char*>(p);
}

duk_ret_t rc4_update(duk_context* ctx) {
    str data = js_require_bytes(ctx, 0);
    unsigned char* p = rc4_this_state(ctx);
    if (!p) return 0;
    rc4_state state;
    std::memcpy(&state, p, sizeof(state));
    str out = rc4_crypt(state, data);
    // Writing the state back lets the next update go on in the key stream where this one stopped.
    // The copies in both directions are needed because a Uint8Array may start at an address not
    // aligned for rc4_state.
    std::memcpy(p, &state, sizeof(state));
    js_push_str_uint8array(ctx, out);
    return 1;
}

// RC4 turns each input byte into one output byte at once, so no rest is held back for this call to
// give.
duk_ret_t rc4_final(duk_context* ctx) {
    duk_push_string(ctx, "");
    return 1;
}

duk_ret_t rc4_constructor(duk_context* ctx) {
    str key = js_require_bytes(ctx, 0);
    rc4_state state;
    rc4_set_key(state, key);
    duk_push_this(ctx);
    void* p = duk_push_fixed_buffer(ctx, sizeof(state));
    std::memcpy(p, &state, sizeof(state));
    duk_push_buffer_object(ctx, -1, 0, sizeof(state), DUK_BUFOBJ_UINT8ARRAY);
    // Takes away the plain buffer below the Uint8Array, which holds its own reference to it. This
    // leaves the object under construction at -2, where the next line expects it.
    duk_remove(ctx, -2);
    duk_put_prop_string(ctx, -2, "data");
    put_native(ctx, "update", rc4_update, 1);
    put_native(ctx, "final", rc4_final, 1);
    return 0;
}

duk_ret_t construct_with(duk_context* ctx, duk_c_function ctor, bool with_argument) {
    // A missing argument is the engine's error, as a missing stack index is.
    if (with_argument) duk_require_valid_index(ctx, 1);
    duk_push_c_function(ctx, ctor, with_argument ? 1 : 0);
    if (with_argument) duk_dup(ctx, 1);
    // The constructors return no value of their own, so the result is the new object on which they
    // set their properties. Index 1 is the secret or key that follows the algorithm name at index
    // 0.
    duk_new(ctx, with_argument ? 1 : 0);
    return 1;
}

}  // namespace

void js_push_str_uint8array(duk_context* ctx, const char* data, int n) {
    void* p = duk_push_fixed_buffer(ctx, duk_size_t(n));
    if (n > 0) std::memcpy(p, data, size_t(n));
    duk_push_buffer_object(ctx, -1, 0, duk_size_t(n), DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(ctx, -2);
}

void js_push_str_uint8array(duk_context* ctx, const str& bytes) {
    js_push_str_uint8array(ctx, bytes.data(), bytes.length());
}

// A string gives the engine's internal bytes, in which a character beyond ASCII takes more than
// one: "é" written in a script gives two bytes, not one.
str js_require_bytes(duk_context* ctx, int index) {
    if (duk_is_string(ctx, index)) return js_get_str(ctx, index);
    duk_size_t n = 0;
    const char* p = static_cast<const char*>(duk_require_buffer_data(ctx, index, &n));
    return p ? str(p, int(n)) : str();
}

duk_ret_t js_hash_construct(duk_context* ctx, int kind) {
    std::map<hash_key, hash_entry>& table = hash_table(kind);
    int64_t heap = js_heap_serial(ctx);
    int owner = js_context_owner(ctx);
    // The charge comes before the entry exists, and js_hash_destruct and js_hash_drop_heap give
    // back the same constant, so all three places have to agree on the amount.
    script_memory_require(ctx, hash_construct_names[kind], owner, hash_entry_bytes);
    int handle = random_in_range(0, 1u << 30);
    while (table.count(hash_key(heap, handle))) handle++;
    hash_entry& e = table[hash_key(heap, handle)];
    e.kind = kind;
    e.owner = owner;
    duk_push_int(ctx, handle);
    return 1;
}

duk_ret_t js_hash_update(duk_context* ctx, int kind) {
    hash_key handle;
    if (!this_handle(ctx, handle)) return 0;
    auto it = hash_table(kind).find(handle);
    if (it == hash_table(kind).end()) return 0;
    str data = js_require_bytes(ctx, 0);
    // Long data goes in slices with the time looked at between them: a
    // script's run ends where its time ends, whatever the native does.
    constexpr int slice = 1 << 20;
    // Data of 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB, with the time looked at before the
    // second and the third. If the time is up, the context keeps the pieces already added.
    for (int at = 0; at < data.length(); at += slice) {
        if (at > 0) js_require_time(ctx);
        it->second.update(data.length() <= slice ? data : data.substr(at, std::min(slice, data.length() - at)));
    }
    return 0;
}

duk_ret_t js_hash_digest(duk_context* ctx, int kind) {
    hash_key handle;
    auto it = hash_table(kind).end();
    if (this_handle(ctx, handle)) it = hash_table(kind).find(handle);
    // An unknown handle gives an empty Uint8Array whatever encoding was asked for. A known one
    // stays in the table after its digest and still counts against the owner until it is
    // destructed or its heap goes.
    if (it == hash_table(kind).end()) {
        js_push_str_uint8array(ctx, str());
        return 1;
    }
    str encoding = encoding_argument(ctx, 0);
    push_encoded(ctx, it->second.finish(), encoding);
    return 1;
}

duk_ret_t js_hash_destruct(duk_context* ctx, int kind) {
    auto it = hash_table(kind).find(hash_key(js_heap_serial(ctx), int(duk_get_int(ctx, 0))));
    if (it == hash_table(kind).end()) return 0;
    // The refund goes to the owner noted in the entry, not to the context's present one:
    // js_context_take_owner may have given the heap to a tenant since the entry was made.
    script_memory_give(it->second.owner, hash_entry_bytes);
    hash_table(kind).erase(it);
    return 0;
}

int js_hash_count(int kind) { return int(hash_table(kind).size()); }

void js_hash_drop_heap(int64_t heap) {
    for (int kind = 0; kind < js_hash_kinds; kind++) {
        std::map<hash_key, hash_entry>& table = hash_table(kind);
        // Keys sort by heap serial first, so the handles of one heap lie side by side and the two
        // bounds enclose just them.
        auto from = table.lower_bound(hash_key(heap, INT32_MIN)), to = table.upper_bound(hash_key(heap, INT32_MAX));
        for (auto it = from; it != to; ++it) script_memory_give(it->second.owner, hash_entry_bytes);
        table.erase(from, to);
    }
}

duk_ret_t js_create_hmac(duk_context* ctx) {
    str name = js_get_str(ctx, 0).to_lower();
    if (name == str("md5")) return construct_with(ctx, hmac_constructor<0>, true);
    if (name == str("sha1")) return construct_with(ctx, hmac_constructor<1>, true);
    if (name == str("sha256")) return construct_with(ctx, hmac_constructor<2>, true);
    return 0;
}

duk_ret_t js_create_sign(duk_context* ctx) {
    str name = js_get_str(ctx, 0).to_lower();
    if (name == str("rsa-sha256")) return construct_with(ctx, sign_constructor<false>, false);
    if (name == str("ecdsa-sha256")) return construct_with(ctx, sign_constructor<true>, false);
    return 0;
}

duk_ret_t js_create_cipher(duk_context* ctx) {
    // Unlike the HMAC and signer names, this one is compared as written: "RC4" gives undefined,
    // and an argument that is not a string raises a type error.
    if (str(duk_require_string(ctx, 0)) != str("rc4")) return 0;
    return construct_with(ctx, rc4_constructor, true);
}
