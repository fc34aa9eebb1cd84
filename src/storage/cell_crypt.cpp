#include "storage/cell_crypt.h"
#include "core/str.h"
#include "core/str_text.h"
#include "crypto/aes.h"
#include "storage/storage_config.h"
#include "util/encoding.h"
#include "util/random.h"

const char cell_key_default_salt[] = "QuilmTableCells1";

namespace {

constexpr int key_bytes = 16;
constexpr int iv_bytes = 16;

const str random_setting("random");
const str salt_setting("cell_key_salt");

// One context serves every cell; it is keyed afresh for each value.
aes_context& cell_cipher() {
    static aes_context context;
    return context;
}

}  // namespace

str cell_key() {
    str salt = storage_setting(salt_setting);
    if (salt.empty()) salt = str(cell_key_default_salt);
    str key = str_bytes_xor(base64_decode(storage_setting(random_setting)), salt).left(key_bytes);
    if (key.length() < key_bytes) key += str(char(0), key_bytes - key.length());
    return key;
}

str cell_encrypt(const str& plain) {
    str key = cell_key();
    str iv = random_bytes_string(iv_bytes);
    aes_context& c = cell_cipher();
    c.init(128, aes_mode_cfb);
    c.set_encrypt_key(key, iv);
    str stored = iv;
    stored += c.encrypt(plain, empty_str, empty_str);
    return stored;
}

str cell_decrypt(const str& stored) {
    if (stored.length() <= iv_bytes) return str();
    str key = cell_key();
    aes_context& c = cell_cipher();
    c.init(128, aes_mode_cfb);
    c.set_decrypt_key(key, stored.left(iv_bytes));
    return c.decrypt(stored.substr(iv_bytes), empty_str, empty_str);
}
