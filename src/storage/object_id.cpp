/*
 * Builds 12-byte ids from the clock, a random part kept for the whole process and a running
 * counter, and rearranges an id into its map key.
 */
#include "storage/object_id.h"
#include "core/clock.h"
#include "core/str.h"
#include "util/random.h"

namespace {

bool process_part_drawn = false;
unsigned char process_part[5];
uint32_t counter = 0;

}  // namespace

str mongodb_new_object_id() {
    if (!process_part_drawn) {
        str r = random_bytes_string(8);
        for (int i = 0; i < 5; i++) process_part[i] = static_cast<unsigned char>(r.at(i));
        // Bytes 0x12 0x34 0x56 start the counter at 0x123456.
        counter = (uint32_t(r.at(5)) << 16) | (uint32_t(r.at(6)) << 8) | uint32_t(r.at(7));
        process_part_drawn = true;
    }
    uint32_t seconds = uint32_t(usec_time::now().seconds());
    // The mask wraps the counter to 0 after 0xFFFFFF, keeping it within three bytes.
    uint32_t c = counter++ & 0xFFFFFF;
    unsigned char b[12] = {
        static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
        static_cast<unsigned char>(seconds >> 8),  static_cast<unsigned char>(seconds),
        process_part[0], process_part[1], process_part[2], process_part[3], process_part[4],
        static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c),
    };
    return str(b, 12);
}

// Id bytes 00 to 0B become 04 to 0B, then 00 to 03: the seconds move to the end.
str object_id_key(const str& object_id) {
    str key = object_id.substr(4, 8);
    key += object_id.left(4);
    return key;
}
