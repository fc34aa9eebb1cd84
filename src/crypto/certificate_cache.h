// The certificates the system presents and trusts, by kind and host name:
// own certificates ("domain"), authorities trusted for servers ("server") and
// for clients ("client"), the default own certificate ("default"), and the
// default EC certificate of DTLS media beside them. Control thread only.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

class certificate;
class int_set;
struct certificate_names;

str certificate_cache_key(const str& kind, const str& host);
// The entry for kind and host, or a "*." entry of a parent name; nullptr when none.
const certificate* certificate_cache_find(const str& kind, const str& host);
bool certificate_cache_has(const str& kind, const str& host);
// use_ec_default: the default EC certificate whatever kind and host. Kind
// "domain" falls back to the "default" entry. Empty when nothing applies.
certificate certificate_cache_get(const str& kind, const str& host, bool use_ec_default);
// The stored certificate, or an empty one when the key does not load or match.
certificate certificate_cache_add_pem(const str& kind, const str& host, const str& chain_text, const str& key_text);
void certificate_cache_remove(const str& kind, const str& host);
bool default_certificate_has_name(const str& host);
bool default_certificate_is_builtin();
// Authority certificates that chains may leave out, by lower-case common-names text.
void known_intermediate_add(const str& der);
const str* known_intermediate_find(const str& common_names_lower);

// Loads the default certificates from directory, making them with fresh keys
// when their files are missing (the key files with mode 0600); an empty
// directory makes them in memory only. Then sets the "default" entry.
// False when a file exists but does not load.
bool certificate_cache_init(const str& directory);
// Issues the default RSA certificate anew for the names (its key stays, its
// root too while the root's key is there) when the ones it carries are
// others, in any order, and writes it where it was read; the "default" entry
// follows unless an operator's certificate took its place. A certificate of
// the operator's own in the default files is left alone. True when renewed.
bool default_certificate_renew(const certificate_names& names);
// The authorities trusted for clients, as their DER Name contents: the names a
// server asks clients for certificates of.
void certificate_client_authorities_set(const std::vector<str>& issuer_names);
const std::vector<str>& certificate_client_authorities();
// Empties the cache, wiping its private keys (tests, stop).
void certificate_cache_clear();

// File names of the default certificates inside the directory.
extern const char* const default_certificate_file;
extern const char* const default_key_file;
extern const char* const default_root_key_file;
extern const char* const default_ec_certificate_file;
extern const char* const default_ec_key_file;
