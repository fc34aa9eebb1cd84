// Helpers shared by the cryptography tests: hex text of byte strings and random
// inputs for the comparisons with OpenSSL.
#pragma once
#include "core/str.h"
#include <random>
#include <string>

namespace crypto_test {

inline std::string to_hex(const str& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

inline str from_hex(const std::string& h) {
    str out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

inline str random_bytes(std::mt19937& rng, int n) {
    str s;
    char* p = s.writable(n);
    for (int i = 0; i < n; i++) p[i] = char(rng());
    return s;
}

}  // namespace crypto_test
