// libFuzzer target: the X.509, PEM and private-key readers on arbitrary
// bytes: a DER certificate, the same bytes as PEM and key texts (PKCS#1,
// PKCS#8, SEC 1 and JSON), the name texts and the host-name matching.
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/tls.h"
#include "util/encoding.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    str der(reinterpret_cast<const char*>(data), int(size));

    x509_certificate x = x509_parse(der);
    (void)x509_name_common_names(x.issuer);
    (void)x509_name_display_name(x.subject);
    (void)x509_common_name(x.subject);
    (void)x509_alt_names(x.extensions);
    (void)x509_is_authority(x.extensions);
    (void)x509_time_to_usec(x.not_after);
    (void)x509_first_host_name(der);
    str tried;
    (void)certificate_matching_name(der, str("h.example.test"), tried);
    (void)certificate_matching_name(der, str("127.0.0.1"), tried);
    (void)certificate_matching_name(der, str("[::1]"), tried);

    certificate from_der = certificate_from_chain(str("default"), {der}, der);
    (void)from_der.ec_public_point();

    str b64 = base64_encode(der, 16);
    for (const char* label : {"CERTIFICATE", "RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY"}) {
        str pem = str("-----BEGIN ") + label + "-----\n" + b64 + "\n-----END " + label + "-----\n";
        certificate c;
        certificate_load_pem(c, str("default"), pem, pem);
    }
    // The raw bytes as PEM text and as a JSON key.
    certificate raw;
    certificate_load_pem(raw, str("default"), der, der);
    (void)pem_extract_blocks(der, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    if (size > 0 && data[0] == '{') {
        certificate json;
        certificate_load_pem(json, str(), str(), der);
    }
    int tag = 0;
    str rest = der;
    while (!rest.empty()) {
        int before = rest.length();
        der_take_any(rest, tag);
        if (rest.length() == before) break;
    }
    return 0;
}
