#include "web/tar_writer.h"
#include "core/clock.h"
#include "util/tar.h"

tar_writer::tar_writer() : archive_time(int64_t(usec_time::now().seconds())) {}

void tar_writer::add_file(const str& name, const str& content) {
    pieces.tar_mtime = uint32_t(archive_time);
    pieces.push_named(name, content);
    count += uint32_t(tar_member_header_size(name) + content.length() + tar_padding(uint64_t(content.length())));
}

void tar_writer::finish() {
    pieces.push(tar_end_blocks());
    count += uint32_t(tar_end_size);
}
