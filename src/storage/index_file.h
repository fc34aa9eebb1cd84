// Records of the disk tables' index files: one file per block of 2048 row ids,
// holding the full form of the block's column indexes followed by journal
// chunks appended as cells change. This unit writes and reads the records; the
// disk table decides what they mean.
#pragma once
#include "core/str.h"
#include <cstdint>

constexpr int index_block_ids = 2048;

// The one-byte tags; numbers after them are unsigned big-endian.
enum index_record_tag : unsigned char {
    index_tag_row = 'r',      // row id (4): the current row
    index_tag_column = 'c',   // name length (1), name: the current column
    index_tag_value = 'v',    // length (4), bytes: the current value
    index_tag_ids = 'i',      // count (4), count row ids (4 each): rows holding the current value
    index_tag_set = 's',      // length (4), bytes: the current row holds this value
    index_tag_delete = 'x'    // the current row is deleted
};

// Longest column name a "c" record can carry.
constexpr int index_column_name_most = 255;

void index_put_row(str& out, int id);
// Names longer than index_column_name_most are never written (the disk table
// does not index such columns).
void index_put_column(str& out, const str& name);
void index_put_value(str& out, const str& value);
void index_put_ids(str& out, const int* ids, int count);
void index_put_set(str& out, const str& value);
void index_put_delete(str& out);

// One record as read; text is the column name ("c") or the value ("v", "s").
// For "i" the ids are read with index_record_id.
struct index_record {
    int tag = 0;
    uint32_t row = 0;
    str text;
    uint32_t count = 0;
    const unsigned char* ids = nullptr;
};
uint32_t index_record_id(const index_record& record, uint32_t n);

enum index_read_result {
    index_read_record = 0,   // a whole record
    index_read_end = 1,      // the bytes ended after a whole record, or zeros followed it to the end
    index_read_torn = 2,     // the last record runs past the end: cut short by a crash
    index_read_bad_tag = 3   // a byte that starts no record
};

// Walks the records of one file's bytes. A torn record is never handed out, and
// nothing after it is read.
class index_file_reader {
public:
    explicit index_file_reader(const str& bytes) : text(bytes) {}
    int next(index_record& record);
    int offset() const { return pos; }   // end of the last whole record
    // The records ended in zeros to the end: room a file's appender allocated
    // ahead, and never wrote.
    bool ended_in_room() const { return room; }

private:
    str text;
    int pos = 0;
    bool room = false;
};
