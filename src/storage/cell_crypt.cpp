#include "storage/cell_crypt.h"
#include "core/str.h"
#include "core/str_text.h"
#include "crypto/aes.h"
#include "util/random_pool.h"
#include "storage/storage_config.h"
#include "util/encoding.h"
#include "util/random.h"
#include <atomic>
#include <cstring>

const char cell_key_default_salt[] = "QuilmTableCells1";

namespace {

constexpr int key_bytes = 16;
constexpr int iv_bytes = 16;

const str random_setting("random");
const str salt_setting("cell_key_salt");

str key_of(const str& secret, const str& salt_text) {
    str salt = salt_text.empty() ? str(cell_key_default_salt) : salt_text;
    str key = str_bytes_xor(base64_decode(secret), salt).left(key_bytes);
    if (key.length() < key_bytes) key += str(char(0), key_bytes - key.length());
    return key;
}

// The key schedule is made once per key, not per value: a row save encrypts
// several cells and a sign-in one or two, each paying the expansion before.
// The two settings are compared on every use, so a changed secret or salt
// takes effect at the next value. One per thread: a context carries its
// register from call to call.
struct cell_cipher {
    str secret, salt;   // the settings the schedule was made from
    aes_context context;
    // Unique to one keying on one thread, so that a kept stored form is
    // taken only under the very key it was made with.
    uint64_t serial = 0;
};

std::atomic<uint64_t> last_serial{0};

cell_cipher& thread_cipher() {
    static thread_local cell_cipher c;
    return c;
}

cell_cipher& keyed_cipher() {
    cell_cipher& c = thread_cipher();
    str secret = storage_setting(random_setting), salt = storage_setting(salt_setting);
    if (c.serial == 0 || !c.secret.equals(secret) || !c.salt.equals(salt)) {
        c.context.init(128, aes_mode_cfb);
        c.context.set_encrypt_key(key_of(secret, salt), str());
        c.secret = secret;
        c.salt = salt;
        c.serial = last_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return c;
}

str encrypt_with(aes_context& c, const str& plain) {
    int n = plain.length();
    str stored;
    unsigned char* w = reinterpret_cast<unsigned char*>(stored.writable(iv_bytes + n));
    // Without the system's random source the process generator still gives
    // an unpredictable IV; the cell is never written in plain.
    if (!random_pool_fill(w, iv_bytes)) {
        str iv = random_bytes_string(iv_bytes);
        memcpy(w, iv.data(), iv_bytes);
    }
    c.set_iv(w);
    c.cfb_bytes(plain.udata(), n, w + iv_bytes, true);
    return stored;
}

}  // namespace

str cell_key() { return key_of(storage_setting(random_setting), storage_setting(salt_setting)); }

str cell_encrypt(const str& plain) { return encrypt_with(keyed_cipher().context, plain); }

uint64_t cell_key_serial() { return keyed_cipher().serial; }

const str& cell_encrypt_keeping(const str& plain, cell_stored_form& kept, uint64_t key_serial) {
    // A serial not of this thread's current keying (another thread's, or one
    // from before the settings changed) keeps nothing and is made current.
    cell_cipher* c = &thread_cipher();
    bool current = key_serial != 0 && c->serial == key_serial;
    if (current && kept.key_serial == key_serial && kept.plain.equals(plain)) return kept.stored;
    if (!current) c = &keyed_cipher();
    kept.stored = encrypt_with(c->context, plain);
    kept.plain = plain;
    kept.key_serial = c->serial;
    return kept.stored;
}

str cell_decrypt(const str& stored) {
    if (stored.length() <= iv_bytes) return str();
    aes_context& c = keyed_cipher().context;
    int n = stored.length() - iv_bytes;
    str plain;
    unsigned char* w = reinterpret_cast<unsigned char*>(plain.writable(n));
    c.set_iv(stored.udata());
    c.cfb_bytes(stored.udata() + iv_bytes, n, w, false);
    return plain;
}
