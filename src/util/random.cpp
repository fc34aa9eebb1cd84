/*
 * Keeps one ChaCha20 generator for the process and derives numbers, strings and UUID text from it.
 * Derived draws go through random_int, which takes a 32-bit word from a buffer of key stream under
 * the generator's lock. An empty buffer is refilled from the current key, and the refill also
 * replaces that key. Seeding happens on request, on the first draw, or on the first draw after a
 * fork in the child. The block functions hold no state and can be used on their own.
 */
#include "util/random.h"
#include "core/log.h"
#include "core/str.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Each step reads what the one before it wrote, so the order is fixed. a, b, c and d are indexes
// into the 16-word state.
inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// Built from single bytes, so the result is the same on any host byte order and p needs no
// alignment.
inline uint32_t load_le(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store_le(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Blocks made per refill. The first 32 bytes of every refill become the next
// key and the bytes handed out are wiped once used ("fast key erasure"), so a
// copy of the state taken later cannot reproduce earlier values.
constexpr int refill_blocks = 16;
// 1024 bytes, of which 32 go to the next key; the other 992 serve 248 draws of 4 bytes.
constexpr int buffer_bytes = 64 * refill_blocks;
constexpr int key_bytes = 32;

// lock guards all the other fields. The initial position marks the buffer as empty, so the zeros
// in it are never handed out.
struct generator {
    std::mutex lock;
    uint32_t key[8] = {};
    unsigned char buffer[buffer_bytes] = {};
    int position = buffer_bytes;   // next unread byte; buffer_bytes means empty
    bool seeded = false;
};

// Built on first use, so a draw made during static initialisation already finds a constructed
// generator.
generator& the_generator() {
    static generator g;
    return g;
}

// Not covered by the generator's lock: set it while no other thread draws.
int (*test_source)() = nullptr;

// Returns true only when all n bytes were filled. Both loops accept short reads, and the device
// continues where getrandom stopped, keeping the bytes already received.
bool read_os_random(unsigned char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += size_t(r);
    }
    if (got == n) return true;
    // Kernels without getrandom still have the device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // End of file counts as failure too; otherwise a read returning 0 would loop forever.
        if (r <= 0) break;
        got += size_t(r);
    }
    close(fd);
    return got == n;
}

// A forked child must not repeat its parent's values. The lock is held across
// the fork so that the child never inherits it taken by another thread.
void lock_before_fork() { the_generator().lock.lock(); }
void unlock_in_parent() { the_generator().lock.unlock(); }
// Only marks the generator as unseeded; the child's next draw does the seeding under the lock. The
// unlock releases the child's copy of the mutex taken in lock_before_fork.
void reseed_in_child() {
    generator& g = the_generator();
    g.seeded = false;
    g.lock.unlock();
}

// Caller holds the lock.
void seed_locked(generator& g) {
    // Guarded by the generator's lock. Registrations add up, so a second one would make the fork
    // lock the same mutex twice and hang.
    static bool fork_handler = false;
    if (!fork_handler) {
        pthread_atfork(lock_before_fork, unlock_in_parent, reseed_in_child);
        fork_handler = true;
    }
    unsigned char seed[key_bytes];
    if (!read_os_random(seed, sizeof seed)) {
        LOG_AT(log_general, 0, 0, str("No random bytes from the system"));
        // Still better than a fixed key: mix what differs between runs into the
        // previous key.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t mix[4] = {uint64_t(ts.tv_sec), uint64_t(ts.tv_nsec), uint64_t(getpid()),
                           uint64_t(reinterpret_cast<uintptr_t>(&g))};
        memcpy(seed, mix, sizeof seed);
        for (int i = 0; i < 8; i++) seed[4 * i] ^= static_cast<unsigned char>(g.key[i]);
    }
    for (int i = 0; i < 8; i++) g.key[i] = load_le(seed + 4 * i);
    memset(seed, 0, sizeof seed);
    // Drops key stream left from the old key, so the next draw must refill from the new one.
    memset(g.buffer, 0, sizeof g.buffer);
    g.position = buffer_bytes;
    g.seeded = true;
}

// Counter and nonce can be the same on each refill because the key differs each time. The new key
// must be read out before its 32 bytes are wiped, and reading starts behind them.
void refill_locked(generator& g) {
    static const uint32_t nonce[3] = {0, 0, 0};
    chacha20_blocks(g.key, 0, nonce, g.buffer, refill_blocks);
    for (int i = 0; i < 8; i++) g.key[i] = load_le(g.buffer + 4 * i);
    memset(g.buffer, 0, key_bytes);
    g.position = key_bytes;
}

uint32_t next_word() {
    generator& g = the_generator();
    std::lock_guard<std::mutex> hold(g.lock);
    if (!g.seeded) seed_locked(g);
    // position moves in steps of 4: at 1020 the last word is still used, at 1024 a refill comes
    // first.
    if (g.position + 4 > buffer_bytes) refill_locked(g);
    unsigned char* p = g.buffer + g.position;
    uint32_t v = load_le(p);
    memset(p, 0, 4);
    g.position += 4;
    return v;
}

}  // namespace

void chacha20_block(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char out[64]) {
    uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], key[2], key[3],
                      key[4], key[5], key[6], key[7], counter, nonce[0], nonce[1], nonce[2]};
    uint32_t x[16];
    memcpy(x, s, sizeof x);
    for (int round = 0; round < 10; round++) {
        // Four quarter rounds on the columns of the 4 by 4 state, then four on its diagonals: two
        // rounds per pass, 20 in all.
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    // Adding the starting state back is what keeps the rounds from being simply run backwards to
    // the key.
    for (int i = 0; i < 16; i++) store_le(out + 4 * i, x[i] + s[i]);
}

namespace {

typedef uint32_t words_8 __attribute__((vector_size(32)));
typedef uint8_t bytes_32 __attribute__((vector_size(32)));
typedef uint32_t words_4 __attribute__((vector_size(16)));

// Several blocks side by side: lane l of every vector works on block
// counter + l, so each instruction advances that many blocks at once. The
// rounds are the same as chacha20_block's, so are the bytes. Inlined into
// each caller, which picks the instructions it may use; with eight lanes
// (AVX2) a rotation by whole bytes moves bytes within each word, one shuffle
// instead of two shifts and an or: byte k of the word rotated by 16 is byte
// (k - 2) & 3 of the word, rotated by 8 byte (k - 1) & 3.
template <class words, int lanes>
__attribute__((always_inline)) inline void chacha_lanes(const uint32_t key[8], uint32_t counter,
                                                        const uint32_t nonce[3], unsigned char* out) {
    // The counter word stays 0 here, since it is the one word that differs between lanes and is
    // filled in separately below.
    const uint32_t fixed[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], key[2], key[3],
                                key[4], key[5], key[6], key[7], 0, nonce[0], nonce[1], nonce[2]};
    words s[16], x[16];
    for (int i = 0; i < 16; i++)
        for (int l = 0; l < lanes; l++) s[i][l] = fixed[i];
    for (int l = 0; l < lanes; l++) s[12][l] = counter + uint32_t(l);
    for (int i = 0; i < 16; i++) x[i] = s[i];
#define CHACHA_ROTL(v, n) (((v) << (n)) | ((v) >> (32 - (n))))
// CHACHA_ROTL_16 and CHACHA_ROTL_8 are looked up where CHACHA_ROUNDS is expanded, so each branch
// below must define its own pair before using it.
#define CHACHA_QUARTER(a, b, c, d)                         \
    x[a] += x[b]; x[d] = CHACHA_ROTL_16(x[d] ^ x[a]);      \
    x[c] += x[d]; x[b] = CHACHA_ROTL(x[b] ^ x[c], 12);     \
    x[a] += x[b]; x[d] = CHACHA_ROTL_8(x[d] ^ x[a]);       \
    x[c] += x[d]; x[b] = CHACHA_ROTL(x[b] ^ x[c], 7);
#define CHACHA_ROUNDS                        \
    for (int round = 0; round < 10; round++) { \
        CHACHA_QUARTER(0, 4, 8, 12)          \
        CHACHA_QUARTER(1, 5, 9, 13)          \
        CHACHA_QUARTER(2, 6, 10, 14)         \
        CHACHA_QUARTER(3, 7, 11, 15)         \
        CHACHA_QUARTER(0, 5, 10, 15)         \
        CHACHA_QUARTER(1, 6, 11, 12)         \
        CHACHA_QUARTER(2, 7, 8, 13)          \
        CHACHA_QUARTER(3, 4, 9, 14)          \
    }
    // Must be constexpr: the casts to 32-byte vectors would not compile for the 16-byte words of
    // the four-lane version.
    if constexpr (lanes == 8) {
        // gcc and clang spell a constant byte shuffle each their own way.
#if defined(__clang__)
#define CHACHA_BYTES(v, ...) \
    reinterpret_cast<words>(__builtin_shufflevector(reinterpret_cast<bytes_32>(v), reinterpret_cast<bytes_32>(v), __VA_ARGS__))
#define CHACHA_ROTL_16(v) \
    CHACHA_BYTES(v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 18, 19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29)
#define CHACHA_ROTL_8(v) \
    CHACHA_BYTES(v, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30)
#else
        // Indexes count bytes in memory, low byte first: 0x11223344 lies as 44 33 22 11, and
        // picking 2, 3, 0, 1 gives 22 11 44 33, which is 0x33441122.
        const bytes_32 by_16 = {2,  3,  0,  1,  6,  7,  4,  5,  10, 11, 8,  9,  14, 15, 12, 13,
                                18, 19, 16, 17, 22, 23, 20, 21, 26, 27, 24, 25, 30, 31, 28, 29};
        const bytes_32 by_8 = {3,  0,  1,  2,  7,  4,  5,  6,  11, 8,  9,  10, 15, 12, 13, 14,
                               19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31, 28, 29, 30};
#define CHACHA_ROTL_16(v) reinterpret_cast<words>(__builtin_shuffle(reinterpret_cast<bytes_32>(v), by_16))
#define CHACHA_ROTL_8(v) reinterpret_cast<words>(__builtin_shuffle(reinterpret_cast<bytes_32>(v), by_8))
#endif
        CHACHA_ROUNDS
#undef CHACHA_ROTL_16
#undef CHACHA_ROTL_8
#undef CHACHA_BYTES
    } else {
#define CHACHA_ROTL_16(v) CHACHA_ROTL(v, 16)
#define CHACHA_ROTL_8(v) CHACHA_ROTL(v, 8)
        CHACHA_ROUNDS
#undef CHACHA_ROTL_16
#undef CHACHA_ROTL_8
    }
#undef CHACHA_ROUNDS
#undef CHACHA_QUARTER
#undef CHACHA_ROTL
    for (int i = 0; i < 16; i++) x[i] += s[i];
    // Each lane is gathered into its own 64 bytes, so the blocks come out in counter order.
    for (int l = 0; l < lanes; l++)
        for (int i = 0; i < 16; i++) store_le(out + 64 * l + 4 * i, x[i][l]);
}

// Call only after has_avx2 returned true; elsewhere these instructions stop the process.
__attribute__((target("avx2"))) void chacha20_eight_blocks(const uint32_t key[8], uint32_t counter,
                                                            const uint32_t nonce[3], unsigned char* out) {
    chacha_lanes<words_8, 8>(key, counter, nonce, out);
}

void chacha20_four_blocks(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char* out) {
    chacha_lanes<words_4, 4>(key, counter, nonce, out);
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

// Takes the widest step that still fits: 21 blocks with AVX2 are 8 + 8 + 4 + 1, without it five
// times 4 and then 1. out needs no alignment.
void chacha20_blocks(const uint32_t key[8], uint32_t counter, const uint32_t nonce[3], unsigned char* out,
                     int count) {
    int b = 0;
    auto at = [out](int block) { return out + 64 * size_t(block); };
    if (has_avx2())
        for (; b + 8 <= count; b += 8) chacha20_eight_blocks(key, counter + uint32_t(b), nonce, at(b));
    for (; b + 4 <= count; b += 4) chacha20_four_blocks(key, counter + uint32_t(b), nonce, at(b));
    for (; b < count; b++) chacha20_block(key, counter + uint32_t(b), nonce, at(b));
}

bool os_random_fill(void* buffer, size_t n) { return read_os_random(static_cast<unsigned char*>(buffer), n); }

// Reseeds even when already seeded, replacing the key and discarding buffered bytes.
void seed_random_generator() {
    generator& g = the_generator();
    std::lock_guard<std::mutex> hold(g.lock);
    seed_locked(g);
}

int random_int() {
    if (test_source) return test_source();
    // Dropping the lowest bit leaves 31 bits, so the int is never negative.
    return static_cast<int>(next_word() >> 1);
}

void random_set_test_source(int (*draw)()) { test_source = draw; }

// Works in unsigned arithmetic, so a negative lower bound passed as unsigned comes back negative:
// from -5 to 5 the span is 10, and a draw of 23 gives -5 + 3 = -2.
int random_in_range(unsigned a, unsigned b) {
    if (b == a) return int(a);
    uint32_t span = uint32_t(b - a);
    uint32_t r;
    if (span <= 32767) {
        r = uint32_t(random_int());
    } else {
        // One draw has only 31 bits, so 2, 15 and 15 bits of three draws make a full 32-bit value.
        // They are drawn in this order, which a test sequence relies on.
        uint32_t r1 = uint32_t(random_int()), r2 = uint32_t(random_int()), r3 = uint32_t(random_int());
        r = ((r1 & 3u) << 30) | ((r2 & 0x7FFFu) << 15) | (r3 & 0x7FFFu);
    }
    return int(a + r % span);
}

str random_base36_string(int n) {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str out;
    if (n <= 0) return out;
    char* w = out.writable(n);
    // One draw per character: 71 % 36 is 35, the letter z.
    for (int i = 0; i < n; i++) w[i] = alphabet[(random_int() & 0xFFFF) % 36];
    return out;
}

str random_string_from_alphabet(int n, const str& alphabet) {
    str out;
    int m = alphabet.length();
    // An empty alphabet must stop here: random_in_range(0, 0) returns 0, an index it does not
    // have.
    if (n <= 0 || m == 0) return out;
    char* w = out.writable(n);
    const char* a = alphabet.data();
    for (int i = 0; i < n; i++) w[i] = a[random_in_range(0, unsigned(m))];
    return out;
}

str random_bytes_string(int n) {
    str out;
    if (n <= 0) return out;
    char* w = out.writable(n);
    for (int i = 0; i < n; i++) w[i] = static_cast<char>(random_int() & 0xFF);
    return out;
}

// Shortens the caller's string, so successive calls walk through it. Bytes 12 34 (hex) with mask
// 0x0FFF and bits 0x4000 give "4234"; a lone byte 12 counts as the low one, "0012" under a full
// mask.
str uuid_hex_group(str& bytes, int mask, int set_bits) {
    int n = bytes.length();
    unsigned v = 0;
    if (n >= 2) v = (unsigned(bytes.at(0)) << 8) | unsigned(bytes.at(1));
    else if (n == 1) v = unsigned(bytes.at(0));
    bytes = n > 2 ? bytes.substr(2) : str();
    v = (v & unsigned(mask)) | unsigned(set_bits);
    static const char digits[] = "0123456789abcdef";
    char t[4] = {digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
    return str(t, 4);
}

// Eats a copy two bytes at a time, so the order of the calls is the order of the bytes. Shorter
// input still gives 36 characters, with zeros for what is absent; bytes after the 16th are
// ignored.
str format_uuid_v4(const str& bytes) {
    str rest = bytes;
    str out;
    out.reserve(36);
    out += uuid_hex_group(rest, 0xFFFF, 0);
    out += uuid_hex_group(rest, 0xFFFF, 0);
    out += '-';
    out += uuid_hex_group(rest, 0xFFFF, 0);
    out += '-';
    // The mask clears the top four bits for version 4; the next group fixes its top two bits to
    // binary 10, the variant.
    out += uuid_hex_group(rest, 0x0FFF, 0x4000);
    out += '-';
    out += uuid_hex_group(rest, 0x3FFF, 0x8000);
    out += '-';
    for (int i = 0; i < 3; i++) out += uuid_hex_group(rest, 0xFFFF, 0);
    return out;
}
