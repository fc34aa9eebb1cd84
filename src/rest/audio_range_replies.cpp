/*
 * Answers Range requests for audio from a file or from bytes in memory, and falls back to a whole
 * WAV download. For a file, a window after the start is first offered to send_window_from_file,
 * which skips the format test; the rest is read into memory and goes through answer_window. That
 * function chooses between 416, declining and 206. A false result hands the request back to the
 * caller, who then serves the audio another way.
 */
#include "rest/audio_range_replies.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/wav_file.h"
#include "media/wav_format.h"
#include "util/date_format.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/http_replies.h"
#include "web/web_log.h"
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The format test needs the WAV header of a first window however short it is.
constexpr int64_t probe_bytes = 256;

// Browsers are given ranges of the stored bytes as they are, so just these three formats qualify.
// Anything else is declined and left to the whole-file path.
bool playable_first_window(const str& window) {
    return wav_is_linear_mono(window) || wav_is_linear_stereo(window) || wav_is_ulaw_mono(window);
}

// Steps shared by both operations once the window is read; false when declined.
bool answer_window(http_request& c, int64_t start, int64_t length, str window, int64_t size, const str& modified) {
    // Tested before the format, so an empty file asked for from 0 gets a 416: its empty window
    // would otherwise fail the format test and be declined.
    if (start >= size) {
        send_range_not_satisfiable(c, size);
        return true;
    }
    // The header sits at the start of the file, so a window that begins later cannot be tested and
    // is accepted as it is.
    if (start == 0 && !playable_first_window(window)) return false;
    // Undoes the enlarged read made for the format test. For "bytes=0-1" the length is 2 but up to
    // 256 bytes were read; the reply must carry just the 2 that were asked for.
    if (start == 0 && length < probe_bytes && window.length() > length) window = window.left(int(length));
    send_audio_range_window(c, start, window, size, modified);
    return true;
}

}  // namespace

// Both ends of a range are inclusive, hence the + 1: "bytes=100-199" gives start 100 and length
// 100. "bytes=0-" gives start 0 and length 122880. The values are not checked against each other
// or a size, so callers must reject a length that is not positive.
bool audio_range_parse(const str& value, int64_t& start, int64_t& length) {
    if (!value.starts_with("bytes=")) return false;
    std::vector<str> parts = str_split(value.substr(6), '-', -1);
    if (parts.size() < 2) return false;
    start = parts[0].to_long();
    length = parts[1].empty() ? audio_range_window : parts[1].to_long() - start + 1;
    return true;
}

namespace {

str range_head(http_request& c, int64_t start, int64_t length, int64_t size, const str& last_modified) {
    // The last byte is inclusive: start 1000 and length 200 give "bytes 1000-1199". The length
    // must be the count really sent, already cut at the end of the file, because Content-Length
    // repeats it.
    int64_t end = start + length - 1;
    str head = c.version + " 206 Partial Content\r\n";
    head += format_text("Date: %s\r\n", {format_arg_str(http_date_now())});
    if (!last_modified.empty()) head += format_text("Last-Modified: %s\r\n", {format_arg_str(last_modified)});
    head += format_text("Server: %s\r\n", {format_arg_str(c.server_name())});
    head += format_text("Content-Range: bytes %d-%d/%d\r\n",
                        {format_arg_int64(start), format_arg_int64(end), format_arg_int64(size)});
    head += "Accept-Ranges: bytes\r\nContent-Type: audio/wav\r\nX-Content-Type-Options: nosniff\r\n";
    head += c.extra_reply_headers();
    head += format_text("Content-Length: %d\r\n\r\n", {format_arg_int64(length)});
    return head;
}

// A later window of a file needs no format test and so no read: where the
// reply is not logged with its bytes, the kernel sends it from the page
// cache. False when the request takes the reading path instead.
bool send_window_from_file(http_request& c, const str& path, int64_t start, int64_t length) {
    // Start 0 is turned away because that window needs the format test. At log level 7 and above
    // the reading path is taken, since it has the bytes in memory for the log.
    if (start <= 0 || log_level_for_domain(log_webserver, c.tcp.domain_id) >= 7) return false;
    str p = normalize_path(path);
    if (p.empty()) return false;
    std::string name(p.data(), size_t(p.length()));
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The size and time come from the opened descriptor, not from the path, so they describe the
    // same file the bytes are sent from even if the path is replaced meanwhile. Directories and
    // devices are turned away.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int64_t size = int64_t(st.st_size);
    if (start >= size) {
        ::close(fd);
        send_range_not_satisfiable(c, size);
        return true;
    }
    // Cuts the window at the end of the file. With size 1200, start 1000 and length 500, the count
    // is 200. Comparing with size - start avoids adding a large length to start, which could
    // overflow.
    int64_t count = length < size - start ? length : size - start;
    str head = range_head(c, start, count, size, format_time_gmt_month_first(int64_t(st.st_mtime)));
    bool sent = c.send_head_and_file_range(head, fd, start, count);
    ::close(fd);
    if (sent) c.log_reply(206, str("Partial Content"), head, str());
    return sent;
}

}  // namespace

void send_audio_range_window(http_request& c, int64_t start, const str& window, int64_t size,
                             const str& last_modified) {
    str head = range_head(c, start, window.length(), size, last_modified);
    // Queued as two pieces: the window is never copied behind the head.
    c.send(head);
    // A HEAD request still gets the Content-Length of the window, but no bytes follow.
    if (!c.head_only && !window.empty()) c.send(window);
    c.log_reply(206, str("Partial Content"), head, window);
}

void send_range_not_satisfiable(http_request& c, int64_t size) {
    str head = c.version + " 416 Range Not Satisfiable\r\n";
    head += format_text("Date: %s\r\n", {format_arg_str(http_date_now())});
    head += format_text("Server: %s\r\n", {format_arg_str(c.server_name())});
    head += format_text("Content-Range: bytes */%d\r\n", {format_arg_int64(size)});
    head += c.extra_reply_headers();
    head += "Content-Length: 0\r\n\r\n";
    c.send(head);
    c.log_reply(416, str("Range Not Satisfiable"), head, str());
}

bool send_audio_range_reply(http_request& c, const str& path) {
    int64_t start = 0, length = 0;
    if (!audio_range_parse(c.header("range"), start, length)) return false;
    // Catches reversed ranges such as "bytes=200-100", whose length works out as -99. The request
    // is declined rather than refused, so the caller can still send the whole file.
    if (length <= 0 || start < 0) {
        LOG_WEB(log_general, 3, c.tcp.domain_id, str("Illegal range"), c.head);
        return false;
    }
    if (!path.empty() && send_window_from_file(c, path, start, length)) return true;
    // A short first window is read as at least 256 bytes so that the WAV header is there to be
    // tested; answer_window trims it again.
    int64_t count = start == 0 && length < probe_bytes ? probe_bytes : length;
    int64_t size = 0, mtime = 0;
    str window;
    if (path.empty() || !load_file_range(path, start, count, size, mtime, window)) return false;
    // A window that should hold bytes but came back empty is a failed read, not the end.
    if (window.empty() && start < size) return false;
    return answer_window(c, start, length, window, size, format_time_gmt_month_first(mtime));
}

bool send_audio_range_reply_data(http_request& c, const str& data, const str& last_modified) {
    int64_t start = 0, length = 0;
    if (!audio_range_parse(c.header("range"), start, length)) return false;
    int64_t count = start == 0 && length < probe_bytes ? probe_bytes : length;
    str window;
    // A start past the end skips the copy and leaves the window empty. It still reaches
    // answer_window, which turns it into a 416.
    if (start >= 0 && count > 0 && start < data.length()) {
        int64_t n = count < data.length() - start ? count : data.length() - start;
        window = data.substr(int(start), int(n));
    }
    if (start < 0 || (length <= 0 && start < data.length())) return false;
    return answer_window(c, start, length, window, data.length(), last_modified);
}

bool send_wav_file(http_request& c, const str& path) {
    if (send_audio_range_reply(c, path)) return true;
    // The reader is held by the request rather than by this function, so the file stays open after
    // the return, while the audio is being streamed.
    wav_file& reader = c.wav_reader();
    reader.open(path);
    if (!reader.is_open()) return false;
    c.send_wav_header();
    return true;
}
