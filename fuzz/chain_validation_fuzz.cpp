// libFuzzer target: chain validation on arbitrary chains. The input is cut
// into certificates at a two-byte length before each; the first validates
// against a trusted root of the cache whose name the chain may or may not
// use, the others are the rest of the chain.
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/chain_validation.h"
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    std::vector<str> chain;
    int pos = 0;
    while (pos + 2 <= text.length() && chain.size() < 16) {
        int n = (text.at(pos) << 8) | text.at(pos + 1);
        pos += 2;
        chain.push_back(text.substr(pos, n));
        pos += n;
    }
    if (chain.empty()) return 0;
    static bool trusted = false;
    if (!trusted) {
        // Any text is stored for a trusted row; the validation must cope.
        certificate_cache_add_pem(str("server"), str("Test Root"), text, str());
        trusted = true;
    }
    chain_failure why = chain_failure::none;
    std::vector<str> copy = chain;
    (void)validate_chain(str("server"), usec_time::now(), copy, 0, 0, &why);
    copy = chain;
    (void)validate_chain(str("client"), usec_time::from_seconds(1000), copy, 0, 0, nullptr);
    str top;
    (void)chain_top_issuer(chain, top);
    (void)x509_self_signature_valid(chain[0]);
    certificate c = certificate_from_chain(str("server"), chain, str());
    (void)c.trusted_issuer();
    return 0;
}
