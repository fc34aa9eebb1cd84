// A connection's output still to be produced beyond what its socket holds:
// pieces of text, files read while they are sent, and tar archive members.
// The page template, downloads and archives fill it; the pump of the static
// file replies sends from its front. A chunk with a name goes out in the
// streamed form as a tar member (header, bytes, padding), which is how whole
// table trees become one archive without being held in memory.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <list>
#include <vector>

// Kinds of a piece.
constexpr uint8_t data_chunk_bytes = 0;   // data holds the bytes
constexpr uint8_t data_chunk_file = 1;    // data holds a file path, read while sending
// data holds a whole later reply of the connection, sent as it is once the
// streamed body before it has ended.
constexpr uint8_t data_chunk_reply = 2;
// A tar member whose bytes are made when it reaches the front, by the
// chunk's maker from its data and the members recorded before it.
constexpr uint8_t data_chunk_made = 3;

// A tar member as the streamer sent it: the size its header announced, the
// SHA-256 of the bytes that followed, and whether they are all the file's
// own (not when the file shrank while it was read: zero bytes filled it).
struct sent_member {
    str name;
    int64_t size = 0;
    str sha256;
    bool whole = true;
};
using member_maker = str (*)(const str& data, const std::vector<sent_member>& sent);

class data_chunk {
public:
    uint8_t kind = data_chunk_bytes;
    // A member file its archive is not whole without: one that cannot be
    // read to the size its header announces breaks the output (broken).
    bool whole = false;
    str name;   // empty for plain output, else a tar member of this name
    str data;
    member_maker make = nullptr;   // of a data_chunk_made

    data_chunk() = default;
    explicit data_chunk(const str& bytes) : data(bytes) {}
    void clear();
};

class chunk_buffer {
public:
    std::list<data_chunk> chunks;
    int32_t fd = -1;          // the front file while it is streamed
    int64_t file_size = 0;    // of the front file; a member's header announced it
    int64_t file_sent = 0;
    bool chunked = false;     // pieces go out in HTTP/1.1 chunked transfer coding
    uint32_t tar_mtime = 0;   // time of tar headers of members held in memory
    // A whole member file could not be read (logged with the reason): every
    // chunk went, so its archive ends where it broke, without its end blocks,
    // and its sender must not make the output look complete.
    bool broken = false;

    chunk_buffer() { reset(); }
    chunk_buffer(const chunk_buffer&) = delete;
    chunk_buffer& operator=(const chunk_buffer&) = delete;
    ~chunk_buffer();

    // Every chunk goes and the fields return to their start; an open
    // descriptor is not closed here.
    void reset();
    bool empty() const { return chunks.empty(); }
    const data_chunk& front() const { return chunks.front(); }
    void push(const str& text);
    void push(const char* text) { push(str(text)); }
    void push(const data_chunk& chunk) { chunks.push_back(chunk); }
    // Bytes sent as the tar member of that name, dated tar_mtime.
    void push_named(const str& name, const str& bytes);
    // The streamer closed the front file before.
    void pop_front();
    int count() const { return int(chunks.size()); }
    void clear() { chunks.clear(); }
    // A file chunk; as a member, the path is also its member name.
    void push_file(const str& path, bool member);
    // A file sent as the tar member of that name.
    void push_member_file(const str& name, const str& path);
    // A file sent as the tar member of its path, which its archive is not
    // whole without (data_chunk::whole).
    void push_whole_member(const str& path);
    void push_reply(const str& text);
    // From now on every tar member sent is recorded (sent_member), for a
    // made member behind them: an archive's check of its members, computed
    // from the bytes as they go out, each file read once.
    void record_members();
    // The member of that name made by make(data, the members recorded so far)
    // when it reaches the front; nothing is recorded of itself.
    void push_made_member(const str& name, const str& data, member_maker make);
    void close_file();
    // Everything in order as it would be sent: file chunks read whole (a
    // missing file gives nothing), named chunks as tar members; the list is
    // emptied.
    str join();
    // Whether the output must be streamed: some chunk is a file or a member.
    bool needs_streaming() const;

    // Appends the next piece of the streamed form to out: a bytes chunk whole
    // (a member with its header and padding), a member file's header, then a
    // file in pieces of at most 30,000 bytes, then a member's padding. False
    // when nothing is left. A file that cannot be opened is left out (logged);
    // one that grows or shrinks while it is read is cut or filled with zero
    // bytes to the size its header announced (recorded as not whole when it
    // shrank: its header claims bytes the file no longer had). A whole member
    // that cannot be opened or shrinks breaks the output instead: false,
    // broken set, what out got of the piece is no part of the archive.
    bool append_next_piece(str& out);
    // Streams everything to the descriptor; false when a write failed or the
    // output broke.
    bool write_all(int out_fd);

private:
    struct member_record;
    bool file_short = false;   // the front file ended early (logged once)
    member_record* record = nullptr;   // owned; set by record_members

    bool start_file(str& out);
    void file_piece(str& out);
    void note_member(const str& name, int64_t size, const str& sha256, bool whole);
    void break_output();
};
