#include "clients/ntlm.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"
#include "util/encoding.h"
#include "util/png.h"
#include "util/random.h"

namespace {

str (*random_source)(int) = random_bytes_string;

// ---- DES (FIPS 46-3): bit positions count from 1 at the most significant bit ----

const uint8_t initial_permutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t final_permutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                       38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                       36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                       34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const uint8_t expansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                               12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                               22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t round_permutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t permuted_choice_1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                       10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                       63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                       14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t permuted_choice_2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                       26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t key_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t s_boxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9, 7,  3, 10, 5,  0,  15, 12, 8,  2,  4,  9, 1,  7,
     5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,  8,  14, 12, 0,
     1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1, 5,  8,  12, 6,  9,  3, 2,  15, 13, 8,  10, 1,
     3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2, 8,  13, 7,  0,  9,  3,  4,  6,  10, 2, 8,
     5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1, 2,  12, 5,  10, 14, 7,  1,  10, 13, 0,
     6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4, 15, 13, 8,  11, 5,  6,  15, 0,  3,  4, 7,
     2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14, 5,  2,  8,  4,  3,  15, 0, 6,
     10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9, 14, 11, 2,  12, 4,  7,  13, 1,  5, 0,
     15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,  6,  3,  0,  14, 11, 8,  12, 7,
     1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5, 11, 10, 15, 4,  2,  7,  12, 9,  5,  6, 1,
     13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7, 0,  4,  10, 1,  13, 11, 6,  4,  3,  2, 12,
     9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,  1,  10, 14, 3,
     5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,  0,  5,  9,  2,  6,  11, 13, 8,
     1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, 1,  15, 13, 8,  10, 3,  7,  4,  12, 5,
     6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0, 6,  10, 13, 15, 3,  5,  8,  2,  1,  14, 7,
     4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

uint64_t permute(uint64_t in, int in_bits, const uint8_t* table, int n) {
    uint64_t out = 0;
    for (int i = 0; i < n; i++) out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
    return out;
}

uint32_t feistel(uint32_t right, uint64_t subkey) {
    uint64_t e = permute(right, 32, expansion, 48) ^ subkey;
    uint32_t out = 0;
    for (int i = 0; i < 8; i++) {
        int six = int((e >> (42 - 6 * i)) & 0x3f);
        int row = ((six & 0x20) >> 4) | (six & 1);
        int column = (six >> 1) & 0xf;
        out = (out << 4) | s_boxes[i][row * 16 + column];
    }
    return uint32_t(permute(out, 32, round_permutation, 32));
}

uint64_t be64(const str& bytes) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | uint64_t(bytes.at(i));
    return v;
}

// ---- message pieces ----

void put_le16(str& out, uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

void put_le32(str& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += char((v >> (8 * i)) & 0xff);
}

uint32_t le16(const str& s, int at) { return uint32_t(s.at(at)) | (uint32_t(s.at(at + 1)) << 8); }
uint32_t le32(const str& s, int at) { return le16(s, at) | (le16(s, at + 2) << 16); }

str utf16le(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        out += char(text.at(i));
        out += char(0);
    }
    return out;
}

// One byte per character: the low byte of each unit when step is 2.
str narrow(const str& bytes, int step) {
    str out;
    for (int i = 0; i < bytes.length(); i += step) out += char(bytes.at(i));
    return out;
}

str desl(const str& key16, const str& challenge) {
    str padded = key16 + str("\0\0\0\0\0", 5);
    str out;
    for (int i = 0; i < 3; i++) {
        des_context d;
        des_key_from_7_bytes(d, padded.substr(7 * i, 7));
        out += des_encrypt_block(d, challenge);
    }
    return out;
}

str lmowf_v1(const str& password) {
    str p = password.to_upper().left(14);
    while (p.length() < 14) p += char(0);
    str out;
    for (int i = 0; i < 2; i++) {
        des_context d;
        des_key_from_7_bytes(d, p.substr(7 * i, 7));
        out += des_encrypt_block(d, str("KGS!@#$%"));
    }
    return out;
}

const struct {
    uint32_t bit;
    const char* name;
} flag_names[] = {{0x1, "NEGOTIATE_UNICODE"},
                  {0x2, "NEGOTIATE_OEM"},
                  {0x4, "REQUEST_TARGET"},
                  {0x10, "NEGOTIATE_SIGN"},
                  {0x20, "NEGOTIATE_SEAL"},
                  {0x40, "NEGOTIATE_DATAGRAM_STYLE"},
                  {0x80, "NEGOTIATE_LAN_MANAGER_KEY"},
                  {0x100, "NEGOTIATE_NETWARE"},
                  {0x200, "NEGOTIATE_NTLM"},
                  {0x800, "NEGOTIATE_ANONYMOUS"},
                  {0x1000, "NEGOTIATE_DOMAIN_SUPPLIED"},
                  {0x2000, "NEGOTIATE_WORKSTATION_SUPPLIED"},
                  {0x4000, "NEGOTIATE_LOCAL_CALL"},
                  {0x8000, "NEGOTIATE_ALWAYS_SIGN"},
                  {0x10000, "TARGET_TYPE_DOMAIN"},
                  {0x20000, "TARGET_TYPE_SERVER"},
                  {0x40000, "TARGET_TYPE_SHARE"},
                  {0x80000, "NEGOTIATE_NTLM2_KEY"},
                  {0x100000, "REQUEST_INIT_RESPONSE"},
                  {0x200000, "REQUEST_ACCEPT_RESPONSE"},
                  {0x400000, "REQUEST_NON_NT_SESSION_KEY"},
                  {0x800000, "NEGOTIATE_TARGET_INFO"},
                  {0x20000000, "NEGOTIATE_128"},
                  {0x40000000, "NEGOTIATE_KEY_EXCHANGE"},
                  {0x80000000u, "NEGOTIATE_56"}};

const str signature("NTLMSSP\0", 8);

}  // namespace

void ntlm_random_source_replace(str (*source)(int n)) { random_source = source ? source : random_bytes_string; }

void des_set_key(des_context& context, const str& key) {
    uint64_t k = permute(be64(key), 64, permuted_choice_1, 56);
    uint32_t c = uint32_t(k >> 28) & 0xfffffff, d = uint32_t(k) & 0xfffffff;
    for (int round = 0; round < 16; round++) {
        for (int s = 0; s < key_shifts[round]; s++) {
            c = ((c << 1) | (c >> 27)) & 0xfffffff;
            d = ((d << 1) | (d >> 27)) & 0xfffffff;
        }
        uint64_t subkey = permute((uint64_t(c) << 28) | d, 56, permuted_choice_2, 48);
        context.encrypt_keys[2 * round] = uint32_t(subkey >> 24);
        context.encrypt_keys[2 * round + 1] = uint32_t(subkey & 0xffffff);
    }
    for (int round = 0; round < 16; round++) {
        context.decrypt_keys[2 * round] = context.encrypt_keys[2 * (15 - round)];
        context.decrypt_keys[2 * round + 1] = context.encrypt_keys[2 * (15 - round) + 1];
    }
}

bool des_key_from_7_bytes(des_context& context, const str& seven) {
    if (seven.length() != 7) return false;
    uint8_t in[7];
    for (int i = 0; i < 7; i++) in[i] = uint8_t(seven.at(i));
    char key[8];
    key[0] = char(in[0]);
    for (int i = 1; i < 7; i++) key[i] = char((in[i - 1] << (8 - i)) | (in[i] >> i));
    key[7] = char(in[6] << 1);
    for (char& k : key) k = char(k & 0xfe);
    des_set_key(context, str(key, 8));
    return true;
}

str des_encrypt_block(const des_context& context, const str& block) {
    uint64_t x = permute(be64(block), 64, initial_permutation, 64);
    uint32_t left = uint32_t(x >> 32), right = uint32_t(x);
    for (int round = 0; round < 16; round++) {
        uint64_t subkey = (uint64_t(context.encrypt_keys[2 * round]) << 24) | context.encrypt_keys[2 * round + 1];
        uint32_t next = left ^ feistel(right, subkey);
        left = right;
        right = next;
    }
    uint64_t out = permute((uint64_t(right) << 32) | left, 64, final_permutation, 64);
    char bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = char((out >> (56 - 8 * i)) & 0xff);
    return str(bytes, 8);
}

ntlm_context::ntlm_context(const str& challenge, bool v2, int64_t seconds) : time(seconds), use_v2(v2) {
    str m = base64_decode(challenge);
    if (m.length() < 32 || m.left(8) != signature || m.at(8) != 2) return;
    auto fail = [&]() {
        flags = 0;
        server_challenge = target_name = target_info = timestamp = str();
        nb_domain = nb_computer = dns_domain = dns_computer = str();
        payload_offset = 0;
    };
    uint32_t name_length = le16(m, 12);
    uint32_t name_offset = le32(m, 16);
    payload_offset = name_offset;
    flags = le32(m, 20);
    server_challenge = m.substr(24, 8);
    int next = name_offset > 32 ? 40 : 32;
    int step = (flags & ntlm_negotiate_unicode) ? 2 : 1;
    auto inside = [&](uint64_t offset, uint64_t length) { return offset + length <= uint64_t(m.length()); };
    if (flags & ntlm_negotiate_target_info) {
        if (!inside(uint64_t(next), 8)) {
            fail();
            return;
        }
        uint32_t info_length = le16(m, next);
        uint32_t info_offset = le32(m, next + 4);
        if (!inside(info_offset, info_length)) {
            fail();
            return;
        }
        target_info = m.substr(int(info_offset), int(info_length));
        int p = 0;
        while (p + 4 <= target_info.length()) {
            int id = target_info.at(p);
            int length = int(le16(target_info, p + 2));
            if (id == 0) break;
            if (p + 4 + length > target_info.length()) {
                fail();
                return;
            }
            str value = target_info.substr(p + 4, length);
            if (id == 1) nb_computer = narrow(value, step);
            else if (id == 2) nb_domain = narrow(value, step);
            else if (id == 3) dns_computer = narrow(value, step);
            else if (id == 4) dns_domain = narrow(value, step);
            else if (id == 7 && length >= 8) timestamp = value.left(8);
            p += 4 + length;
        }
    }
    if (!inside(name_offset, name_length)) {
        fail();
        return;
    }
    target_name = narrow(m.substr(int(name_offset), int(name_length)), step);
    parsed = true;
}

str ntlm_negotiate_message() {
    str out = signature;
    put_le32(out, 1);
    put_le32(out, ntlm_negotiate_oem | ntlm_negotiate_ntlm);
    for (int i = 0; i < 2; i++) {
        put_le16(out, 0);
        put_le16(out, 0);
        put_le32(out, 32);
    }
    return out;
}

str ntlm_authenticate_message(ntlm_context& c, const str& user, const str& password) {
    uint32_t challenge_flags = c.flags;
    if (challenge_flags & ntlm_negotiate_key_exchange) c.exported_session_key = random_source(16);
    str user_name = user;
    if (user.find(str("\\"), 1) > 0) {
        std::vector<str> fields;
        str field;
        for (int i = 0; i <= user.length(); i++) {
            if (i == user.length() || user.at(i) == '\\') {
                if (!field.empty()) fields.push_back(field);
                field = str();
            } else {
                field += char(user.at(i));
            }
        }
        c.target_name = fields.empty() ? str() : fields[0];
        user_name = fields.size() > 1 ? fields[1] : str();
    } else if (c.target_name.empty()) {
        c.target_name = c.nb_domain;
    }
    uint32_t f = 0;
    if (challenge_flags & ntlm_negotiate_unicode) f |= ntlm_negotiate_unicode;
    else if (challenge_flags & ntlm_negotiate_oem) f |= ntlm_negotiate_oem;
    f |= ntlm_request_target | ntlm_negotiate_datagram;
    if ((challenge_flags & ntlm_negotiate_ntlm) && !c.use_v2) f |= ntlm_negotiate_ntlm;
    for (uint32_t bit : {ntlm_negotiate_sign, ntlm_negotiate_always_sign, ntlm_request_init_response,
                         ntlm_negotiate_target_info, ntlm_negotiate_key_exchange, ntlm_negotiate_ntlm2_key,
                         ntlm_negotiate_128})
        if (challenge_flags & bit) f |= bit;
    c.flags = f;
    c.payload_offset = 64;
    bool unicode = f & ntlm_negotiate_unicode;
    str nt_hash = md4_digest(utf16le(password));
    str lm_response, nt_response;
    if (!c.use_v2) {
        lm_response = desl(lmowf_v1(password), c.server_challenge);
        nt_response = desl(nt_hash, c.server_challenge);
        c.session_base_key = md4_digest(nt_hash);
    } else {
        str ntowf_v2 = hmac_md5(nt_hash, utf16le(user_name.to_upper()) + utf16le(c.target_name));
        str stamp = c.timestamp;
        if (stamp.length() != 8) {
            uint64_t t = uint64_t(c.time) * 10000000ull + 116444736000000000ull;
            stamp = str();
            for (int i = 0; i < 8; i++) stamp += char((t >> (8 * i)) & 0xff);
        }
        c.client_challenge = random_source(8);
        str blob = str("\1\1\0\0\0\0\0\0", 8) + stamp + c.client_challenge + str("\0\0\0\0", 4) + c.target_info +
                   str("\0\0\0\0", 4);
        str proof = hmac_md5(ntowf_v2, c.server_challenge + blob);
        nt_response = proof + blob;
        c.session_base_key = hmac_md5(ntowf_v2, proof);
    }
    str session_key;
    if (f & ntlm_negotiate_key_exchange) {
        rc4_state rc4;
        rc4_set_key(rc4, c.session_base_key);
        session_key = rc4_crypt(rc4, c.exported_session_key);
    }
    auto text = [&](const str& t) { return unicode ? utf16le(t) : t; };
    // Payload order: domain, user, workstation, LM, NT, session key.
    const str pieces[6] = {text(c.target_name), text(user_name), text(str()), lm_response, nt_response, session_key};
    uint32_t offsets[6];
    str payload;
    for (int i = 0; i < 6; i++) {
        offsets[i] = c.payload_offset;
        payload += pieces[i];
        c.payload_offset += uint32_t(pieces[i].length());
    }
    str out = signature;
    put_le32(out, 3);
    for (int i : {3, 4, 0, 1, 2, 5}) {
        put_le16(out, uint32_t(pieces[i].length()));
        put_le16(out, uint32_t(pieces[i].length()));
        put_le32(out, offsets[i]);
    }
    put_le32(out, f);
    out += payload;
    return base64_encode(out, -1);
}

str ntlm_sign(const str& message, const str& key) {
    str plain("\0\0\0\0", 4);
    put_le32(plain, crc32(message));
    put_le32(plain, 100);
    rc4_state rc4;
    rc4_set_key(rc4, key);
    str sealed = rc4_crypt(rc4, plain);
    str out;
    put_le32(out, 1);
    out += random_source(4);
    out += sealed.substr(4, 8);
    return hex_encode(out, false);
}

str ntlm_sign_ess(const str& message, const str& signing_key, const str& sealing_key) {
    str sequence;
    put_le32(sequence, 100);
    str mac = hmac_md5(signing_key, sequence + message);
    rc4_state rc4;
    rc4_set_key(rc4, md5_digest(sealing_key + sequence));
    str out;
    put_le32(out, 1);
    out += rc4_crypt(rc4, mac.left(8));
    out += sequence;
    return hex_encode(out, false);
}

str ntlm_flags_text(const ntlm_context& context) {
    str out;
    for (const auto& f : flag_names)
        if (context.flags & f.bit) {
            out += ' ';
            out += f.name;
        }
    return out.trim(' ');
}
