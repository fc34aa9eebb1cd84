// The row file a first registration replaces, alone (register_row_floor.h
// says which): CPU microseconds per file over the register benchmark's
// 20,000 accounts. No ratio: the register benchmark adds it to the least SIP
// work it measured for the floor of its line.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "bench/sip/register_row_floor.h"
#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
    const int files = bench::sized(20000, 200);
    std::string folder = bench::enter_scratch_folder("register-row-floor-");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    double us = register_floor::stamp_us(folder, files);
    if (us < 0) bench::fail(std::string("a row file could not be written or replaced: ") + strerror(errno));
    printf("floor: register_row_write %.1f cpu-us per replaced row file (%d files of 2600 bytes in one folder)\n", us,
           files);
    return 0;
}
