// libFuzzer target: row files as arbitrary bytes, in the binary form and as
// XML. The one-pass reader of the usual XML shape must give what the element
// reader gives; the cells read, written again in the same form, must read back
// the same; the map reader and the plain values run on every file.
#include "core/str.h"
#include "fuzz_check.h"
#include "storage/row_file.h"
#include "util/encoding.h"
#include "util/xml.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct cell {
    str name;
    str value;
    bool encrypted;
};

struct walk {
    std::vector<cell> cells;
    row_file_form form = row_file_none;
};

bool collect(void* context, row_file_form form, const str& name, const str& value, bool encrypted) {
    walk& w = *static_cast<walk*>(context);
    w.form = form;
    w.cells.push_back({name, value, encrypted});
    return true;
}

// The XML form as the element reader reads it, cell by cell: what the reader
// of the usual shape must agree with.
std::vector<cell> element_reader_cells(const str& text, bool& is_row) {
    std::vector<cell> out;
    xml_element root(text, 1);
    is_row = root.tag_name().equals("row");
    if (!is_row) return out;
    str rest = root.content_raw();
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (child.tag_name().empty()) continue;
        out.push_back({child.tag_name(), child.content(), child.attribute(str("encrypted")).equals("true")});
    }
    return out;
}

void require_same_cells(const std::vector<cell>& got, const std::vector<cell>& want, const char* what) {
    fuzz_require(got.size() == want.size(), what);
    for (size_t i = 0; i < got.size(); i++) {
        fuzz_require_equal(got[i].name, want[i].name, what);
        fuzz_require_equal(got[i].value, want[i].value, what);
        fuzz_require(got[i].encrypted == want[i].encrypted, what);
    }
}

// A name the XML writer can express: name bytes, not ending in "-".
bool xml_writable_name(const str& name) {
    if (name.empty() || name.at(name.length() - 1) == '-') return false;
    for (int i = 0; i < name.length(); i++)
        if (!xml_is_name_char(name.at(i))) return false;
    return true;
}

// Writes the cells again in the form they were read in and reads them back.
void round_trip(const walk& read) {
    bool binary = read.form == row_file_binary;
    row_file_writer writer(binary);
    std::vector<cell> expected;
    for (const cell& c : read.cells) {
        if (c.name.empty()) continue;
        if (binary) {
            writer.add_cell(c.name, c.value, c.encrypted);
            expected.push_back(c);
            continue;
        }
        if (!xml_writable_name(c.name)) continue;
        if (!c.encrypted) {
            writer.add_cell(c.name, c.value, false);
            expected.push_back(c);
            continue;
        }
        // Encrypted cells are kept as raw bytes and written in Base64.
        str raw = base64_decode(c.value);
        writer.add_cell(c.name, raw, true);
        expected.push_back({c.name, base64_encode(raw, 65536), true});
    }
    str text = writer.finish();
    walk back;
    row_file_form form = row_file_read(text, collect, &back);
    fuzz_require(form == read.form, "a written file reads in its own form");
    require_same_cells(back.cells, expected, "written cells read back the same");
    if (!binary) {
        bool is_row = false;
        require_same_cells(element_reader_cells(text, is_row), expected, "the element reader reads what was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    str text(data, int(size));

    walk read;
    row_file_form form = row_file_read(text, collect, &read);
    fuzz_require(read.cells.empty() || read.form == form, "cells are visited in the file's form");
    if (form == row_file_xml) {
        bool is_row = false;
        std::vector<cell> slow = element_reader_cells(text, is_row);
        fuzz_require(is_row, "an XML row file has a row element");
        require_same_cells(read.cells, slow, "the one-pass reader reads what the element reader reads");
    }
    if (form != row_file_none) {
        read.form = form;
        round_trip(read);
    }

    std::map<str, str> cells = row_file_parse(text);
    for (const auto& [name, value] : cells) fuzz_require(!name.empty(), "the empty name is skipped");
    for (const cell& c : read.cells) (void)row_file_plain_value(form, c.value, c.encrypted);
    return 0;
}
