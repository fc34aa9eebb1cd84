/*
 * Turns saves into checksummed byte records and back, and writes and reads them in a log file at
 * explicit offsets. Encoding and decoding share one layout: a 19-byte header, the name, the text
 * and an 8-byte sum over all before it. Reading back walks from record to record by the decoded
 * length and stops at the first that fails a check, so whatever lies behind a damaged record is
 * not reached. No state is kept here: callers carry the descriptors, end offsets and sequence
 * numbers between calls.
 */
#include "storage/save_log_record.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace save_log_internal {

namespace {

// The records' checksum, eight bytes a step: byte by byte, the sum was a
// tenth of an append's cost. Each step maps the state one to one, so that a
// record changed in any one word never keeps its sum.
uint64_t record_sum(const char* data, size_t length) {
    constexpr uint64_t mix = 0xff51afd7ed558ccdull;
    uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        memcpy(&w, data + i, 8);
        h = (h ^ w) * mix;
        h ^= h >> 32;
    }
    // The last 0 to 7 bytes, padded with zeros. The length mixed into h at the start tells such
    // padding from real zero bytes.
    uint64_t w = 0;
    memcpy(&w, data + i, length - i);
    h = (h ^ w) * mix;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

char* encode_record(uint64_t seq, char kind, const char* name, size_t name_length, const char* text,
                    size_t text_length, size_t& total) {
    // The body counts the kind (1) and the name length (2) too: name "ab" with 5 bytes of text
    // gives 3 + 2 + 5 = 10, and a total of 16 + 10 + 8 = 34.
    uint32_t body = uint32_t(3 + name_length + text_length);
    total = 16 + size_t(body) + trailer_bytes;
    char* b = static_cast<char*>(malloc(total));
    if (!b) abort();
    uint16_t name16 = uint16_t(name_length);
    memcpy(b, &record_magic, 4);
    memcpy(b + 4, &body, 4);
    memcpy(b + 8, &seq, 8);
    b[16] = kind;
    memcpy(b + 17, &name16, 2);
    memcpy(b + header_bytes, name, name_length);
    if (text_length) memcpy(b + header_bytes + name_length, text, text_length);
    uint64_t sum = record_sum(b, total - trailer_bytes);
    memcpy(b + total - trailer_bytes, &sum, 8);
    return b;
}

// On success r points into data and owns nothing, so free_record must not be called on it. On
// false, r may be partly filled.
bool decode(const char* data, size_t available, record& r) {
    if (available < header_bytes + trailer_bytes) return false;
    uint32_t magic, body;
    memcpy(&magic, data, 4);
    memcpy(&body, data + 4, 4);
    if (magic != record_magic && magic != record_magic_bytewise) return false;
    size_t total = 16 + size_t(body) + trailer_bytes;
    // Must come before the sum is read: body is still unchecked here, and a damaged one would
    // place the sum outside the available bytes.
    if (body < 3 || total > available) return false;
    uint64_t sum;
    memcpy(&sum, data + total - trailer_bytes, 8);
    size_t summed = total - trailer_bytes;
    if (sum != (magic == record_magic ? record_sum(data, summed) : fnv1a(data, summed))) return false;
    uint16_t name_length;
    memcpy(&r.seq, data + 8, 8);
    r.kind = data[16];
    memcpy(&name_length, data + 17, 2);
    if (name_length == 0 || size_t(name_length) + 3 > body) return false;
    if (r.kind != kind_write && r.kind != kind_remove) return false;
    r.bytes = const_cast<char*>(data);
    r.length = total;
    r.name = data + header_bytes;
    r.name_length = name_length;
    r.text = r.name + name_length;
    r.text_length = size_t(body) - 3 - name_length;
    r.fresh = false;
    return true;
}

void renumber_record(record& r, uint64_t seq) {
    r.seq = seq;
    memcpy(r.bytes + 8, &r.seq, 8);
    // A record an earlier build left takes this build's form.
    memcpy(r.bytes, &record_magic, 4);
    // Last, since the sum covers the magic and the number just changed.
    uint64_t sum = record_sum(r.bytes, r.length - trailer_bytes);
    memcpy(r.bytes + r.length - trailer_bytes, &sum, 8);
}

bool pwrite_all(int fd, const char* data, size_t length, off_t at) {
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, at);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, else the loop might never end. Bytes already
        // written stay in the file.
        if (n <= 0) return false;
        data += n;
        at += n;
        length -= size_t(n);
    }
    return true;
}

bool start_file(int fd, uint64_t start, off_t size) {
    // A smaller file keeps its old records behind the new header; they are told apart only by
    // numbers below start, so start must lie above all of them.
    if (size > file_keep_most && ftruncate(fd, 0) != 0) return false;
    char header[file_header_bytes] = {};
    memcpy(header, &header_magic, 4);
    memcpy(header + 8, &start, 8);
    return pwrite_all(fd, header, sizeof header, 0);
}

bool pwrite_records(int fd, const record* records, int n, off_t at) {
    if (n == 1) return pwrite_all(fd, records[0].bytes, records[0].length, at);
    constexpr int parts_most = 64;
    for (int first = 0; first < n;) {
        int count = std::min(parts_most, n - first);
        iovec parts[parts_most];
        size_t total = 0;
        for (int i = 0; i < count; i++) {
            parts[i].iov_base = records[first + i].bytes;
            parts[i].iov_len = records[first + i].length;
            total += records[first + i].length;
        }
        ssize_t done;
        do done = pwritev(fd, parts, count, at);
        while (done < 0 && errno == EINTR);
        if (done < 0) return false;
        if (size_t(done) < total) {
            // The rest after a short write, from where it stopped.
            size_t skip = size_t(done);
            off_t to = at + done;
            // With records of 100 and 50 bytes and 120 written, the first is passed over, skip
            // becomes 20, and the second's last 30 bytes go to at + 120.
            for (int i = 0; i < count; i++) {
                size_t length = records[first + i].length;
                if (skip >= length) {
                    skip -= length;
                    continue;
                }
                if (!pwrite_all(fd, records[first + i].bytes + skip, length - skip, to)) return false;
                to += off_t(length - skip);
                skip = 0;
            }
        }
        at += off_t(total);
        first += count;
    }
    return true;
}

// An empty or unreadable file leaves read at its defaults. The content must outlive the found
// records and not be resized.
void read_log_records(int fd, mvector<char>& content, mvector<record>& found, log_file_read& read) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0) return;
    read.size = off_t(st.st_size);
    content.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < content.size()) {
        ssize_t r = pread(fd, content.data() + got, content.size() - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    // A torn last record is a save that never returned: the records stop there.
    size_t at = 0;
    uint64_t start = 0;
    uint32_t magic = 0;
    if (got >= file_header_bytes) memcpy(&magic, content.data(), 4);
    if (magic == header_magic) {
        memcpy(&start, content.data() + 8, 8);
        at = file_header_bytes;
        read.start = start;
    }
    record r;
    // Bounded by got, not the file's size: after a failed read the bytes behind got are not the
    // file's.
    while (at < got && decode(content.data() + at, got - at, r) && r.seq >= start) {
        found.push_back(r);
        read.newest = std::max(read.newest, r.seq);
        at += r.length;
    }
    read.end = off_t(at);
}

}  // namespace save_log_internal
