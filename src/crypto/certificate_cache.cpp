#include "crypto/certificate_cache.h"
#include "core/file.h"
#include "core/int_set.h"
#include "core/log.h"
#include "crypto/certificate.h"
#include "crypto/certificate_builder.h"

#include <map>

const char* const default_certificate_file = "default_certificate.pem";
const char* const default_key_file = "default_key.pem";
const char* const default_ec_certificate_file = "webrtc_certificate.pem";
const char* const default_ec_key_file = "webrtc_key.pem";

namespace {

std::map<str, certificate>& cache() {
    static std::map<str, certificate> entries;
    return entries;
}

std::map<str, str>& intermediates() {
    static std::map<str, str> entries;
    return entries;
}

struct default_texts {
    str chain;
    str key;
    str ec_chain;
    str ec_key;
};

default_texts& defaults() {
    static default_texts t;
    return t;
}

certificate& builtin_default() {
    static certificate c;
    return c;
}

certificate& builtin_ec_default() {
    static certificate c;
    return c;
}

void log_line(int level, const str& text) { LOG_AT(log_tls, level, 0, text); }

// The pair of files of one default certificate: read when both exist, else
// made afresh and written (the key readable by the owner only).
bool load_or_make(const str& directory, const char* cert_file, const char* key_file, bool ec, str& chain, str& key) {
    str cert_path, key_path;
    if (!directory.empty()) {
        str dir = directory;
        if (!dir.ends_with("/")) dir += '/';
        cert_path = dir + cert_file;
        key_path = dir + key_file;
        if (file_not_empty(cert_path) && file_not_empty(key_path)) {
            chain = load_file(cert_path);
            key = load_file(key_path);
            return true;
        }
    }
    bool made = ec ? make_default_ec_certificate(chain, key) : make_default_rsa_certificate(chain, key);
    if (!made) {
        log_line(1, "Could not make the default certificates");
        return false;
    }
    if (directory.empty()) return true;
    if (!write_secret_file(key, key_path) || !write_file(chain, cert_path)) return false;
    log_line(5, str("Made default certificate ") + cert_path);
    return true;
}

}  // namespace

str certificate_cache_key(const str& kind, const str& host) {
    if (kind == "default") return str("default");
    return kind + " " + host.to_lower();
}

const certificate* certificate_cache_find(const str& kind, const str& host) {
    auto& c = cache();
    auto it = c.find(certificate_cache_key(kind, host));
    if (it != c.end()) return &it->second;
    if (host.empty()) return nullptr;
    // Wildcards cover any depth below them, never the parent name itself.
    str rest = host;
    for (;;) {
        int dot = rest.find('.');
        if (dot < 0) break;
        rest = rest.substr(dot + 1);
        if (rest.empty()) break;
        it = c.find(certificate_cache_key(kind, str("*.") + rest));
        if (it != c.end()) return &it->second;
    }
    return nullptr;
}

bool certificate_cache_has(const str& kind, const str& host) { return certificate_cache_find(kind, host) != nullptr; }

certificate certificate_cache_get(const str& kind, const str& host, bool use_ec_default) {
    if (use_ec_default) return builtin_ec_default();
    const certificate* found = certificate_cache_find(kind, host);
    if (found) return *found;
    if (kind == "domain") {
        auto it = cache().find(str("default"));
        if (it != cache().end()) return it->second;
    }
    return certificate();
}

certificate certificate_cache_add_pem(const str& kind, const str& host, const str& chain_text, const str& key_text) {
    certificate c;
    if (!certificate_load_pem(c, str("default"), chain_text, key_text)) {
        c.wipe_private_key();
        return certificate();
    }
    certificate& slot = cache()[certificate_cache_key(kind, host)];
    slot.wipe_private_key();
    slot = c;
    return c;
}

void certificate_cache_remove(const str& kind, const str& host) {
    str key = certificate_cache_key(kind, host);
    auto it = cache().find(key);
    if (it != cache().end()) {
        it->second.wipe_private_key();
        cache().erase(it);
    }
    if (key == "default") {
        certificate c;
        certificate_load_pem(c, str("domain"), defaults().chain, defaults().key);
        cache()[key] = c;
    }
}

bool default_certificate_has_name(const str& host) {
    auto it = cache().find(str("default"));
    if (it == cache().end()) return false;
    for (const str& n : it->second.host_names)
        if (n == host) return true;
    return false;
}

bool default_certificate_is_builtin() {
    auto it = cache().find(str("default"));
    if (it == cache().end()) return false;
    return it->second.issuer == builtin_default().issuer && it->second.subject == builtin_default().subject;
}

void known_intermediate_add(const str& der) {
    x509_certificate x = x509_parse(der);
    intermediates()[x509_name_common_names(x.subject).to_lower()] = der;
}

const str* known_intermediate_find(const str& common_names_lower) {
    auto it = intermediates().find(common_names_lower);
    return it == intermediates().end() ? nullptr : &it->second;
}

bool certificate_cache_init(const str& directory) {
    default_texts& t = defaults();
    if (!load_or_make(directory, default_certificate_file, default_key_file, false, t.chain, t.key)) return false;
    if (!load_or_make(directory, default_ec_certificate_file, default_ec_key_file, true, t.ec_chain, t.ec_key))
        return false;
    certificate rsa, ec;
    if (!certificate_load_pem(rsa, str("domain"), t.chain, t.key) || rsa.is_empty()) {
        log_line(1, "The default certificate does not load");
        return false;
    }
    if (!certificate_load_pem(ec, str("domain"), t.ec_chain, t.ec_key) || ec.is_empty()) {
        log_line(1, "The default EC certificate does not load");
        return false;
    }
    builtin_default() = rsa;
    builtin_ec_default() = ec;
    cache()[str("default")] = rsa;
    return true;
}

namespace {
std::vector<str>& client_authorities() {
    static std::vector<str> names;
    return names;
}
}  // namespace

void certificate_client_authorities_set(const std::vector<str>& issuer_names) { client_authorities() = issuer_names; }

const std::vector<str>& certificate_client_authorities() { return client_authorities(); }

void certificate_cache_clear() {
    for (auto& e : cache()) e.second.wipe_private_key();
    cache().clear();
    intermediates().clear();
}
