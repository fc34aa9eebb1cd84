// Encryption of sensitive table cells for storage: passwords, PINs and tokens
// are plain text in memory and reach row files (and the settings file) only as
// a random 16-byte IV followed by their AES-128 CFB cipher text.
#pragma once
#include "core/str.h"
#include <cstdint>

// The built-in salt, and the default of the setting cell_key_salt. Changing
// either makes every stored encrypted cell unreadable.
extern const char cell_key_default_salt[];

// 16 bytes: the Base64-decoded setting "random" XOR the salt (the setting
// cell_key_salt, or the built-in one when it is empty), zero-filled to 16.
// Never stored or logged; the encryption keeps only its expanded schedule,
// made again whenever either setting changed.
str cell_key();
// IV (16 bytes from the OS random source, read ahead per thread) followed by the cipher text, which is
// exactly as long as plain; the empty text gives the 16-byte IV alone.
str cell_encrypt(const str& plain);
// The plain text of a stored form; 16 bytes or fewer give the empty text.
// Nothing is checked: a wrong key gives other bytes of the same length.
str cell_decrypt(const str& stored);

// An encrypted cell as it was last stored, kept for the next save of its row:
// while the plain text and the key are the same, the stored bytes stay as they
// were (a row saved for another cell's sake does not re-encrypt its secrets).
struct cell_stored_form {
    str plain;
    str stored;
    uint64_t key_serial = 0;   // 0: nothing kept
};
// The serial of the current key, reading the settings once: the cells of one
// row are then encrypted under it without reading them again.
uint64_t cell_key_serial();
// kept.stored when it was made for exactly this plain text under the key of
// key_serial (a value of cell_key_serial); otherwise a fresh encryption,
// which kept then holds.
const str& cell_encrypt_keeping(const str& plain, cell_stored_form& kept, uint64_t key_serial);
