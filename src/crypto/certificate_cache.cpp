/*
 * Keeps certificates in one map keyed by a text of kind and host, and answers exact and wildcard
 * lookups from it. At start certificate_cache_init has load_or_make read or make the PEM texts,
 * which stay in defaults(); their parsed forms go to the two builtin records, and the RSA one is
 * also copied into the "default" entry. Another certificate may take that entry over, while the
 * builtin record stays for comparison and a removal loads the self-made one again from the texts.
 * Renewal works on the same texts and records, so the start-up must have succeeded first. All
 * state sits in function statics without a lock.
 */
#include "crypto/certificate_cache.h"
#include "core/file.h"
#include "core/int_set.h"
#include "core/log.h"
#include "crypto/certificate.h"
#include "core/format.h"
#include "crypto/certificate_builder.h"

#include <algorithm>
#include <map>

const char* const default_certificate_file = "default_certificate.pem";
const char* const default_key_file = "default_key.pem";
const char* const default_root_key_file = "default_root_key.pem";
const char* const default_ec_certificate_file = "webrtc_certificate.pem";
const char* const default_ec_key_file = "webrtc_key.pem";

namespace {

// Keys come from certificate_cache_key or are its constant "default". Map nodes do not move, so a
// pointer from certificate_cache_find stays valid while other entries come and go, until its own
// entry is erased.
std::map<str, certificate>& cache() {
    static std::map<str, certificate> entries;
    return entries;
}

std::map<str, str>& intermediates() {
    static std::map<str, str> entries;
    return entries;
}

// The PEM texts behind the builtin records. A renewal needs chain for the leaf's public key and
// loads the new chain with the unchanged key text.
struct default_texts {
    str directory;   // where the files are; empty: in memory only
    str chain;
    str key;
    str root_key;    // empty when a start before kept none
    str ec_chain;
    str ec_key;
    // Kept sorted, so that the same names asked for again in another order are not logged again.
    certificate_names declined;   // the names last left out of an operator's certificate
};

default_texts& defaults() {
    static default_texts t;
    return t;
}

// Empty until certificate_cache_init has succeeded, which is how default_certificate_renew knows
// that there is nothing to renew.
certificate& builtin_default() {
    static certificate c;
    return c;
}

certificate& builtin_ec_default() {
    static certificate c;
    return c;
}

void log_line(int level, const str& text) { LOG_AT(log_tls, level, 0, text); }

// "." gives "./default_key.pem", and a directory that ends in "/" gets no second one. An empty
// directory would give a path at the file system's root, so callers test for it first.
str file_in(const str& directory, const char* name) {
    str dir = directory;
    if (!dir.ends_with("/")) dir += '/';
    return dir + name;
}

// The pair of files of one default certificate: read when both exist, else
// made afresh and written (the key readable by the owner only). The RSA one
// keeps its root's key beside it, for the renewals.
bool load_or_make(const str& directory, const char* cert_file, const char* key_file, bool ec, str& chain, str& key,
                  str* root_key) {
    str cert_path, key_path, root_key_path;
    if (!directory.empty()) {
        cert_path = file_in(directory, cert_file);
        key_path = file_in(directory, key_file);
        root_key_path = file_in(directory, default_root_key_file);
        // An empty file counts as missing, and one file without the other is no pair: both are
        // then made anew.
        if (file_not_empty(cert_path) && file_not_empty(key_path)) {
            chain = load_file(cert_path);
            key = load_file(key_path);
            // A missing root key is no failure: *root_key keeps what it had, and a later renewal
            // makes a new root.
            if (root_key && file_not_empty(root_key_path)) *root_key = load_file(root_key_path);
            return true;
        }
    }
    certificate_names names;
    names.hosts.push_back(str("localhost"));
    str made_root_key;
    bool made = ec ? make_default_ec_certificate(chain, key) : make_default_rsa_certificate(names, chain, key, made_root_key);
    if (!made) {
        log_line(1, "Could not make the default certificates");
        return false;
    }
    if (root_key) *root_key = made_root_key;
    secure_wipe(made_root_key);
    if (directory.empty()) return true;
    // The certificate is written last. Reading wants both files, so in a fresh directory a stop
    // between these writes leaves no pair, and the next start makes a new one.
    if (root_key && !write_secret_file(*root_key, root_key_path)) return false;
    if (!write_secret_file(key, key_path) || !write_file(chain, cert_path)) return false;
    log_line(5, str("Made default certificate ") + cert_path);
    return true;
}

// Works on a copy, so the caller's order stays. Sorting makes == ignore the order: {"b", "a"}
// equals {"a", "b"}, but a name given twice still differs from the same name given once.
certificate_names sorted(certificate_names names) {
    std::sort(names.hosts.begin(), names.hosts.end());
    std::sort(names.addresses.begin(), names.addresses.end());
    return names;
}

}  // namespace

// ("server", "Example.COM") gives "server example.com": the host is folded to lower case, the kind
// is not. For the kind "default" the host plays no part.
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
    // Goes from the nearest parent outwards, so the closest wildcard wins: "a.b.example.com" tries
    // "*.b.example.com", "*.example.com", then "*.com". A trailing dot leaves an empty rest, which
    // ends the search.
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

// Hands out a copy, private key included, which stays usable after the cache entry is replaced or
// removed.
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
    // Loaded into a local record first: texts that fail leave the entry already stored under this
    // key untouched.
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
    // The "default" entry is not left vacant: it is loaded again from the texts in defaults(), so
    // after a renewal the renewed certificate comes back.
    if (key == "default") {
        certificate c;
        certificate_load_pem(c, str("domain"), defaults().chain, defaults().key);
        cache()[key] = c;
    }
}

bool default_certificate_has_name(const str& host) {
    auto it = cache().find(str("default"));
    if (it == cache().end()) return false;
    // The self-made certificate names the system and its tenants so that
    // devices told to trust it accept it; nobody else does, so links (which
    // ask here) choose https by it only for the name it always had.
    if (default_certificate_is_builtin() && is_default_rsa_leaf(it->second.leaf_der())) return host == "localhost";
    for (const str& n : it->second.host_names)
        if (n == host) return true;
    return false;
}

// Compares issuer and subject names only, not keys, between the entry in use and the builtin
// record.
bool default_certificate_is_builtin() {
    auto it = cache().find(str("default"));
    if (it == cache().end()) return false;
    return it->second.issuer == builtin_default().issuer && it->second.subject == builtin_default().subject;
}

void known_intermediate_add(const str& der) {
    x509_certificate x = x509_parse(der);
    // A second certificate with the same common names replaces the first.
    intermediates()[x509_name_common_names(x.subject).to_lower()] = der;
}

const str* known_intermediate_find(const str& common_names_lower) {
    auto it = intermediates().find(common_names_lower);
    return it == intermediates().end() ? nullptr : &it->second;
}

bool certificate_cache_init(const str& directory) {
    default_texts& t = defaults();
    t.directory = directory;
    if (!load_or_make(directory, default_certificate_file, default_key_file, false, t.chain, t.key, &t.root_key))
        return false;
    if (!load_or_make(directory, default_ec_certificate_file, default_ec_key_file, true, t.ec_chain, t.ec_key, nullptr))
        return false;
    // Both pairs must load before a builtin record or the "default" entry changes, so a failure of
    // the second does not leave the first one in use.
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

// Builds and loads the new chain aside, writes it, and only then swaps the records in memory. A
// false return covers both "nothing to do" and a failure; the log tells them apart.
bool default_certificate_renew(const certificate_names& names) {
    default_texts& t = defaults();
    certificate& own = builtin_default();
    if (own.is_empty()) return false;
    if (!is_default_rsa_leaf(own.leaf_der())) {
        if (!(sorted(names) == t.declined)) {
            t.declined = sorted(names);
            log_line(7, "The default certificate is the operator's own: its names stay");
        }
        return false;
    }
    if (sorted(certificate_names_of(own.leaf_der())) == sorted(names)) return false;
    // A copy, since the call may replace it by a new root's key; t.root_key must stay as it was if
    // a later step fails.
    str root_key = t.root_key, chain;
    bool made_root = false;
    if (!renew_default_rsa_certificate(names, t.chain, root_key, chain, made_root)) {
        log_line(2, "Could not renew the default certificate");
        return false;
    }
    certificate fresh;
    if (!certificate_load_pem(fresh, str("domain"), chain, t.key) || fresh.is_empty()) {
        log_line(1, "The renewed default certificate does not load");
        fresh.wipe_private_key();
        return false;
    }
    // Files come before memory: when a write fails, the certificate in use stays the one it was.
    if (!t.directory.empty()) {
        // The root's key first: a chain whose root key went missing gets a
        // new root at the next renewal, one whose key is there keeps it.
        if (made_root && !write_secret_file(root_key, file_in(t.directory, default_root_key_file))) {
            fresh.wipe_private_key();
            return false;
        }
        if (!write_file(chain, file_in(t.directory, default_certificate_file))) {
            fresh.wipe_private_key();
            return false;
        }
    }
    // Must be asked before own changes, because the answer comes from comparing the "default"
    // entry with own.
    bool in_use = default_certificate_is_builtin();
    secure_wipe(t.root_key);
    t.root_key = root_key;
    t.chain = chain;
    own.wipe_private_key();
    own = fresh;
    if (in_use) cache()[str("default")] = fresh;
    // Hosts and addresses count together: two hosts and one address are logged as 3.
    log_line(5, format_text("Renewed the default certificate for %d names",
                            {format_arg_int(int(names.hosts.size() + names.addresses.size()))}));
    if (made_root)
        log_line(3, format_text("The default certificate has a new root authority (its key was not kept): devices "
                                "that trusted the one before must trust the one in %s",
                                {format_arg_cstr(default_certificate_file)}));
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
    // Erasing an entry only frees its memory, so the keys are overwritten while the entries still
    // exist.
    for (auto& e : cache()) e.second.wipe_private_key();
    cache().clear();
    intermediates().clear();
    secure_wipe(defaults().root_key);
}
