// A reply under construction as a list of chunks, each a text or the path of
// a file read only when the chunk is sent. A chunk may carry a name: it then
// goes out as a tar entry (header, bytes, padding), which is how whole table
// trees are streamed as one archive without being held in memory.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <deque>

struct data_chunk {
    str text;               // the bytes of a text chunk; the path of a file chunk
    str name;               // the tar entry name; empty: the bytes go out as they are
    bool is_file = false;
    int64_t mtime = 0;      // a named text chunk's entry time
};

class chunk_buffer {
public:
    chunk_buffer() = default;
    ~chunk_buffer() { close_file(); }
    chunk_buffer(const chunk_buffer&) = delete;
    chunk_buffer& operator=(const chunk_buffer&) = delete;

    // A text chunk without a name.
    void push(const str& text);
    // A text chunk sent as the tar entry of that name and time.
    void push_named(const str& name, const str& text, int64_t mtime);
    // A file chunk; when named, the path is also its entry name.
    void add_file(const str& path, bool named);
    bool empty() const { return chunks.empty() && fd < 0; }
    // Whether the buffer must be streamed: some chunk is a file or has a name.
    bool needs_streaming() const;
    // All chunks joined in order, files read whole, without entry framing; the
    // buffer is emptied.
    str to_text();

    // Appends the next piece of the streamed form to out: a text chunk whole,
    // a named chunk's header, then its file in pieces of at most 30,000 bytes,
    // then its padding. False when nothing is left. A file that cannot be
    // opened is left out (logged); one that grows or shrinks while it is read
    // is cut or filled with zero bytes to the size its header announced.
    bool append_next_piece(str& out);
    // Streams everything to the descriptor; false when a write failed.
    bool write_all(int out_fd);
    void close_file();

    std::deque<data_chunk> chunks;

private:
    int fd = -1;                 // the file chunk being read
    str file_path;
    int64_t file_size = 0;       // announced in the header
    int64_t file_sent = 0;
    bool file_named = false;
    bool file_short_logged = false;

    bool start_file(const data_chunk& chunk, str& out);
    void file_piece(str& out);
};
