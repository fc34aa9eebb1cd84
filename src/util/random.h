// The process-wide random source (a ChaCha20 generator seeded from the operating
// system) and what is drawn from it: numbers, random texts and bytes, and the
// text form of version-4 UUIDs. Safe to draw from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

class str;

// Seeds the generator from the operating system's random source; the start-up
// calls it before anything draws. A draw before seeding seeds first.
void seed_random_generator();

// The next value, 0 to 2147483647. The only way to draw from the generator.
int random_int();
// A value from a up to but not including b (a when b equals a).
int random_in_range(unsigned a, unsigned b);
// n characters of 0-9a-z.
str random_base36_string(int n);
// n bytes, each picked from the alphabet.
str random_string_from_alphabet(int n, const str& alphabet);
// n random bytes.
str random_bytes_string(int n);

// Fills the buffer straight from the operating system's random source, for key
// material that must not depend on the process's generator; false when the
// system gives no random bytes.
bool os_random_fill(void* buffer, size_t n);

// Takes the first two bytes off bytes (high byte first; missing bytes read as
// absent), applies (value & mask) | set_bits and gives four lower-case hex digits.
str uuid_hex_group(str& bytes, int mask, int set_bits);
// RFC 4122 text of a version-4 UUID built from 16 bytes (36 characters).
str format_uuid_v4(const str& bytes);

// The ChaCha20 block function of RFC 8439: 64 bytes of key stream for the key,
// block counter and nonce. Exposed so tests can check it against known vectors.
void chacha20_block(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char out[64]);
// count consecutive blocks from counter on (64 * count bytes), several at a
// time where the processor allows; the same bytes as block by block.
void chacha20_blocks(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char* out,
                     int count);

// Tests only: routes random_int to the given function (nullptr restores the
// generator), so the derived draws can be checked against known sequences.
void random_set_test_source(int (*draw)());
