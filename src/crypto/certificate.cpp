/*
 * Reads certificates and private keys into the certificate record and checks that the two belong
 * together. PEM text is cut into DER blocks, which x509_parse and parse_private_key take apart
 * with der_take, removing one element at a time from the front of a working copy. The order of
 * those calls therefore has to follow the field order of the standards. An element with another
 * tag stays in place and reads as empty, which is how optional fields are passed over. parse_chain
 * must run before key_matches, because the comparison uses the public fields it fills.
 */
#include "crypto/certificate.h"
#include "core/log.h"
#include "crypto/chain_validation.h"
#include "crypto/p256.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/timezone.h"

#include <cstring>

namespace {

// Whole identifier bytes are compared, so SEQUENCE and SET include the constructed bit: 0x10 +
// 0x20 = 0x30 and 0x11 + 0x20 = 0x31.
constexpr int tag_integer = 0x02;
constexpr int tag_bit_string = 0x03;
constexpr int tag_octet_string = 0x04;
constexpr int tag_oid = 0x06;
constexpr int tag_utc_time = 23;
constexpr int tag_sequence = 0x30;
constexpr int tag_set = 0x31;

const str oid_common_name("\x55\x04\x03", 3);
const str oid_unit_name("\x55\x04\x0B", 3);
const str oid_alt_name("\x55\x1D\x11", 3);
const str oid_basic_constraints("\x55\x1D\x13", 3);
const str oid_ec_public_key("\x2A\x86\x48\xCE\x3D\x02\x01", 7);

void log_line(int level, const str& text) { LOG_AT(log_tls, level, 0, text); }

// The header of the element at the front of text (after any zero bytes):
// where it starts, its tag, where its content starts and how long it is.
// False when fewer than two bytes remain or the element does not fit.
struct der_header {
    int start = 0;
    int tag = 0;
    int content = 0;
    int length = 0;
};

// After none the readers leave the text as it is; after broken they empty it, so that a loop over
// a damaged list comes to an end.
enum class header_result { none, ok, broken };

header_result read_header(const str& text, der_header& h) {
    const unsigned char* p = text.udata();
    int n = text.length();
    // Skipping zero bytes also steps over the unused-bits byte of a BIT STRING; x509_parse relies
    // on that to reach the RSA key inside one.
    int pos = 0;
    while (pos < n && p[pos] == 0) pos++;
    if (n - pos < 2) return header_result::none;
    h.start = pos;
    h.tag = p[pos];
    int first = p[pos + 1];
    int at = pos + 2;
    // A first byte below 0x80 is the length itself; otherwise its low seven bits count the length
    // bytes that follow. For 30 82 01 0A the count is 2, the length 0x010A = 266, and the content
    // starts at pos + 4.
    uint64_t length = uint64_t(first);
    if (first >= 0x80) {
        int count = first & 0x7F;
        if (count == 0 || count > 4 || count > n - at) return header_result::broken;
        length = 0;
        for (int i = 0; i < count; i++) length = (length << 8) | p[at + i];
        at += count;
    }
    // Compared as 64-bit values before narrowing: four length bytes can say 0xFFFFFFFF, which as
    // an int would be negative and slip under the limit.
    if (length > uint64_t(n - at)) return header_result::broken;
    h.content = at;
    h.length = int(length);
    return header_result::ok;
}

// DER puts a zero byte before a number whose top bit is set, other sources may not; without it,
// key_matches can compare numbers as bytes. A value of zero bytes only becomes empty.
str strip_leading_zeros(const str& v) {
    int i = 0;
    while (i < v.length() && v.at(i) == 0) i++;
    return v.substr(i);
}

str hex_lower(const str& bytes) { return hex_encode(bytes, false); }

bool utf8_or_printable(int tag) { return tag == 12 || tag == 19 || tag == 20; }

}  // namespace

// ---- DER ----

bool der_is_string_type(int tag) { return tag == 12 || tag == 19 || tag == 23 || tag == 24; }

// A tag of 0 afterwards means that nothing was taken. No element can report it, since read_header
// skips zero bytes in front.
str der_take_any(str& text, int& tag) {
    tag = 0;
    der_header h;
    header_result r = read_header(text, h);
    if (r == header_result::none) return str();
    if (r == header_result::broken) {
        text.clear();
        return str();
    }
    tag = h.tag;
    str content = text.substr(h.content, h.length);
    text = text.substr(h.content + h.length);
    return content;
}

// An empty result has several meanings: an element without content, another tag, too little text
// or a broken header. Only the first and the last shorten the text, so loops compare its length
// before and after.
str der_take(str& text, int tag) {
    der_header h;
    header_result r = read_header(text, h);
    if (r == header_result::none) return str();
    if (r == header_result::broken) {
        text.clear();
        return str();
    }
    if (h.tag != tag && !(der_is_string_type(tag) && der_is_string_type(h.tag))) return str();
    str content = text.substr(h.content, h.length);
    text = text.substr(h.content + h.length);
    return content;
}

// The shortest length form is chosen, as DER demands: 100 bytes give 64, 200 give 81 C8 and 300
// give 82 01 2C. Three length bytes reach up to 16777215 bytes of content.
str der_encode(int tag, const str& content) {
    str out;
    out += char(tag);
    int n = content.length();
    if (n < 128) {
        out += char(n);
    } else if (n < 256) {
        out += char(0x81);
        out += char(n);
    } else if (n < 65536) {
        out += char(0x82);
        out += char(n >> 8);
        out += char(n);
    } else {
        out += char(0x83);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
    }
    return out + content;
}

// ---- X.509 ----

std::vector<x509_alt_name> x509_alt_names(const str& extensions) {
    std::vector<x509_alt_name> out;
    str exts = extensions;
    str list = der_take(exts, tag_sequence);
    while (!list.empty()) {
        int before = list.length();
        str ext = der_take(list, tag_sequence);
        // Nothing was taken, so another round would see the same bytes and never end. An empty
        // SEQUENCE does shorten the list and is merely passed over.
        if (ext.empty() && list.length() == before) break;
        str oid = der_take(ext, tag_oid);
        if (oid != oid_alt_name) continue;
        der_take(ext, 0x01);   // critical flag, when present
        str octets = der_take(ext, tag_octet_string);
        str names = der_take(octets, tag_sequence);
        while (!names.empty()) {
            int tag = 0;
            str value = der_take_any(names, tag);
            // A single leftover byte keeps names non-empty without yielding an element; this ends
            // the loop then.
            if (tag == 0) break;
            out.push_back(x509_alt_name{tag, value});
        }
    }
    return out;
}

// The first basicConstraints extension decides. An empty SEQUENCE in it means no authority,
// because cA defaults to FALSE and DER leaves defaults out.
bool x509_is_authority(const str& extensions) {
    str exts = extensions;
    str list = der_take(exts, tag_sequence);
    while (!list.empty()) {
        int before = list.length();
        str ext = der_take(list, tag_sequence);
        if (ext.empty() && list.length() == before) break;
        if (der_take(ext, tag_oid) != oid_basic_constraints) continue;
        der_take(ext, 0x01);
        str octets = der_take(ext, tag_octet_string);
        str seq = der_take(octets, tag_sequence);
        str ca = der_take(seq, 0x01);
        return ca.length() == 1 && ca.at(0) != 0;
    }
    return false;
}

namespace {

// Walks the first attribute of every RDN of a Name.
template <class F>
void walk_name(const str& name, F&& visit) {
    str rest = name;
    while (!rest.empty()) {
        int before = rest.length();
        str set = der_take(rest, tag_set);
        if (set.empty()) {
            // An unchanged length means something other than a SET is in front, and the walk
            // stops; an empty SET was consumed and is skipped.
            if (rest.length() == before) break;
            continue;
        }
        str attribute = der_take(set, tag_sequence);
        str oid = der_take(attribute, tag_oid);
        int tag = 0;
        str value = der_take_any(attribute, tag);
        visit(oid, tag, value);
    }
}

}  // namespace

// Each commonName is listed, but only the last organizationalUnitName is remembered. Alternative
// names are added whatever their tag, so an iPAddress entry appears as its raw address bytes, not
// as dotted text.
std::vector<str> x509_host_names(const str& subject, const str& extensions) {
    std::vector<str> names;
    str unit;
    bool have_unit = false, have_common = false;
    walk_name(subject, [&](const str& oid, int tag, const str& value) {
        if (!utf8_or_printable(tag)) return;
        if (oid == oid_common_name) {
            names.push_back(value);
            have_common = true;
        } else if (oid == oid_unit_name) {
            unit = value;
            have_unit = true;
        }
    });
    if (!have_common && have_unit) names.push_back(unit);
    for (const x509_alt_name& a : x509_alt_names(extensions)) names.push_back(a.value);
    return names;
}

str x509_name_common_names(const str& name) {
    str out;
    // A flag rather than a test for empty output, so that an empty first value still gets its
    // separator: values "" and "b" give "#b".
    bool first = true;
    walk_name(name, [&](const str& oid, int tag, const str& value) {
        if (!utf8_or_printable(tag) || (oid != oid_common_name && oid != oid_unit_name)) return;
        if (!first) out += '#';
        out += value;
        first = false;
    });
    return out;
}

// Later values replace earlier ones here: the last PrintableString commonName wins, otherwise the
// last UTF8String commonName or unit name in the order of the Name.
str x509_name_display_name(const str& name) {
    str printable, shared;
    walk_name(name, [&](const str& oid, int tag, const str& value) {
        if (oid == oid_common_name && tag == 19) printable = value;
        if ((oid == oid_common_name && tag == 12) || (oid == oid_unit_name && utf8_or_printable(tag))) shared = value;
    });
    return !printable.empty() ? printable : shared;
}

// Unlike x509_name_display_name, the fallback keeps the first non-empty value, which may be a unit
// name if that stands before the commonName.
str x509_common_name(const str& name) {
    str printable, other;
    walk_name(name, [&](const str& oid, int tag, const str& value) {
        if (oid == oid_common_name && tag == 19) printable = value;
        else if ((oid == oid_common_name || oid == oid_unit_name) && utf8_or_printable(tag) && other.empty())
            other = value;
    });
    return !printable.empty() ? printable : other;
}

x509_certificate x509_parse(const str& der) {
    x509_certificate x;
    str text = der;
    str cert = der_take(text, tag_sequence);
    der_header h;
    // The signature covers the tag and length bytes too, so the element is copied whole before
    // der_take drops its header. With start 0, content 4 and length 600 that makes 604 bytes.
    if (cert.length() > 1 && read_header(cert, h) == header_result::ok) x.tbs = cert.substr(h.start, h.content + h.length - h.start);
    str tbs = der_take(cert, tag_sequence);
    x.signature_algorithm = der_take(cert, tag_sequence);
    // The first content byte counts unused bits and is zero for signatures; stripping removes it
    // together with any zero bytes the signature itself begins with.
    x.signature = strip_leading_zeros(der_take(cert, tag_bit_string));

    // The version is absent in version 1 certificates; the serial number is then already in front
    // and stays there.
    der_take(tbs, 0xA0);
    x.serial = der_take(tbs, tag_integer);
    der_take(tbs, tag_sequence);
    x.issuer = der_take(tbs, tag_sequence);
    str validity = der_take(tbs, tag_sequence);
    // der_take accepts GeneralizedTime here as well, so the text may have a two-digit or a
    // four-digit year; x509_time_to_usec tells them apart by length.
    x.not_before = der_take(validity, tag_utc_time);
    x.not_after = der_take(validity, tag_utc_time);
    x.subject = der_take(tbs, tag_sequence);
    str spki = der_take(tbs, tag_sequence);
    // Optional issuer and subject unique ids may stand before the extensions.
    der_take(tbs, 0x81);
    der_take(tbs, 0x82);
    x.extensions = der_take(tbs, 0xA3);

    str algorithm = der_take(spki, tag_sequence);
    str bits = der_take(spki, tag_bit_string);
    x.key_algorithm = der_take(algorithm, tag_oid);
    // RSA keys carry a NULL here instead of an OID, which der_take does not match, so the
    // parameters stay empty.
    x.key_parameters = der_take(algorithm, tag_oid);
    if (x.key_algorithm == oid_ec_public_key) {
        x.is_ec = true;
        // Only uncompressed points are understood: unused-bits byte, 0x04, X, Y.
        if (bits.length() >= 3 && bits.at(1) == 4) x.ec_point = bits.substr(2);
    } else {
        str key = der_take(bits, tag_sequence);
        x.rsa_modulus = strip_leading_zeros(der_take(key, tag_integer));
        x.rsa_exponent = strip_leading_zeros(der_take(key, tag_integer));
    }
    x.host_names = x509_host_names(x.subject, x.extensions);
    return x;
}

str x509_first_host_name(const str& der) {
    x509_certificate x = x509_parse(der);
    return x.host_names.empty() ? str("???") : x.host_names[0];
}

str certificate_first_host_name(const str& der) { return x509_first_host_name(der); }

// Fifteen characters are a GeneralizedTime such as 20300102030405Z, with the month at offset 4.
// Otherwise the month is at offset 2, as in 300102030405Z.
usec_time x509_time_to_usec(const str& text) {
    int year, at;
    if (text.length() == 15) {
        year = text.substr(0, 4).to_int();
        at = 4;
    } else {
        year = text.substr(0, 2).to_int();
        year += year < 50 ? 2000 : 1900;   // RFC 5280: 50 and above are 19YY
        at = 2;
    }
    int month = text.substr(at, 2).to_int(), day = text.substr(at + 2, 2).to_int();
    int hour = text.substr(at + 4, 2).to_int(), minute = text.substr(at + 6, 2).to_int();
    int second = text.substr(at + 8, 2).to_int();
    // Dates outside the range give the same zero time as a failed conversion, so an expiry of
    // 99991231235959Z also comes out as zero.
    if (year < 2000 || year > 2099) return usec_time();
    int64_t seconds = local_time_to_epoch(str(), year, month, day, hour, minute, second);
    if (seconds <= 0) return usec_time();
    return usec_time::from_seconds(uint64_t(seconds));
}

// ---- PEM ----

std::vector<str> pem_extract_blocks(const str& text, const str& begin_marker, const str& end_marker) {
    std::vector<str> blocks;
    str gathered;
    bool begun = false;
    const str trim_set(" \t\r\n");
    str begin_upper = begin_marker.to_upper(), end_upper = end_marker.to_upper();
    int n = text.length(), pos = 0;
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        str line = text.substr(pos, end - pos).trim(trim_set);
        // A line ends at CR, LF, CR LF or LF CR.
        if (end < n) {
            int c = text.at(end);
            end++;
            if (end < n && (text.at(end) == '\r' || text.at(end) == '\n') && text.at(end) != c) end++;
        }
        pos = end;
        if (line.empty()) continue;
        if (line.at(0) == '-') {
            // Dashes and blanks come off both ends, so "-----BEGIN CERTIFICATE-----" compares as
            // "BEGIN CERTIFICATE". The whole label must match: "BEGIN RSA PRIVATE KEY" is not
            // taken for "BEGIN PRIVATE KEY".
            str marker = line.trim('-').trim(trim_set).to_upper();
            if (marker == begin_upper) {
                // Text after an end marker is still gathered, for example descriptions between two
                // certificates; clearing here keeps it out of the next block.
                gathered.clear();
                begun = true;
            } else if (marker == end_upper) {
                blocks.push_back(base64_decode(gathered));
            }
            continue;
        }
        if (begun) gathered += line;
    }
    return blocks;
}

str pem_encode(const str& der, const char* label) {
    str out = str("-----BEGIN ") + label + "-----\n";
    // Sixteen groups of four characters: 64 to a line.
    return out + base64_encode(der, 16).replace_all(str("\r\n"), str("\n")) + "\n-----END " + label + "-----\n";
}

// ---- the record ----

void secure_wipe(str& secret) {
    if (secret.length() > 0) {
        char* p = secret.writable_data();
        // The volatile writes cannot be optimized away, although nothing reads the bytes again
        // before the buffer is let go.
        volatile char* v = p;
        for (int i = 0; i < secret.length(); i++) v[i] = 0;
    }
    secret.clear();
}

// The chain and the public fields stay; has_private_key is false afterwards.
void certificate::wipe_private_key() {
    secure_wipe(private_key_der_);
    secure_wipe(ec_private_key_);
    secure_wipe(private_n_);
    secure_wipe(private_e_);
    secure_wipe(private_d_);
    secure_wipe(private_p_);
    secure_wipe(private_q_);
}

// Handles both stored forms, 64 bytes from a certificate and 65 from a JSON key. Points of any
// other length, such as the 96 bytes of P-384, give an empty result.
str certificate::ec_public_point() const {
    if (ec_point_.length() == 64) return str(char(4)) + ec_point_;
    if (ec_point_.length() == 65) return ec_point_;
    return str();
}

void certificate::parse_chain(const str& kind) {
    if (chain.empty()) return;
    if (kind == "client" || kind == "server") {
        // validate_chain works on a copy, so chain keeps the certificates as they were supplied.
        std::vector<str> copy = chain;
        validation_failure = chain_failure::none;
        trusted_issuer_ = validate_chain(kind, usec_time::now(), copy, 0, 0, &validation_failure);
        // Without a trusted issuer the fields below are not filled. On a fresh record key_matches
        // then refuses every key, since there is no public key to compare with.
        if (trusted_issuer_.empty()) return;
    }
    x509_certificate x = x509_parse(chain[0]);
    serial = x.serial;
    issuer = x.issuer;
    subject = x.subject;
    extensions = x.extensions;
    host_names = x.host_names;
    rsa_modulus_ = x.rsa_modulus;
    rsa_exponent_ = x.rsa_exponent;
    not_before = x.not_before;
    not_after = x.not_after;
    key_algorithm = x.key_algorithm;
    key_parameters = x.key_parameters;
    ec_point_ = x.ec_point;
    is_ec_ = x.is_ec;
}

// Tells three layouts apart by their first elements: version 1 is an EC key, version 0 followed by
// a SEQUENCE is a PKCS#8 wrapper, and version 0 followed by an integer is a PKCS#1 RSA key.
void certificate::parse_private_key() {
    str text = private_key_der_;
    if (text.empty()) return;
    str outer = der_take(text, tag_sequence);
    str version = der_take(outer, tag_integer);
    if (version.length() == 1 && version.at(0) == 1) {
        ec_private_key_ = der_take(outer, tag_octet_string);
        is_ec_ = true;
        return;
    }
    if (!(version.length() == 1 && version.at(0) == 0)) {
        log_line(5, "Cannot read private RSA key");
        return;
    }
    if (outer.at(0) == tag_sequence) {
        str algorithm = der_take(outer, tag_sequence);
        LOG_AT(log_tls, 9, 0, str("Private key algorithm ") + hex_lower(algorithm));
        // The wrapper is replaced by the key inside it, which the call below then reads as one of
        // the plain forms. Each level is shorter than the one around it, so the recursion ends.
        private_key_der_ = der_take(outer, tag_octet_string);
        // The whole algorithm content is compared, parameters included, so an EC key on a curve
        // other than this one is not parsed. The explicit length keeps the zero byte at the end.
        static const str rsa_algorithm("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 13);
        static const str ec_algorithm("\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 19);
        if (algorithm == rsa_algorithm || algorithm == ec_algorithm) parse_private_key();
        return;
    }
    // PKCS#1 fixes this order. The exponents and the coefficient that follow the primes are left
    // unread.
    private_n_ = strip_leading_zeros(der_take(outer, tag_integer));
    private_e_ = strip_leading_zeros(der_take(outer, tag_integer));
    private_d_ = strip_leading_zeros(der_take(outer, tag_integer));
    private_p_ = strip_leading_zeros(der_take(outer, tag_integer));
    private_q_ = strip_leading_zeros(der_take(outer, tag_integer));
}

namespace {

// Whether the private key in cert belongs to the public key of its first
// certificate: an RSA key with the same modulus and exponent, or a P-256 key
// whose public point is the certificate's. A certificate whose key is of
// another kind or curve, or that could not be read, matches no key; a key
// loaded without any certificate has nothing to be compared with.
bool key_matches(const certificate& cert) {
    if (cert.chain.empty()) return true;
    if (!cert.rsa_modulus_.empty())
        return cert.rsa_modulus_ == cert.private_n_ && cert.rsa_exponent_ == cert.private_e_;
    static const str p256_curve("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8);
    if (!cert.is_ec_ || cert.key_parameters != p256_curve || cert.ec_point_.length() != 64) return false;
    if (cert.ec_private_key_.empty()) return false;
    str point = p256_public_point(cert.ec_private_key_);
    // The computed point starts with the 0x04 byte, the one from the certificate does not: 65
    // bytes against 64.
    return point.length() == 65 && point.substr(1) == cert.ec_point_;
}

}  // namespace

// The chain is parsed first because the key is compared with it. When this returns false the
// record still holds whatever was read, key included, so a caller that gives up has to wipe it.
bool certificate_load_pem(certificate& cert, const str& kind, const str& chain_text, const str& key_text) {
    cert.chain = pem_extract_blocks(chain_text, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    cert.parse_chain(kind);
    if (key_text.empty()) return true;
    if (key_text.at(0) == '{') {
        json_value key = json_value::from_text(key_text);
        // An RSA key in JSON form has a modulus "n"; anything else is read as an EC key.
        if (key.has_string(str("n"))) {
            cert.private_n_ = strip_leading_zeros(base64url_decode(key.get_string(str("n"))));
            cert.private_e_ = strip_leading_zeros(base64url_decode(key.get_string(str("e"))));
            cert.private_d_ = strip_leading_zeros(base64url_decode(key.get_string(str("d"))));
            cert.private_p_ = strip_leading_zeros(base64url_decode(key.get_string(str("p"))));
            cert.private_q_ = strip_leading_zeros(base64url_decode(key.get_string(str("q"))));
        } else {
            cert.ec_private_key_ = base64_decode(key.get_string(str("d")));
            str point = str(char(4)) + base64_decode(key.get_string(str("x"))) + base64_decode(key.get_string(str("y")));
            // A point from the certificate is kept, so that key_matches compares the scalar with
            // the certificate and not with the key's own text.
            if (cert.ec_point_.empty()) cert.ec_point_ = point;
            cert.is_ec_ = true;
        }
    } else {
        static const char* const labels[][2] = {{"BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY"},
                                                {"BEGIN PRIVATE KEY", "END PRIVATE KEY"},
                                                {"BEGIN EC PRIVATE KEY", "END EC PRIVATE KEY"}};
        std::vector<str> blocks;
        // The first label with a block wins and only its first block is used. An "EC PARAMETERS"
        // block in front of an EC key matches no label and is passed over.
        for (const auto& l : labels) {
            blocks = pem_extract_blocks(key_text, str(l[0]), str(l[1]));
            if (!blocks.empty()) break;
        }
        if (blocks.empty()) {
            log_line(5, "Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)");
            return false;
        }
        cert.private_key_der_ = blocks[0];
        cert.parse_private_key();
    }
    if (!key_matches(cert)) {
        log_line(2, "Private and public key don't match");
        return false;
    }
    return true;
}

certificate certificate_from_der(const str& kind, const str& der) {
    certificate c;
    c.chain.push_back(der);
    c.parse_chain(kind);
    return c;
}

// The key is not compared with the chain as certificate_load_pem does, so the caller has to pass a
// pair that belongs together.
certificate certificate_from_chain(const str& kind, const std::vector<str>& ders, const str& key_der) {
    certificate c;
    c.chain = ders;
    c.parse_chain(kind);
    if (!key_der.empty()) {
        c.private_key_der_ = key_der;
        c.parse_private_key();
    }
    return c;
}
