// Writing certificates and keys: the default own certificates that every
// installation makes for itself at first start (an RSA "localhost" certificate
// issued by its own root, and a self-signed P-256 "WebRTC" certificate), so
// that no two installations share a private key.
#pragma once

class str;

// PEM texts: chain (leaf, then root) and PKCS#1 key; false without random bytes.
bool make_default_rsa_certificate(str& chain_pem, str& key_pem);
// PEM texts: one self-signed certificate and its SEC 1 key.
bool make_default_ec_certificate(str& chain_pem, str& key_pem);
