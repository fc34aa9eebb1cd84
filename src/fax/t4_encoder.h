// T.4 one-dimensional coding of one page bitmap (rows top to bottom, width/8
// bytes each, leftmost pixel the top bit, 1 = black) for faxes the system
// sends; used on the control thread before the pages go to the T.30 session.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <string>

class t4_encoder {
public:
    t4_encoder(const str& bitmap, int width, int height);
    // The page's T.4 data: an EOL before every line, RTC at the end, packed
    // first bit most significant. Called once per encoder.
    str encode();

private:
    void put_code(uint32_t bits, int length);
    void put_run(int run, bool black);

    str bitmap;
    int width;
    int height;
    uint64_t accumulator = 0;   // bits not yet written out
    int bit_count = 0;
    std::string bytes;          // written up to fill
    size_t fill = 0;
    str output;
};
