// PNG files of the in-memory images: true-colour and grey images with alpha are
// written (8 bits per sample, unfiltered rows, one compressed data chunk), and the
// two restricted kinds the system reads back: images to paste, and palette images
// that hold a font's glyph strip.
#pragma once
#include <cstdint>
#include <vector>

class str;
class rgba_image;
class grey_alpha_image;
class coverage_map;

str png_write_rgba(const rgba_image& image);
str png_write_grey_alpha(const grey_alpha_image& image);
// Colour type 6 or 4, 8 bits, no interlacing, at most 1,048,575 pixels; the image
// is emptied first and stays empty when the file is not of that kind. Rows are
// read unfiltered; pixels of alpha 0 read as 0.
void png_read_rgba(rgba_image& image, const str& file);
// Colour type 3, 8 bits, at most 32,768 by 4,096: each point the coverage of its
// palette entry (black full ink, white none); empty when the file does not fit.
void png_read_palette_coverage(coverage_map& map, const str& file);

// length, type, data, CRC of type and data
str png_chunk(const char* type, const str& data);
// The standard CRC-32 (reflected 0xEDB88320, as zlib): PNG chunks, the STUN
// FINGERPRINT and NTLM signatures.
uint32_t crc32(const str& text);
uint32_t adler32_of_texts(const std::vector<str>& texts);
