// The parsed rows of the disk tables kept in memory: a read of a disk table's
// row is answered from its parsed cells, not by opening its row file. Every
// write through the store keeps a kept row current; a row file changed behind
// the store is read again once its time stamp differs from the one it was read
// with (the kernel's watch of the table's directory tells which files
// changed; where there is none, each kept row's file is looked at once a
// turn). All tables share one bound on the memory kept, and the rows used
// least recently go first.
#pragma once
#include <cstdint>

// A turn is one pass of the server loop (one request, one timer run): what
// changed behind the store is looked for at most once a turn, so a change is
// seen from the next turn on.
void disk_row_cache_next_turn();

// The bound on the memory the kept rows take, all tables together; rows are
// dropped, least recently used first, to stay under it. 0 keeps nothing.
void disk_row_cache_set_bound(int64_t bytes);
int64_t disk_row_cache_bound();
constexpr int64_t disk_row_cache_default_bound = 64L << 20;

struct disk_row_cache_counts {
    int64_t rows = 0;           // rows kept now
    int64_t bytes = 0;          // memory they take (as counted against the bound)
    uint64_t hits = 0;          // reads answered by a kept row
    uint64_t misses = 0;        // reads that parsed the row's text
    uint64_t stale = 0;         // kept rows read again because their file changed
    uint64_t dropped = 0;       // rows dropped to stay under the bound
    uint64_t looks = 0;         // looks at a kept row's file for its stamp
};
disk_row_cache_counts disk_row_cache_counts_now();

// Test seam: tables opened while off watch no directory and look at each
// kept row's file once a turn instead, as where the kernel cannot tell.
void disk_row_cache_watch_directories(bool on);
