/*
 * Checks the hash, HMAC, RC4 and signing functions offered to scripts, against published test
 * vectors and against OpenSSL. Each test runs JavaScript in its own heap and compares hex text or
 * raw bytes; signatures go back to C++ and are verified with the key that made them. Hash handles
 * are numbers kept as the id of the object a function is called on, and the statistics JSON shows
 * how many are alive. The last test shows that such a number has meaning only within its own heap.
 */
#include "script/js_crypto_natives.h"
#include "script/script_statistics.h"
#include "tests/script/script_test_util.h"
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>

namespace js_crypto_natives_test {

using script_test::eval;

namespace {

// Pads bytes below 16 with a zero, since toString(16) gives them a single digit.
const char* hex_helper =
    "function hx(u) { var s = ''; for (var i = 0; i < u.length; i++) s += (u[i] < 16 ? '0' : '') + "
    "u[i].toString(16); return s; }";

// Creates a new heap for each test and loads the hex helper into it, so hx is there for every
// script run in ctx.
class js_crypto_test : public script_engine_test {
protected:
    duk_context* ctx = nullptr;
    void SetUp() override {
        script_engine_test::SetUp();
        ctx = js_new_heap();
        ASSERT_NE(ctx, nullptr);
        eval(ctx, hex_helper);
    }
    void TearDown() override {
        if (ctx) js_context_unref(ctx, "Context");
        script_engine_test::TearDown();
    }
    void set_global(const char* name, const std::string& value) {
        // The value is stored with its explicit length, and the stack ends at the height it had on
        // entry.
        duk_push_global_object(ctx);
        duk_push_lstring(ctx, value.data(), value.size());
        duk_put_prop_string(ctx, -2, name);
        duk_pop(ctx);
    }
    // The bytes of the Uint8Array the code gives; "error" on a throw.
    std::string bytes_of(const std::string& code) {
        // Stays in place when the code gives something other than a buffer, too; an empty buffer
        // yields an empty string instead.
        std::string out = "error";
        if (duk_peval_string(ctx, code.c_str()) == 0 && duk_is_buffer_data(ctx, -1)) {
            duk_size_t n = 0;
            const char* p = static_cast<const char*>(duk_get_buffer_data(ctx, -1, &n));
            out.assign(p ? p : "", n);
        }
        duk_pop(ctx);
        return out;
    }
};

TEST_F(js_crypto_test, hash_handles_give_the_fips_digests_in_each_encoding) {
    struct row {
        const char* kind;
        const char* hex;
    } rows[] = {
        {"Md5", "900150983cd24fb0d6963f7d28e17f72"},
        {"Sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"Sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"Sha384",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"Sha512",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442364"
         "3ce80e2a9ac94fa54ca49f"},
    };
    for (const row& r : rows) {
        std::string k = r.kind;
        // The functions find their state through this.id, so they are hung on the object that
        // holds the handle number.
        std::string make = "var h = {id: system.crypto" + k + "Construct(), u: system.crypto" + k +
                           "Update, d: system.crypto" + k + "Digest};";
        eval(ctx, make.c_str());
        EXPECT_EQ(eval(ctx, "h.u('abc'); h.d('hex')"), r.hex) << k;
        // A finished handle starts afresh for every kind: MD5 and SHA-1 too.
        EXPECT_EQ(eval(ctx, "h.u('a'); h.u(new Uint8Array([98, 99])); h.d('HEX')"), r.hex) << k;
        EXPECT_EQ(eval(ctx, "h.u('abc'); hx(h.d())"), r.hex) << k;
        // An empty encoding name gives raw bytes, as leaving it out does.
        EXPECT_EQ(eval(ctx, "h.u('abc'); var b = h.d(''); b instanceof Uint8Array"), "true") << k;
        // Destroying a handle twice must do no harm, and a digest on the dead handle gives an
        // empty array even though hex was asked for.
        std::string destruct = "system.crypto" + k + "Destruct(h.id); system.crypto" + k +
                               "Destruct(h.id); var e = h.d('hex'); (e instanceof Uint8Array) + ' ' + e.length";
        EXPECT_EQ(eval(ctx, destruct.c_str()), "true 0") << k;
    }
    eval(ctx, "var h = {id: system.cryptoSha256Construct(), u: system.cryptoSha256Update, d: system.cryptoSha256Digest};");
    // Same digest in both alphabets: base64url writes - and _ where base64 has + and /, and drops
    // the padding.
    EXPECT_EQ(eval(ctx, "h.u('abc'); h.d('base64url')"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(eval(ctx, "h.u('abc'); h.d('base64')"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // No update came before this, so it is the digest of empty input and shows that nothing of the
    // previous message is left.
    EXPECT_EQ(eval(ctx, "h.d('hex')"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(eval(ctx, "try { h.u(5); 'no' } catch (e) { e.name }"), "TypeError");
    // Called on the system object, which has no id: nothing happens.
    EXPECT_EQ(eval(ctx, "system.cryptoSha256Update('x'); system.cryptoSha256Digest('hex').length"), "0");
    EXPECT_EQ(eval(ctx, "system.cryptoSha1Destruct(12345); 'ok'"), "ok");
    // The handles from the loop were all destroyed, so h is the one counted here. Once it is
    // destroyed the entry vanishes instead of showing zero.
    EXPECT_NE(js_statistics_json().find(str("\"cryptoSha256\":1")), -1);
    eval(ctx, "system.cryptoSha256Destruct(h.id)");
    EXPECT_EQ(js_statistics_json().find(str("cryptoSha256")), -1);
}

TEST_F(js_crypto_test, hmacs_give_the_rfc_2202_and_4231_tags) {
    struct row {
        const char* algorithm;
        const char* hex;
    } rows[] = {
        {"md5", "750c783e6ab0b503eaa86e310a5db738"},
        {"SHA1", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"SHA256", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const row& r : rows) {
        // The array spells "want", so the message arrives in three pieces of mixed type. Asking
        // for the digest twice must give the same tag, so finishing does not use up the object.
        std::string code = std::string("var m = system.createHmac('") + r.algorithm +
                           "', 'Jefe'); m.update('what do ya '); m.update(new Uint8Array([119, 97, 110, 116])); "
                           "m.update(' for nothing?'); m.digest('hex') + ' ' + hx(m.digest())";
        EXPECT_EQ(eval(ctx, code.c_str()), std::string(r.hex) + " " + r.hex) << r.algorithm;
    }
    // An unsupported algorithm gives undefined, whereas a missing key throws.
    EXPECT_EQ(eval(ctx, "typeof system.createHmac('sha512', 'k')"), "undefined");
    EXPECT_EQ(eval(ctx, "try { system.createHmac('sha1'); 'no' } catch (e) { 'thrown' }"), "thrown");
    // A key of the wrong type passes creation and is refused when the digest is made.
    EXPECT_EQ(eval(ctx, "var m = system.createHmac('sha1', 5); try { m.digest('hex') } catch (e) { e.name }"),
              "TypeError");
}

TEST_F(js_crypto_test, rc4_gives_the_rfc_6229_stream_and_refuses_foreign_states) {
    // Encrypting zeros exposes the bare key stream. The second update continues where the first
    // stopped, which shows that the state is carried between calls.
    EXPECT_EQ(eval(ctx, "var c = system.createCipher('rc4', new Uint8Array([1, 2, 3, 4, 5])); "
                        "hx(c.update(new Uint8Array(16))) + hx(c.update(new Uint8Array(16)))"),
              "b2396305f03dc027ccc3524a0a1118a8"
              "6982944f18fc82d589c403a47a0d0919");
    // Decryption is the same operation with a fresh cipher and the same key. final() adds nothing,
    // hence the expected text ending in a space.
    EXPECT_EQ(eval(ctx, "var e = system.createCipher('rc4', 'key').update('secret text'); "
                        "var d = system.createCipher('rc4', 'key').update(e); "
                        "String.fromCharCode.apply(null, d) + ' ' + system.createCipher('rc4', 'k').final()"),
              "secret text ");
    // The cipher name is matched with its case, unlike the names given to createHmac and
    // createSign.
    EXPECT_EQ(eval(ctx, "typeof system.createCipher('RC4', 'k')"), "undefined");
    EXPECT_EQ(eval(ctx, "try { system.createCipher(4, 'k'); 'no' } catch (e) { e.name }"), "TypeError");
    // The cipher state sits in the script-visible data property, so a script can replace it.
    // Buffers one byte away from 1032 and values that are not buffers must throw; a buffer of the
    // right size is used whatever its content.
    struct row {
        const char* state;
        const char* result;
    } rows[] = {
        {"new Uint8Array(1031)", "TypeError"},
        {"new Uint8Array(1033)", "TypeError"},
        {"'x'", "TypeError"},
        // Words far above 255 index only inside the permutation.
        {"(function () { var b = new Uint8Array(1032); for (var i = 0; i < 1032; i++) b[i] = 0xff; return b; })()",
         "length 4"},
    };
    for (const row& r : rows) {
        std::string code = std::string("var c = system.createCipher('rc4', 'k'); c.data = ") + r.state +
                           "; try { 'length ' + c.update('abcd').length } catch (e) { e.name }";
        EXPECT_EQ(eval(ctx, code.c_str()), r.result) << r.state;
    }
}

// Writes the private key unencrypted as PEM. The caller keeps ownership of the key.
std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    // The pointer refers to memory inside the BIO, so the text is copied before the BIO is freed.
    std::string out(p, size_t(n));
    BIO_free(bio);
    return out;
}

// Checks a SHA-256 signature with OpenSSL. For an elliptic curve key the signature has to be DER.
bool verifies(EVP_PKEY* key, const std::string& message, const std::string& signature) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key);
    int ok = EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    // Failure can be 0 or a negative number, so the result is compared with 1 and not simply
    // converted to bool.
    return ok == 1;
}

TEST_F(js_crypto_test, openssl_accepts_rsa_signatures) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    set_global("pem", pem_of(key));
    std::string sig = bytes_of("var s = system.createSign('RSA-SHA256'); s.update('header.'); s.update('payload'); "
                               "s.sign(pem)");
    // A signature is as long as the modulus: 2048 bits are 256 bytes.
    EXPECT_EQ(sig.size(), 256u);
    // Two updates must sign the same message as their concatenation.
    EXPECT_TRUE(verifies(key, "header.payload", sig));
    // The algorithm name is accepted in lower case, and an unreadable key gives an empty buffer
    // rather than a throw.
    EXPECT_EQ(bytes_of("var s = system.createSign('rsa-sha256'); s.update('x'); s.sign('no key')"), "");
    EXPECT_EQ(eval(ctx, "typeof system.createSign('rsa-sha1')"), "undefined");
    EVP_PKEY_free(key);
}

std::string b64(const unsigned char* p, int n) {
    // Every 3 bytes begun take 4 characters, and EVP_EncodeBlock adds a terminating zero: 32 bytes
    // need 44 + 1. The resize below cuts the zero off again.
    std::string out(size_t(4 * ((n + 2) / 3)) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, n);
    out.resize(size_t(len));
    return out;
}

// Signatures are r and s of 32 bytes each; openssl reads them as DER.
std::string der_of_raw(const std::string& raw) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes ownership of both numbers, so they are freed with it and not
    // separately. The input must hold at least 64 bytes.
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is then released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    std::string out(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

TEST_F(js_crypto_test, ecdsa_signatures_are_64_bytes_and_verify_at_openssl) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    // Starting from null makes each getter allocate a number, which the test frees after copying
    // it out.
    BIGNUM *x = nullptr, *y = nullptr, *d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    unsigned char bx[32], by[32], bd[32];
    // Padding to 32 bytes keeps leading zeros; without it a small coordinate would come out
    // shorter than its field.
    BN_bn2binpad(x, bx, 32);
    BN_bn2binpad(y, by, 32);
    BN_bn2binpad(d, bd, 32);
    BN_free(x);
    BN_free(y);
    BN_free(d);
    set_global("jwk", "{\"x\":\"" + b64(bx, 32) + "\",\"y\":\"" + b64(by, 32) + "\",\"d\":\"" + b64(bd, 32) + "\"}");
    set_global("pem", pem_of(key));
    // Signing with ecdsa takes the JSON key alone; the same key as PEM gives undefined.
    EXPECT_EQ(eval(ctx, "var s = system.createSign('ecdsa-sha256'); s.update('m'); typeof s.sign(pem)"), "undefined");
    int bad = 0, short_ones = 0;
    // About one r or s in 256 starts with a zero byte, so 1000 signatures should contain around
    // eight of them. That makes it very likely that a missing pad would show up as a short
    // signature.
    for (int i = 0; i < 1000; i++) {
        std::string message = "message " + std::to_string(i);
        set_global("msg", message);
        std::string sig = bytes_of("var s = system.createSign('ecdsa-sha256'); s.update(msg); s.sign(jwk)");
        if (sig.size() != 64) {
            short_ones++;
            // der_of_raw reads 64 bytes regardless of the size, so a signature of another length
            // must not reach it.
            continue;
        }
        if (!verifies(key, message, der_of_raw(sig))) bad++;
    }
    EXPECT_EQ(short_ones, 0);
    EXPECT_EQ(bad, 0);
    EVP_PKEY_free(key);
}

}  // namespace

namespace {

// A handle is its heap's: another context naming the same number updates,
// finishes and destroys nothing of it, and the heap's handles go with it.
TEST_F(js_crypto_test, a_hash_handle_is_reached_only_from_its_own_context) {
    // The heap's destruction frees its hash handles through this subscription; the final counts
    // depend on it.
    js_heap_destroyed.subscribe(js_hash_drop_heap);
    duk_context* other = js_new_heap();
    ASSERT_NE(other, nullptr);
    std::string id = eval(ctx, "var h = {id: system.cryptoSha256Construct(), u: system.cryptoSha256Update, "
                               "d: system.cryptoSha256Digest}; h.u('ab'); h.id");
    // Uses the first heap's number in the second one, trying an update, a digest and a destroy in
    // turn.
    std::string steal = "var s = {id: " + id + ", u: system.cryptoSha256Update, d: system.cryptoSha256Digest}; "
                        "s.u('XYZ'); var e = s.d('hex'); system.cryptoSha256Destruct(" + id + "); "
                        "(e instanceof Uint8Array) + ' ' + e.length";
    EXPECT_EQ(eval(other, steal.c_str()), "true 0");
    // The digest is that of abc, so neither the foreign XYZ nor the foreign destroy touched the
    // handle.
    EXPECT_EQ(eval(ctx, "h.u('c'); h.d('hex')"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The same number constructed in the other context is a handle of its own.
    EXPECT_NE(js_statistics_json().find(str("\"cryptoSha256\":1")), -1);
    eval(other, "system.cryptoSha256Construct()");
    EXPECT_NE(js_statistics_json().find(str("\"cryptoSha256\":2")), -1);
    // The second heap's handle was not destroyed by its script; the count falls back to 1 because
    // the heap itself goes.
    js_context_unref(other, "Context");
    EXPECT_NE(js_statistics_json().find(str("\"cryptoSha256\":1")), -1);
    js_context_unref(ctx, "Context");
    // Keeps TearDown from releasing the context a second time.
    ctx = nullptr;
    EXPECT_EQ(js_statistics_json().find(str("cryptoSha256")), -1);
    js_heap_destroyed.unsubscribe(js_hash_drop_heap);
}

}  // namespace

}  // namespace js_crypto_natives_test
