#include "storage/index_file.h"
#include <cstring>

namespace {

void put_u32(char* w, uint32_t v) {
    w[0] = static_cast<char>(v >> 24);
    w[1] = static_cast<char>(v >> 16);
    w[2] = static_cast<char>(v >> 8);
    w[3] = static_cast<char>(v);
}

uint32_t get_u32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put_counted(str& out, char tag, const str& bytes) {
    int n = bytes.length();
    char* w = out.writable(5 + n);
    w[0] = tag;
    put_u32(w + 1, uint32_t(n));
    if (n > 0) memcpy(w + 5, bytes.data(), size_t(n));
}

}  // namespace

void index_put_row(str& out, int id) {
    char* w = out.writable(5);
    w[0] = char(index_tag_row);
    put_u32(w + 1, uint32_t(id));
}

void index_put_column(str& out, const str& name) {
    int n = name.length();
    if (n > index_column_name_most) return;
    char* w = out.writable(2 + n);
    w[0] = char(index_tag_column);
    w[1] = static_cast<char>(n);
    if (n > 0) memcpy(w + 2, name.data(), size_t(n));
}

void index_put_value(str& out, const str& value) { put_counted(out, char(index_tag_value), value); }

void index_put_ids(str& out, const int* ids, int count) {
    char* w = out.writable(5 + 4 * count);
    w[0] = char(index_tag_ids);
    put_u32(w + 1, uint32_t(count));
    for (int i = 0; i < count; i++) put_u32(w + 5 + 4 * i, uint32_t(ids[i]));
}

void index_put_set(str& out, const str& value) { put_counted(out, char(index_tag_set), value); }

void index_put_delete(str& out) { out += char(index_tag_delete); }

uint32_t index_record_id(const index_record& record, uint32_t n) {
    return n < record.count ? get_u32(record.ids + 4 * size_t(n)) : 0;
}

int index_file_reader::next(index_record& record) {
    const unsigned char* s = text.udata();
    int64_t n = text.length();
    if (pos >= n) return index_read_end;
    int64_t p = pos;
    record.tag = s[p++];
    record.row = 0;
    record.count = 0;
    record.ids = nullptr;
    record.text.clear();
    // Every length is checked against what is left, in 64 bits, before it is
    // used: a record cut short by a crash ends the reading instead of being
    // taken for something else.
    switch (record.tag) {
    case index_tag_row:
        if (n - p < 4) return index_read_torn;
        record.row = get_u32(s + p);
        p += 4;
        break;
    case index_tag_column: {
        if (n - p < 1) return index_read_torn;
        int64_t len = s[p++];
        if (n - p < len) return index_read_torn;
        record.text = text.substr(int(p), int(len));
        p += len;
        break;
    }
    case index_tag_value:
    case index_tag_set: {
        if (n - p < 4) return index_read_torn;
        int64_t len = get_u32(s + p);
        p += 4;
        if (n - p < len) return index_read_torn;
        record.text = text.substr(int(p), int(len));
        p += len;
        break;
    }
    case index_tag_ids: {
        if (n - p < 4) return index_read_torn;
        record.count = get_u32(s + p);
        p += 4;
        int64_t bytes = int64_t(record.count) * 4;
        if (n - p < bytes) return index_read_torn;
        record.ids = s + p;
        p += bytes;
        break;
    }
    case index_tag_delete:
        break;
    case 0: {
        // No tag is zero: zeros to the end are room allocated ahead of the
        // appends. A zero before other bytes is an append whose first byte,
        // copied last, never came: the records end there cut short.
        for (int64_t k = p; k < n; k++)
            if (s[k] != 0) return index_read_torn;
        room = true;
        return index_read_end;
    }
    default:
        return index_read_bad_tag;
    }
    pos = int(p);
    return index_read_record;
}
