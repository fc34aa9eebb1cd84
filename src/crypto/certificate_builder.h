// Writing certificates and keys: the default own certificates that every
// installation makes for itself at first start (an RSA "localhost" certificate
// issued by its own root, and a self-signed P-256 "WebRTC" certificate), so
// that no two installations share a private key.
#pragma once
#include "core/str.h"
#include <vector>

// The subjectAltNames of the default certificate: host names (dNSName) and
// raw addresses of 4 or 16 bytes (iPAddress), in the order given.
struct certificate_names {
    std::vector<str> hosts;
    std::vector<str> addresses;

    bool operator==(const certificate_names&) const = default;
};

// PEM texts: chain (leaf for the names, then root), the leaf's PKCS#1 key and
// the root's; false without random bytes.
bool make_default_rsa_certificate(const certificate_names& names, str& chain_pem, str& key_pem, str& root_key_pem);
// A chain of the default form for the names with the key of the leaf of
// chain_pem, issued by its root when root_key_pem is that root's key, else by
// a new root, whose key root_key_pem then becomes (made_root set). False
// when the chain holds no RSA leaf or no random bytes come.
bool renew_default_rsa_certificate(const certificate_names& names, const str& chain_pem, str& root_key_pem,
                                   str& new_chain_pem, bool& made_root);
// Whether the DER certificate was issued by a default root (of any
// installation): what an operator put in place of the files is not.
bool is_default_rsa_leaf(const str& der);
// The subjectAltNames of a DER certificate.
certificate_names certificate_names_of(const str& der);
// PEM texts: one self-signed certificate and its SEC 1 key.
bool make_default_ec_certificate(str& chain_pem, str& key_pem);
