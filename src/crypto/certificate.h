// X.509 certificates: the record of one chain with the fields read from its
// first certificate and an optional private key, the small DER reader every
// certificate reader shares, PEM blocks, and the loading of chains and keys.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include <vector>

// ---- DER reading ----
// The text is input and output: a successful read takes the element off its
// front. Reads never go past the text: an element whose length runs past the
// end, or whose length field is longer than four bytes, ends the reading (the
// result is empty and the text is emptied).
str der_take(str& text, int tag);
str der_take_any(str& text, int& tag);
// UTF8String, PrintableString, UTCTime and GeneralizedTime: taken for each other.
bool der_is_string_type(int tag);
// One element: tag, length (short form, 0x81, 0x82 or 0x83 form) and content.
str der_encode(int tag, const str& content);

// ---- X.509 reading ----
// One subjectAltName entry: its context tag (0x82 dNSName, 0x87 iPAddress, ...)
// and its content.
struct x509_alt_name {
    int tag = 0;
    str value;
};

// The parsed view of one DER certificate.
struct x509_certificate {
    bool is_ec = false;
    str issuer;               // Name content
    str subject;              // Name content
    str extensions;           // the whole Extensions element
    str key_algorithm;        // OID content
    str rsa_modulus;          // big-endian, no leading zeros
    str rsa_exponent;
    str ec_point;             // X and Y, 64 bytes for P-256
    str tbs;                  // the TBSCertificate element as signed
    str serial;
    str not_before;
    str not_after;
    str key_parameters;       // curve OID content; empty for RSA
    str signature_algorithm;  // content of the outer AlgorithmIdentifier
    str signature;            // BIT STRING content without leading zero bytes
    std::vector<str> host_names;
};

x509_certificate x509_parse(const str& der);
// Common names (and, without any, the last organizationalUnitName) of the
// subject, then every subjectAltName content in order.
std::vector<str> x509_host_names(const str& subject, const str& extensions);
// The subjectAltName entries with their tags.
std::vector<x509_alt_name> x509_alt_names(const str& extensions);
// basicConstraints: whether the extension is present and says cA TRUE.
bool x509_is_authority(const str& extensions);
// commonName and organizationalUnitName values joined with "#".
str x509_name_common_names(const str& name);
str x509_name_display_name(const str& name);
// The commonName of a Name (PrintableString preferred), empty when none.
str x509_common_name(const str& name);
// The first host name of a DER certificate, "???" when it has none.
str x509_first_host_name(const str& der);
str certificate_first_host_name(const str& der);
// Seconds since 1970 of a UTCTime or GeneralizedTime text, 0 outside 2000-2099.
usec_time x509_time_to_usec(const str& text);

// ---- PEM ----
// The Base64-decoded blocks between begin and end marker lines (markers given
// without dashes, e.g. "BEGIN CERTIFICATE"), compared in upper case.
std::vector<str> pem_extract_blocks(const str& text, const str& begin_marker, const str& end_marker);
// A DER block as PEM text with the given label ("CERTIFICATE").
str pem_encode(const str& der, const char* label);

enum class chain_failure;

// ---- the record ----
class certificate {
public:
    std::vector<str> chain;   // DER, the certificate itself first
    str serial;
    str issuer;
    str subject;
    str extensions;
    std::vector<str> host_names;
    str rsa_modulus_;
    str rsa_exponent_;
    str not_before;
    str not_after;
    str trusted_issuer_;
    chain_failure validation_failure{};   // why trusted_issuer_ stayed empty
    str key_algorithm;
    str key_parameters;
    str ec_point_;            // 64 bytes from a certificate, 0x04 X Y from a JSON key
    bool is_ec_ = false;
    str private_key_der_;
    str ec_private_key_;
    str private_n_, private_e_, private_d_, private_p_, private_q_;

    // Fills the fields from chain, validating first for kinds "client" and "server".
    void parse_chain(const str& kind);
    // Fills the private-key fields from private_key_der_.
    void parse_private_key();
    // Overwrites the private key material in place (where no other copy
    // shares it) and empties it.
    void wipe_private_key();

    bool is_empty() const { return chain.empty(); }
    std::vector<str> chain_ders() const { return chain; }
    str leaf_der() const { return chain.empty() ? str() : chain[0]; }
    str get_issuer() const { return issuer; }
    str get_subject() const { return subject; }
    std::vector<str> get_host_names() const { return host_names; }
    str rsa_modulus() const { return rsa_modulus_; }
    str rsa_exponent() const { return rsa_exponent_; }
    str ec_point() const { return ec_point_; }
    str get_key_parameters() const { return key_parameters; }
    bool is_ec() const { return is_ec_; }
    str trusted_issuer() const { return trusted_issuer_; }
    usec_time not_after_time() const { return x509_time_to_usec(not_after); }
    str private_key_der() const { return private_key_der_; }
    str ec_private_key() const { return ec_private_key_; }
    str private_n() const { return private_n_; }
    str private_e() const { return private_e_; }
    str private_d() const { return private_d_; }
    str private_p() const { return private_p_; }
    str private_q() const { return private_q_; }
    // The EC public point as 0x04 X Y whatever the source; empty without one.
    str ec_public_point() const;
    bool has_private_key() const { return !ec_private_key_.empty() || !private_d_.empty(); }
};

// False only when a key text was given and no key block was found or the key
// does not belong to the certificate (RSA modulus, or EC public point).
bool certificate_load_pem(certificate& cert, const str& kind, const str& chain_text, const str& key_text);
certificate certificate_from_der(const str& kind, const str& der);
certificate certificate_from_chain(const str& kind, const std::vector<str>& ders, const str& key_der);

// Overwrites a byte text in place when this value is the only one holding its
// buffer, then empties it; secrets leave no copy in freed memory that way.
void secure_wipe(str& secret);
