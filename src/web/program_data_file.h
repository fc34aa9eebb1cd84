// The program data file "quilmd.dat": the built-in web files (pages,
// scripts, style sheets, images, templates) in one scrambled file, plain
// ("QXDT") or deflated ("QXD2"). Read at start and after a software update;
// written at build time by the packer from the web folder.
#pragma once
#include "core/str.h"
#include <utility>
#include <vector>

// The largest decompressed content the loader accepts.
constexpr int64_t data_file_decompressed_limit = int64_t(256) << 20;

// Reads "quilmd.dat" from the root directory into the built-in files. A file
// that is missing, of another magic, truncated or corrupt changes nothing
// ("Could not read dictionary") and gives false. With show, one line per entry
// on standard output.
bool load_data_file(bool show);
// The full name of the file load_data_file reads: the working directory (the
// root directory) and "quilmd.dat".
str data_file_path();
// The same on the file's bytes; false when nothing was taken.
bool load_data_file_bytes(const str& file, bool show);
// Whether the bytes read whole as a program data file; nothing is taken.
bool data_file_bytes_valid(const str& file);
// Eight hexadecimal digits naming the loaded file; empty before one loaded.
str data_file_tag();
void set_data_file_tag(const str& tag);

// The "QXD2" file of the entries in order; empty when a name is longer than
// 255 bytes or a content longer than 16777215.
str data_file_pack(const std::vector<std::pair<str, str>>& files);
// The "QXDT" form (not deflated) of the same entries.
str data_file_pack_plain(const std::vector<std::pair<str, str>>& files);
