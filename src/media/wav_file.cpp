/*
 * Reads a WAV file piece by piece and hands it out as 16-bit linear WAV under a header of 8000
 * samples per second. open walks the chunks, works out the output length and prepares that header;
 * read_next puts it before the first piece, decodes GSM or mu-law, copies linear audio, and closes
 * the file once the announced data is used up. Between them, remaining counts the input bytes
 * still due. The same header builder serves wav_linear_file, which wraps samples already in
 * memory.
 */
#include "media/wav_file.h"
#include "core/file.h"
#include "media/codecs.h"
#include "util/str_builder.h"
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linear bytes per piece; 4096 mu-law bytes double to the same 8192. For mu-law and linear input
// the header comes on top of this in the first piece, for GSM it counts towards the limit.
constexpr int piece_limit = 8192;
constexpr int ulaw_piece = 4096;

uint32_t le32_of(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put16(str& h, int v) {
    h.append_char(char(v & 0xFF));
    h.append_char(char((v >> 8) & 0xFF));
}

}  // namespace

str wav_linear_header(int32_t data_length, bool stereo) {
    str h("RIFF");
    // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36: 1000 data bytes give
    // 1036.
    h += le32_bytes(uint32_t(data_length) + 36);
    h += "WAVEfmt ";
    h += le32_bytes(16);
    put16(h, 1);
    put16(h, stereo ? 2 : 1);
    h += le32_bytes(8000);
    h += le32_bytes(stereo ? 32000 : 16000);
    put16(h, stereo ? 4 : 2);
    put16(h, 16);
    h += "data";
    h += le32_bytes(uint32_t(data_length));
    return h;
}

// The samples must already be mono, 16-bit and low byte first, since they go out unchanged.
void wav_linear_file(const str& samples, str_builder& out) {
    out.append(wav_linear_header(samples.length(), false));
    out.append(samples);
}

// An earlier file is closed first. A failed open or a wrong signature leaves descriptor at -1; an
// unsupported format shows only at the first read_next, which closes the file.
void wav_file::open(const str& name) {
    close();
    path = name.replace_all(str("\\"), str("/"));
    std::string p(path.data(), size_t(path.length()));
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    descriptor = fd;
    unsigned char head[12];
    if (!read_exact(reinterpret_cast<char*>(head), 12) || memcmp(head, "RIFF", 4) != 0 ||
        memcmp(head + 8, "WAVE", 4) != 0) {
        close();
        return;
    }
    struct stat st {};
    // A failed fstat gives length 0, so the walk finds no chunk and no audio is announced.
    int64_t file_end = fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
    int64_t riff_end = int64_t(le32_of(head + 4)) + 8;
    int64_t offset = 12, data_start = -1;
    while (offset < riff_end && offset + 8 <= file_end) {
        unsigned char chunk[8];
        // pread leaves the file position alone; the lseek after the walk sets it for read_exact.
        if (pread(fd, chunk, 8, offset) != 8) break;
        int32_t size = int32_t(le32_of(chunk + 4));
        // Sizes from 2^31 up turn negative and stop the walk; the others move offset on by at
        // least 8, so the loop ends.
        if (size < 0) break;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[4] = {};
            int want = size < 4 ? size : 4;
            if (want > 0 && pread(fd, fmt, size_t(want), offset + 8) == want) {
                // Byte 0 is the low byte of the format tag, byte 2 that of the channel count.
                if (fmt[0] == wav_gsm_mono) {
                    format_code = wav_gsm_mono;
                    gsm.make();
                    gsm->fresh();
                } else if (fmt[0] == 1 && fmt[2] == 2) {
                    format_code = wav_linear_stereo;
                } else {
                    format_code = fmt[0];
                }
            }
        } else if (memcmp(chunk, "data", 4) == 0) {
            // The walk goes on past the data, so a later fmt chunk still counts, and a second data
            // chunk replaces the first.
            data_start = offset + 8;
            remaining = size;
        }
        offset += 8 + int64_t(size);
    }
    if (data_start >= 0) lseek(fd, data_start, SEEK_SET);
    // From input to output bytes: a partial GSM block is dropped, mu-law doubles, linear is cut to
    // whole frames, so 1003 stereo bytes become 1000.
    if (format_code == wav_gsm_mono) output_length = remaining / wav_gsm_block * wav_gsm_block_pcm;
    else if (format_code == wav_ulaw_mono) output_length = remaining * 2;
    else if (format_code == wav_linear_mono) output_length = remaining & ~1;
    else if (format_code == wav_linear_stereo) output_length = remaining & ~3;
    else output_length = 0;
    // Linear audio is copied: never more than announced, so an odd tail stays behind.
    if (format_code == wav_linear_mono || format_code == wav_linear_stereo) remaining = output_length;
    header = wav_linear_header(output_length, format_code == wav_linear_stereo);
}

bool wav_file::read_exact(char* into, int count) {
    int got = 0;
    while (got < count) {
        // read may return fewer bytes than asked, hence the loop; end of file or an error gives
        // false, with the buffer perhaps partly filled.
        ssize_t n = ::read(descriptor, into + got, size_t(count - got));
        if (n <= 0) return false;
        got += int(n);
    }
    return true;
}

str wav_file::read_next() {
    if (!is_open()) return str();
    if (format_code != wav_gsm_mono && format_code != wav_ulaw_mono && format_code != wav_linear_mono &&
        format_code != wav_linear_stereo) {
        close();
        return str();
    }
    // Held in a local because close() below clears header; later calls find it empty and add
    // nothing.
    str piece = header;
    header.clear();
    if (format_code == wav_gsm_mono) {
        unsigned char block[wav_gsm_block];
        while (piece.length() + wav_gsm_block_pcm <= piece_limit && remaining > 64) {
            // Counted down before the read, so a file shorter than announced still reaches the
            // close.
            remaining -= wav_gsm_block;
            if (!read_exact(reinterpret_cast<char*>(block), wav_gsm_block)) break;
            piece += gsm->decode_block(block);
        }
        // A tail of 64 bytes or fewer is not decoded.
        if (remaining <= 64) close();
    } else if (format_code == wav_ulaw_mono) {
        int want = remaining < ulaw_piece ? remaining : ulaw_piece;
        if (want > 0) {
            std::string bytes(size_t(want), '\0');
            remaining -= want;
            if (read_exact(bytes.data(), want)) {
                str samples;
                char* p = samples.writable(want * 2);
                for (int i = 0; i < want; i++) {
                    int s = ulaw_to_linear(static_cast<unsigned char>(bytes[size_t(i)]));
                    p[2 * i] = char(s & 0xFF);
                    p[2 * i + 1] = char((s >> 8) & 0xFF);
                }
                piece += samples;
            }
        }
        if (remaining <= 0) close();
    } else {
        int want = remaining < piece_limit ? remaining : piece_limit;
        if (want > 0) {
            str bytes;
            char* p = bytes.writable(want);
            remaining -= want;
            // A failed read leaves out the whole piece, including bytes that did arrive.
            if (read_exact(p, want)) piece += bytes;
        }
        if (remaining <= 1) close();
    }
    return piece;
}

// Works on a closed file too, which open relies on; format, lengths and GSM decoder are dropped so
// none of them carries over to the next file.
void wav_file::close() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    path.clear();
    remaining = 0;
    output_length = 0;
    format_code = 0;
    header.clear();
    gsm.reset();
}
