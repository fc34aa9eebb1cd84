// Byte-range ("206 Partial Content") answers for audio a browser plays while
// it downloads: a window of a file on disk or of bytes in memory. A caller
// that is not answered sends the whole file itself.
#pragma once
#include "core/str.h"
#include <cstdint>

class http_request;

// The window a Range header asks for; false when the header is no usable
// "bytes=" range. An open end asks for audio_range_window bytes.
constexpr int64_t audio_range_window = 122880;
bool audio_range_parse(const str& value, int64_t& start, int64_t& length);

// True when a reply (206, or 416 for a start at or past the end) was sent.
bool send_audio_range_reply(http_request& connection, const str& path);
bool send_audio_range_reply_data(http_request& connection, const str& data, const str& last_modified);

// The 206 reply of the window; size is the whole file's or data's.
void send_audio_range_window(http_request& connection, int64_t start, const str& window, int64_t size,
                             const str& last_modified);
// 416 with "Content-Range: bytes */<size>" and an empty body.
void send_range_not_satisfiable(http_request& connection, int64_t size);

// The file as a WAV download: the range the request asks for, else the whole
// file converted as it streams. False when the file cannot be opened; nothing
// was sent then.
bool send_wav_file(http_request& connection, const str& path);
