// An archive built in memory from named texts (tenant backups, provisioning
// bundles): every entry a header block, the bytes and the padding, with the
// time the writer was made as every entry's time. finish() closes the archive
// with its end blocks; the finished archive is pieces.join().
#pragma once
#include "core/str.h"
#include "net/chunk_buffer.h"
#include <cstdint>

class tar_writer {
public:
    tar_writer();
    void add_file(const str& name, const str& content);
    // The two end blocks, after the last entry.
    void finish();

    chunk_buffer pieces;
    int64_t archive_time = 0;   // seconds since 1970
    uint32_t count = 0;         // bytes appended
};
