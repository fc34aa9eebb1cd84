// The row file a first registration replaces, alone (register_row_floor.h
// says which): CPU microseconds per file over the register benchmark's
// 20,000 accounts. No ratio: the register benchmark adds it to the least SIP
// work it measured for the floor of its line.
#include "bench/core/scratch_install.h"
#include "bench/sip/register_row_floor.h"
#include <cstdio>

int main() {
    constexpr int files = 20000;
    std::string folder = bench::enter_scratch_folder("register-row-floor-");
    if (folder.empty()) return 1;
    double us = register_floor::stamp_us(folder, files);
    if (us < 0) return 1;
    printf("floor: register_row_write %.1f cpu-us per replaced row file (%d files of 2600 bytes in one folder)\n", us,
           files);
    return 0;
}
