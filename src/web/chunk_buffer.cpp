/*
 * Gathers a reply as a queue of texts and file paths, which join turns into one text in the order
 * they were pushed.
 */
#include "web/chunk_buffer.h"
#include "core/file.h"
#include <unistd.h>

void data_chunk::clear() {
    kind = data_chunk_bytes;
    name.clear();
    data.clear();
}

chunk_buffer::~chunk_buffer() {
    close_file();
    chunks.clear();
}

void chunk_buffer::reset() {
    chunks.clear();
    fd = -1;
    file_size = 0;
    file_sent = 0;
    chunked = false;
    tar_mtime = 0;
}

void chunk_buffer::push(const str& text) { chunks.emplace_back(text); }

void chunk_buffer::pop_front() {
    if (chunks.empty()) return;
    chunks.pop_front();
    fd = -1;
    file_size = 0;
    file_sent = 0;
}

// Keeps only the path, so the file must still exist when the chunk is read.
void chunk_buffer::push_file(const str& path, bool member) {
    data_chunk c;
    c.kind = data_chunk_file;
    c.data = path;
    if (member) c.name = path;
    chunks.push_back(c);
}

void chunk_buffer::close_file() {
    if (fd >= 0) ::close(fd);
    // Makes a second call harmless, such as the destructor's after an explicit close.
    fd = -1;
}

str chunk_buffer::join() {
    str out;
    if (chunks.size() == 1 && chunks.front().kind == data_chunk_bytes) {
        out = chunks.front().data;
    } else {
        for (const data_chunk& c : chunks) out += c.kind == data_chunk_file ? load_file(c.data, true) : c.data;
    }
    // The chunks are used up: a second join gives an empty text.
    chunks.clear();
    return out;
}
