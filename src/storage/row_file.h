// Row files: every persistent table row lives in a file of its own,
// "<directory>/<id>.xml", either in the binary form that begins "TLVB" or as an
// XML "row" element. These functions write and read both forms without any
// table, for the memory table, the disk table and the start-up conversions.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

enum row_file_form { row_file_none = 0, row_file_binary = 1, row_file_xml = 2 };

// "<directory>/<id>.xml".
str row_file_path(const str& directory, int id);
// "<id>.xml": the row file's name within its table's directory.
struct row_file_name {
    char text[24];
    explicit row_file_name(int id);
    operator const char*() const { return text; }
};

// Builds the text of one row file. Callers add the object id first (when the row
// has one), then the cells in ascending byte order of their names; a value is
// given as stored: for an encrypted cell the output of cell_encrypt.
class row_file_writer {
public:
    explicit row_file_writer(bool binary);
    void add_object_id(const str& object_id);    // raw bytes; Base64 in the XML form
    void add_cell(const str& name, const str& stored, bool encrypted);
    str finish();   // the whole file text; the writer is then empty

private:
    bool binary;
    bool any_child = false;
    str text;
};

// Reading walks the cells of a file text in file order. The value is as stored:
// the raw bytes of the binary form; in the XML form the element's content with
// entities resolved (so still Base64 for "_id" and for encrypted cells). The
// visitor returns false to stop the walk. The result is the form of the text:
// row_file_none for an empty text or an XML text whose element is not "row".
using row_file_visitor = bool (*)(void* context, row_file_form form, const str& name, const str& value,
                                  bool encrypted);
row_file_form row_file_read(const str& text, row_file_visitor visit, void* context);

// The plain text of a value read from a file of the given form: an encrypted
// cell decrypted (Base64-decoded first in the XML form), otherwise the value.
str row_file_plain_value(row_file_form form, const str& value, bool encrypted);

// Column name -> value of one file text, with no column check: "_id" is kept as
// stored (raw bytes, or the Base64 text of the XML form), encrypted cells are
// decrypted, a name met twice keeps its later value, the empty name is skipped.
std::map<str, str> row_file_parse(const str& text);

// Appends the id of every directory entry named "<positive id>.xml", in the
// order of the directory listing.
void list_row_file_ids(const str& directory, std::vector<int>& list);

// Reads the row files of one directory in the order of a list of ids, as
// loading a table reads them all. The directory is resolved once. For a long
// list three helper threads open and read the files ahead (at most a window of
// files), so that the file system's work overlaps the parsing; they touch
// nothing but descriptors and malloc'd buffers. The list must outlive the reader.
class row_file_reader {
public:
    row_file_reader(const str& directory, const std::vector<int>& ids);
    ~row_file_reader();
    row_file_reader(const row_file_reader&) = delete;
    row_file_reader& operator=(const row_file_reader&) = delete;
    // The text of the next file of the list; empty when it is missing or
    // unreadable, and after the end of the list.
    str next();

private:
    struct state;
    state* st;
    static void* read_ahead(void* shared_state);   // a helper thread's loop
};
