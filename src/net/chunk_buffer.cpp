#include "net/chunk_buffer.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "util/tar.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int file_piece_bytes = 30000;

void log_file(int level, const char* text, const str& path) {
    LOG_AT(log_general, level, 0, format_text(text, {format_arg_str(path)}));
}

// A whole member that could not be read is a failure of the archive its
// reader asked for: an error, with the reason.
void log_broken(const char* text, const str& path, const char* reason) {
    LOG_AT(log_general, 0, 0, format_text(text, {format_arg_str(path), format_arg_cstr(reason)}));
}

void append_zeros(str& out, int64_t n) {
    if (n <= 0) return;
    char* room = out.writable(int(n));
    memset(room, 0, size_t(n));
}

}  // namespace

void data_chunk::clear() {
    kind = data_chunk_bytes;
    whole = false;
    name.clear();
    data.clear();
    make = nullptr;
}

// The members sent since record_members, and the digest of the front file's
// bytes while it is read.
struct chunk_buffer::member_record {
    std::vector<sent_member> sent;
    sha256_context file;
};

chunk_buffer::~chunk_buffer() {
    close_file();
    chunks.clear();
    delete record;
}

void chunk_buffer::reset() {
    chunks.clear();
    fd = -1;
    file_size = 0;
    file_sent = 0;
    chunked = false;
    tar_mtime = 0;
    broken = false;
    file_short = false;
    delete record;
    record = nullptr;
}

void chunk_buffer::push(const str& text) { chunks.emplace_back(text); }

void chunk_buffer::push_named(const str& name, const str& bytes) {
    data_chunk c(bytes);
    c.name = name;
    chunks.push_back(static_cast<data_chunk&&>(c));
}

void chunk_buffer::pop_front() {
    if (chunks.empty()) return;
    chunks.pop_front();
    fd = -1;
    file_size = 0;
    file_sent = 0;
    file_short = false;
}

void chunk_buffer::push_file(const str& path, bool member) {
    data_chunk c;
    c.kind = data_chunk_file;
    c.data = path;
    if (member) c.name = path;
    chunks.push_back(static_cast<data_chunk&&>(c));
}

void chunk_buffer::push_member_file(const str& name, const str& path) {
    data_chunk c;
    c.kind = data_chunk_file;
    c.data = path;
    c.name = name;
    chunks.push_back(static_cast<data_chunk&&>(c));
}

void chunk_buffer::push_whole_member(const str& path) {
    push_member_file(path, path);
    chunks.back().whole = true;
}

void chunk_buffer::break_output() {
    close_file();
    chunks.clear();
    file_size = 0;
    file_sent = 0;
    file_short = false;
    broken = true;
}

void chunk_buffer::push_reply(const str& text) {
    data_chunk c(text);
    c.kind = data_chunk_reply;
    chunks.push_back(static_cast<data_chunk&&>(c));
}

void chunk_buffer::record_members() {
    if (!record) record = new member_record;
}

void chunk_buffer::push_made_member(const str& name, const str& data, member_maker make) {
    data_chunk c(data);
    c.kind = data_chunk_made;
    c.name = name;
    c.make = make;
    chunks.push_back(static_cast<data_chunk&&>(c));
}

void chunk_buffer::note_member(const str& name, int64_t size, const str& sha256, bool whole) {
    sent_member m;
    m.name = name;
    m.size = size;
    m.sha256 = sha256;
    m.whole = whole;
    record->sent.push_back(static_cast<sent_member&&>(m));
}

void chunk_buffer::close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

str chunk_buffer::join() {
    str out;
    if (chunks.size() == 1 && chunks.front().kind == data_chunk_bytes && chunks.front().name.empty()) {
        out = chunks.front().data;
        chunks.clear();
        return out;
    }
    // Files and members take the streamed path, so an archive has one framing.
    while (append_next_piece(out)) {
    }
    return out;
}

bool chunk_buffer::needs_streaming() const {
    for (const data_chunk& c : chunks)
        if (c.kind == data_chunk_file || !c.name.empty()) return true;
    return false;
}

// Opens the front file chunk; a member's header goes to out.
bool chunk_buffer::start_file(str& out) {
    const data_chunk& c = chunks.front();
    str p = normalize_path(c.data);
    str z = p;
    z += zero_byte_str;
    // Never waiting for a writer: a FIFO is no file to send.
    int f = p.empty() ? -1 : ::open(z.data(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const char* reason = p.empty() ? "its path leads outside the root directory" : f < 0 ? strerror(errno) : nullptr;
    struct stat st;
    if (f >= 0 && (fstat(f, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(f);
        f = -1;
        reason = "it is not a regular file";
    }
    if (f < 0) {
        if (!c.whole) {
            log_file(1, "Could not open file %s", c.data);
            return false;
        }
        log_broken("Could not open file %s (%s): the archive is cut off before it", c.data, reason);
        break_output();
        return false;
    }
    fd = f;
    file_size = st.st_size;
    file_sent = 0;
    file_short = false;
    if (!c.name.empty()) out += tar_member_header(c.name, uint64_t(file_size), int64_t(st.st_mtime));
    if (record) record->file.reset();
    return true;
}

// The next piece of the front file; at its end the file closes, a member's
// padding follows and the chunk leaves the list.
void chunk_buffer::file_piece(str& out) {
    const data_chunk& c = chunks.front();
    int64_t want = file_size - file_sent;
    if (want > file_piece_bytes) want = file_piece_bytes;
    int base = out.length();
    char* room = out.writable(int(want));
    int64_t got = 0;
    while (got < want) {
        ssize_t r = ::read(fd, room + got, size_t(want - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    if (got < want && c.whole) {
        // Filled with zero bytes, the archive would look whole.
        log_broken("File %s has shrunk in size during transmission (%s): the archive is cut off in it", c.data,
                   "fewer bytes than its header announced");
        break_output();
        return;
    }
    if (got < want) {
        // The header announced the size: the member is filled to it.
        if (!file_short) log_file(1, "File %s has shrunk in size during transmission", c.data);
        file_short = true;
        memset(out.writable_data() + base + got, 0, size_t(want - got));
    }
    if (record) record->file.update(out.data() + base, size_t(want));
    file_sent += want;
    if (file_sent < file_size) return;
    // A file that grew is sent as it was when it was opened, whole at that
    // size; one that shrank is not the file any more past its end.
    char probe;
    if (!file_short && ::read(fd, &probe, 1) == 1) log_file(1, "File %s has grown in size during transmission", c.data);
    bool member = !c.name.empty();
    close_file();
    if (member) append_zeros(out, tar_padding(uint64_t(file_size)));
    if (member && record) note_member(c.name, file_size, record->file.finish(), !file_short);
    pop_front();
}

bool chunk_buffer::append_next_piece(str& out) {
    if (fd >= 0) {
        file_piece(out);
        return !broken;
    }
    while (!chunks.empty()) {
        const data_chunk& c = chunks.front();
        if (c.kind == data_chunk_file) {
            if (!start_file(out)) {
                if (broken) return false;
                pop_front();
                continue;
            }
            if (file_size == 0) {
                close_file();
                if (record && !c.name.empty()) note_member(c.name, 0, record->file.finish(), true);
                pop_front();
                return true;   // the header alone
            }
            file_piece(out);
            return !broken;
        }
        if (c.name.empty()) {
            out += c.data;
        } else {
            // Made now, from the members recorded before it.
            str made;
            if (c.kind == data_chunk_made && c.make)
                made = c.make(c.data, record ? record->sent : std::vector<sent_member>());
            const str& bytes = c.kind == data_chunk_made ? made : c.data;
            out += tar_member_header(c.name, uint64_t(bytes.length()), int64_t(tar_mtime));
            out += bytes;
            append_zeros(out, tar_padding(uint64_t(bytes.length())));
            if (record && c.kind != data_chunk_made) note_member(c.name, bytes.length(), sha256_digest(bytes), true);
        }
        pop_front();
        return true;
    }
    return false;
}

bool chunk_buffer::write_all(int out_fd) {
    // Pieces are gathered into large writes: a table tree is mostly small files.
    constexpr int flush_bytes = 1 << 20;
    constexpr int room = flush_bytes + file_piece_bytes + 2 * tar_block_size;
    str pending;
    pending.reserve(room);
    bool more = true;
    while (more) {
        more = append_next_piece(pending);
        if (broken) return false;
        if (pending.length() < flush_bytes && more) continue;
        const char* d = pending.data();
        int64_t left = pending.length(), done = 0;
        while (done < left) {
            ssize_t w = ::write(out_fd, d + done, size_t(left - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                close_file();
                return false;
            }
            done += w;
        }
        pending = str();
        if (more) pending.reserve(room);
    }
    return true;
}
