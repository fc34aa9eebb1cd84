#include "web/tar_writer.h"
#include "core/clock.h"
#include "util/tar.h"

tar_writer::tar_writer() : archive_time(int64_t(usec_time::now().seconds())) {}

void tar_writer::add_file(const str& name, const str& content) {
    pieces.push(tar_header(name, uint64_t(content.length()), archive_time));
    count += tar_block_size;
    pieces.push(content);
    count += uint32_t(content.length());
    int padding = tar_block_size - content.length() % tar_block_size;
    if (padding < tar_block_size) {
        pieces.push(str('\0', padding));
        count += uint32_t(padding);
    }
}
