#include "script/js_cert_natives.h"
#include "config/columns/certificates.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/certificate_request.h"
#include "crypto/chain_validation.h"
#include "crypto/p256.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include "storage/table.h"
#include "util/encoding.h"
#include <duktape.h>

namespace {


certificate key_from(const str& text) {
    certificate cert;
    certificate_load_pem(cert, str(), str(), text);
    return cert;
}

str strip_zeros(const str& bytes) {
    int i = 0;
    while (i + 1 < bytes.length() && bytes.at(i) == 0) i++;
    return bytes.substr(i);
}

}  // namespace

// A fresh P-256 key as the JSON text {"x","y","d"} in standard Base64, the
// form the signer, parseKey and generateCsr read.
duk_ret_t js_get_ec_key_pair(duk_context* ctx) {
    ec_key key;
    if (!key.generate()) return 0;
    str x, y, d;
    key.public_coordinates(x, y);
    key.private_bytes(d);
    str json = str("{\"x\":\"") + base64_encode(x, -1) + "\",\"y\":\"" + base64_encode(y, -1) + "\",\"d\":\"" +
               base64_encode(d, -1) + "\"}";
    js_push_str(ctx, json);
    secure_wipe(d);
    secure_wipe(json);
    return 1;
}

// The public parts of a key as a JWK object (RFC 7517): {kty "EC", crv
// "P-256", x, y} or {kty "RSA", n, e}, members in Base64url; undefined when
// the text holds no key.
duk_ret_t js_parse_key(duk_context* ctx) {
    certificate cert = key_from(js_require_bytes(ctx, 0));
    if (cert.is_ec()) {
        str point = cert.ec_public_point();
        if (point.empty()) {
            ec_key key;
            key.set_curve(0);
            point = key.public_key_of(cert.ec_private_key());
        }
        cert.wipe_private_key();
        if (point.length() != 65) return 0;
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "kty", str("EC"));
        js_set_prop_str(ctx, -1, "crv", str("P-256"));
        js_set_prop_str(ctx, -1, "x", base64url_encode(point.substr(1, 32), -1, false));
        js_set_prop_str(ctx, -1, "y", base64url_encode(point.substr(33, 32), -1, false));
        return 1;
    }
    str n = strip_zeros(cert.private_n()), e = strip_zeros(cert.private_e());
    cert.wipe_private_key();
    if (n.empty() || e.empty()) return 0;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "kty", str("RSA"));
    js_set_prop_str(ctx, -1, "n", base64url_encode(n, -1, false));
    js_set_prop_str(ctx, -1, "e", base64url_encode(e, -1, false));
    return 1;
}

// generateCsr(key, names, subject): names is one name or an array of names,
// subject an object of text members ("C", "ST", "L", "O", "emailAddress");
// the DER request as a Uint8Array, empty without names.
duk_ret_t js_generate_csr(duk_context* ctx) {
    certificate cert = key_from(js_require_bytes(ctx, 0));
    std::vector<str> names;
    if (duk_is_string(ctx, 1)) {
        names.push_back(js_get_str(ctx, 1));
    } else if (duk_is_array(ctx, 1)) {
        duk_size_t n = duk_get_length(ctx, 1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, 1, duk_uarridx_t(i));
            str name = js_get_str(ctx, -1);
            if (!name.empty()) names.push_back(name);
            duk_pop(ctx);
        }
    }
    std::map<str, str> subject;
    if (duk_is_object(ctx, 2)) {
        duk_enum(ctx, 2, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 1)) {
            if (duk_is_string(ctx, -1)) subject[js_get_str(ctx, -2)] = js_get_str(ctx, -1);
            duk_pop_2(ctx);
        }
        duk_pop(ctx);
    }
    str der = certificate_request_der(cert, names, subject);
    cert.wipe_private_key();
    js_push_str_uint8array(ctx, der);
    return 1;
}

// importCertificate(type, name, chain PEM, key PEM): stores the row of the
// certificates table and caches it; true when the key loads and matches.
duk_ret_t js_import_certificate(duk_context* ctx) {
    // The store serves every tenant's names and the system's own.
    script_require_system(ctx, "importCertificate");
    str type = js_get_str(ctx, 0), name = js_get_str(ctx, 1), chain = js_get_str(ctx, 2), key = js_get_str(ctx, 3);
    bool ok = false;
    if (!type.empty() && !name.empty() && !chain.empty()) {
        certificate check;
        ok = certificate_load_pem(check, str("default"), chain, key) && !check.is_empty();
        check.wipe_private_key();
    }
    if (ok) {
        int row = certificates::rows.find(certificates::subject, name, certificates::type, type);
        if (!row) {
            row = certificates::rows.new_row(true);
            certificates::rows.set(row, certificates::subject, name, false, false);
            certificates::rows.set(row, certificates::type, type, false, false);
        }
        certificates::rows.set(row, certificates::public_, chain, false, false);
        if (!key.empty()) certificates::rows.set(row, certificates::private_, key, false, false);
        certificates::rows.save_row(row, true);
        certificate_cache_add_pem(type, name, chain, key).wipe_private_key();
        LOG_AT(log_general, 4, 0, format_text("Imported certificate %s", {format_arg_str(name)}));
    }
    secure_wipe(key);
    duk_push_boolean(ctx, ok);
    return 1;
}

// certificateValidity(type, name): the end of validity in seconds since 1970; 0 without one.
duk_ret_t js_certificate_validity(duk_context* ctx) {
    str type = js_get_str(ctx, 0), name = js_get_str(ctx, 1);
    uint64_t seconds = 0;
    if (certificate_cache_has(type, name)) seconds = certificate_cache_get(type, name, false).not_after_time().seconds();
    duk_push_number(ctx, double(seconds));
    return 1;
}

// Whether the default certificate is still the built-in one.
duk_ret_t js_default_certificate(duk_context* ctx) {
    duk_push_boolean(ctx, default_certificate_is_builtin());
    return 1;
}

duk_ret_t js_has_certificate(duk_context* ctx) {
    duk_push_boolean(ctx, certificate_cache_has(js_get_str(ctx, 0), js_get_str(ctx, 1)));
    return 1;
}

// deleteCertificate(type, name): out of the cache and the table.
duk_ret_t js_delete_certificate(duk_context* ctx) {
    script_require_system(ctx, "deleteCertificate");
    str type = js_get_str(ctx, 0), name = js_get_str(ctx, 1);
    certificate_cache_remove(type, name);
    int row = certificates::rows.find(certificates::subject, name, certificates::type, type);
    if (row) certificates::rows.delete_row(row);
    return 0;
}

// chainIssuer(chain PEM): the name of the authority at the top of the chain.
duk_ret_t js_chain_issuer(duk_context* ctx) {
    certificate cert;
    certificate_load_pem(cert, str("domain"), js_get_str(ctx, 0), str());
    str top;
    js_push_str(ctx, chain_top_issuer(cert.chain_ders(), top));
    return 1;
}
