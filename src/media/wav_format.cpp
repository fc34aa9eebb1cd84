/*
 * Builds, reads, converts and repairs RIFF/WAVE data, held in strings or on disk. Readers go
 * through wav_chunk_walk, which lists the chunks for the format tests, the duration and the
 * conversions, or through wav_parse, which stops once it has seen a format and a data chunk.
 * Writers start from wav_header_template, whose size fields are 0, add the audio and then patch
 * the sizes. The patch offsets are fixed numbers where the template has just been used, and come
 * from plan_patches where a finished recording is corrected. GSM audio passes through one
 * gsm_coder per stream, because its state carries over from block to block.
 */
#include "media/wav_format.h"
#include "media/codecs.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
extern "C" {
#include <gsm.h>
}

namespace {

// Little-endian. The result is signed, so a stored size of 2^31 or more comes out negative, which
// the chunk loops take as their signal to stop.
int32_t le32_at(const str& text, int offset) {
    return int32_t(uint32_t(text.at(offset)) | uint32_t(text.at(offset + 1)) << 8 |
                   uint32_t(text.at(offset + 2)) << 16 | uint32_t(text.at(offset + 3)) << 24);
}

void put_le32(str& text, int offset, uint32_t value) {
    // A field that does not fit wholly inside the text is left alone; the text is not extended.
    if (offset < 0 || offset + 4 > text.length()) return;
    char* p = text.writable_data();
    for (int i = 0; i < 4; i++) p[offset + i] = char(value >> (8 * i));
}

void put16(str& out, int value) {
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}

bool is_riff_wave(const str& text) {
    return text.length() >= 12 && std::memcmp(text.data(), "RIFF", 4) == 0 &&
           std::memcmp(text.data() + 8, "WAVE", 4) == 0;
}

struct fmt_fields {
    int tag = 0;
    int channels = 0;
    int rate = 0;
};

// Takes the low byte of the tag and of the channel count, and the low 16 bits of the rate: 8000 Hz
// is stored as 40 1F, giving 64 + 31 * 256 = 8000.
fmt_fields read_fmt(const str& bytes) { return {bytes.at(0), bytes.at(2), bytes.at(4) | (bytes.at(5) << 8)}; }

// The acceptance tests: every "fmt " chunk must pass; no chunk at all passes.
bool fmt_test(const str& text, bool (*ok)(const fmt_fields&)) {
    std::vector<wav_chunk> chunks;
    if (!wav_chunk_walk(text, true, chunks)) return false;
    for (const wav_chunk& c : chunks)
        if (c.id == "fmt " && !ok(read_fmt(c.bytes))) return false;
    return true;
}

bool any_format(const fmt_fields& f) {
    return (f.tag == 1 || f.tag == 2 || f.tag == 7 || f.tag == wav_tag_gsm) && f.channels == 1 && f.rate == 8000;
}
bool linear_mono(const fmt_fields& f) { return f.tag == 1 && f.channels == 1 && f.rate == 8000; }
bool ulaw_mono(const fmt_fields& f) { return f.tag == 7 && f.channels == 1 && f.rate == 8000; }
bool linear_stereo(const fmt_fields& f) { return f.tag == 1 && f.channels == 2 && f.rate == 8000; }

// The audio of every "data" chunk in order.
str joined_data(const std::vector<wav_chunk>& chunks) {
    str out;
    for (const wav_chunk& c : chunks)
        if (c.id == "data") out += c.bytes;
    return out;
}

// Each byte goes through uint8_t first; a signed char of 0x80 or more would otherwise spread its
// sign bits over the other half. The bytes FE FF give 0xFFFE, which is -2.
int16_t sample_at(const char* p) { return int16_t(uint16_t(uint8_t(p[0])) | uint16_t(uint8_t(p[1])) << 8); }

void put_sample(str& out, int value) { put16(out, value & 0xFFFF); }

// The RIFF size leaves out the first 8 bytes of the file. With a 44-byte header and 1600 bytes of
// audio the text is 1644 bytes long, so offset 4 gets 1636 and offset 40 gets 1600.
str with_sizes(str header, const str& data, int data_size_offset) {
    str out = header;
    out += data;
    put_le32(out, 4, uint32_t(out.length() - 8));
    put_le32(out, data_size_offset, uint32_t(data.length()));
    return out;
}

// The offsets the size correction patches, from the first bytes of a file.
struct size_patch_plan {
    bool valid = false;
    // Both offsets are those of the chunk headers, not of their contents; -1 means the chunk was
    // not found.
    int data_offset = -1;
    int fact_offset = -1;
    int tag = 0;
};

size_patch_plan plan_patches(const str& head) {
    size_patch_plan plan;
    if (head.length() <= 11 || !is_riff_wave(head)) return plan;
    plan.valid = true;
    int pos = 12;
    // A piece may end right after the "data" chunk's header: a recording's
    // first piece is its header alone.
    while (pos + 8 <= head.length()) {
        str id = head.substr(pos, 4);
        int32_t size = le32_at(head, pos + 4);
        if (id == "fmt ") plan.tag = head.at(pos + 8);
        else if (id == "fact") plan.fact_offset = pos;
        else if (id == "data") {
            plan.data_offset = pos;
            // Everything behind the data header counts as audio, so a chunk after it is not looked
            // for.
            break;
        }
        if (size < 0) break;
        // Computed in 64 bits, since a size close to 2^31 added to the position would overflow an
        // int. When the next header lies beyond the head, the plan stays valid with what was found
        // so far, and at least the RIFF size gets patched.
        int64_t next = int64_t(pos) + 8 + size;
        if (next >= head.length()) break;
        pos = int(next);
    }
    return plan;
}

struct patch {
    int offset;
    uint32_t value;
};

// The data chunk is taken to reach to the end of the file. A GSM recording has its fact chunk at
// 40 and its data chunk at 52, so with a length of 710 the RIFF size is 702, the data size at 56
// is 710 - 60 = 650, and the sample count at 48 is 650 / 65 * 320 = 3200. The whole division also
// keeps a pad byte out of the sample count.
std::vector<patch> patches_for(const size_patch_plan& plan, int64_t length) {
    std::vector<patch> out;
    out.push_back({4, uint32_t(length - 8)});
    if (plan.data_offset >= 0) {
        int64_t data_size = length - (plan.data_offset + 8);
        if (data_size < 0) data_size = 0;
        out.push_back({plan.data_offset + 4, uint32_t(data_size)});
        if (plan.tag == wav_tag_gsm && plan.fact_offset >= 0)
            out.push_back({plan.fact_offset + 8, uint32_t(data_size / 65 * 320)});
    }
    return out;
}

}  // namespace

// ---- GSM ----

gsm_coder::~gsm_coder() {
    if (state) gsm_destroy(state);
}

// The WAV49 option belongs to the state, so it has to be set again on each new one before the
// first frame; without it the library uses 33-byte frames that do not pack into 65 bytes.
void gsm_coder::fresh() {
    if (state) gsm_destroy(state);
    state = gsm_create();
    int one = 1;
    if (state) gsm_option(state, GSM_OPT_WAV49, &one);
}

str gsm_coder::decode_block(const unsigned char* block) {
    if (!state) fresh();
    // Zeroed, so that a state that could not be created yields 640 bytes of silence and the output
    // keeps its expected length.
    gsm_signal samples[320] = {};
    if (state) {
        gsm_decode(state, const_cast<gsm_byte*>(block), samples);
        // The two frames share a byte in the middle of the block. The decoder takes 33 bytes and
        // then 32, while the encoder gives 32 and then 33, hence the offset 33 here and 32 in
        // encode_block.
        gsm_decode(state, const_cast<gsm_byte*>(block + 33), samples + 160);
    }
    str out;
    char* p = out.writable(wav_gsm_block_pcm);
    for (int i = 0; i < 320; i++) {
        p[2 * i] = char(samples[i] & 0xFF);
        p[2 * i + 1] = char((samples[i] >> 8) & 0xFF);
    }
    return out;
}

str gsm_coder::encode_block(const unsigned char* bytes) {
    if (!state) fresh();
    gsm_signal samples[320];
    for (int i = 0; i < 320; i++) samples[i] = gsm_signal(sample_at(reinterpret_cast<const char*>(bytes) + 2 * i));
    gsm_byte block[wav_gsm_block + 1] = {};
    if (state) {
        gsm_encode(state, samples, block);
        gsm_encode(state, samples + 160, block + 32);
    }
    return str(reinterpret_cast<const char*>(block), wav_gsm_block);
}

// ---- headers and the chunk walk ----

str le32_bytes(uint32_t value) {
    char b[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    return str(b, 4);
}

// Fewer than 4 bytes give 0, which a caller cannot tell from a stored 0.
uint32_t le32_value(const str& bytes) { return bytes.length() < 4 ? 0 : uint32_t(le32_at(bytes, 0)); }

// The layout is a contract with the code that patches sizes: the GSM header is 60 bytes with the
// sample count at 48 and the data size at 56, the other three are 44 bytes with the data size at
// 40. Moving a field means changing those offsets too.
str wav_header_template(int code) {
    str h;
    if (code == wav_gsm_mono) {
        h += "RIFF";
        h += le32_bytes(0);
        h += "WAVEfmt ";
        h += le32_bytes(20);
        put16(h, wav_tag_gsm);
        put16(h, 1);
        h += le32_bytes(8000);
        // Bytes per second: 8000 / 320 = 25 blocks of 65 bytes.
        h += le32_bytes(1625);
        put16(h, 65);
        put16(h, 0);
        put16(h, 2);
        put16(h, 320);
        h += "fact";
        h += le32_bytes(4);
        h += le32_bytes(0);
        h += "data";
        h += le32_bytes(0);
        return h;
    }
    int tag, channels, byte_rate, align, bits;
    if (code == wav_linear_mono) tag = 1, channels = 1, byte_rate = 16000, align = 2, bits = 16;
    else if (code == wav_linear_stereo) tag = 1, channels = 2, byte_rate = 32000, align = 4, bits = 16;
    else if (code == wav_ulaw_mono) tag = 7, channels = 1, byte_rate = 8000, align = 1, bits = 8;
    else return h;
    h += "RIFF";
    h += le32_bytes(0);
    h += "WAVEfmt ";
    h += le32_bytes(16);
    put16(h, tag);
    put16(h, channels);
    h += le32_bytes(8000);
    h += le32_bytes(uint32_t(byte_rate));
    put16(h, align);
    put16(h, bits);
    h += "data";
    h += le32_bytes(0);
    return h;
}

bool wav_chunk_walk(const str& text, bool bounded, std::vector<wav_chunk>& chunks) {
    if (!is_riff_wave(text)) return false;
    int64_t end = text.length();
    if (bounded) {
        // Read as unsigned, so a large RIFF size does not turn negative. It can only shorten the
        // walk. A header whose RIFF size is still 0 ends at 8, before the first chunk: the walk
        // then returns true with no chunks.
        int64_t riff_end = int64_t(uint32_t(le32_at(text, 4))) + 8;
        if (riff_end < end) end = riff_end;
    }
    int64_t pos = 12;
    while (pos + 8 <= end) {
        wav_chunk c;
        c.id = text.substr(int(pos), 4);
        c.offset = int(pos);
        c.size = le32_at(text, int(pos) + 4);
        if (c.size < 0) break;
        int64_t start = pos + 8;
        int64_t stop = start + c.size;
        // The bytes are clipped but c.size keeps the stored value, and the next position is
        // derived from the stored size, so a clipped chunk is the last one.
        if (stop > end) stop = end;
        c.bytes = text.substr(int(start), int(stop - start));
        chunks.push_back(c);
        pos = start + c.size;
    }
    return true;
}

bool wav_data_acceptable(const str& text) { return fmt_test(text, any_format); }
bool wav_is_linear_mono(const str& text) { return fmt_test(text, linear_mono); }
bool wav_is_ulaw_mono(const str& text) { return fmt_test(text, ulaw_mono); }
bool wav_is_linear_stereo(const str& text) { return fmt_test(text, linear_stereo); }

// Whole seconds, rounded down, from the stored size of the last data chunk: 20000 bytes of GSM
// give 20000 / 1625 = 12. Stereo fails any_format and gives 0, as does a text without a format
// chunk.
int wav_duration_seconds(const str& text) {
    std::vector<wav_chunk> chunks;
    if (!wav_chunk_walk(text, true, chunks)) return 0;
    int tag = -1;
    int data_size = 0;
    for (const wav_chunk& c : chunks) {
        if (c.id == "fmt ") {
            fmt_fields f = read_fmt(c.bytes);
            if (!any_format(f)) return 0;
            tag = f.tag;
        } else if (c.id == "data") {
            data_size = c.size;
        }
    }
    int rate = tag == wav_tag_gsm ? 1625 : tag == 7 ? 8000 : tag == 1 ? 16000 : tag == 2 ? 32000 : 0;
    return rate == 0 ? 0 : data_size / rate;
}

// Unlike wav_chunk_walk this ignores the RIFF size and is limited by the text alone. The two
// chunks may come in either order; a text that is no RIFF/WAVE leaves tag and channels at 0.
wav_info wav_parse(const str& text) {
    wav_info info;
    if (!is_riff_wave(text)) return info;
    bool fmt = false, data = false;
    int64_t pos = 12;
    while (!(fmt && data) && pos + 8 <= text.length()) {
        str id = text.substr(int(pos), 4);
        int32_t size = le32_at(text, int(pos) + 4);
        if (size < 0) break;
        int64_t start = pos + 8;
        int64_t stop = start + size > text.length() ? text.length() : start + size;
        str bytes = text.substr(int(start), int(stop - start));
        if (id == "fmt ") {
            fmt_fields f = read_fmt(bytes);
            info.tag = f.tag;
            info.channels = f.channels;
            fmt = true;
        } else if (id == "data") {
            info.data = bytes;
            data = true;
        }
        pos = start + size;
    }
    return info;
}

str wav_linear_to_ulaw(const str& text) {
    std::vector<wav_chunk> chunks;
    if (!wav_chunk_walk(text, true, chunks)) return text;
    for (const wav_chunk& c : chunks)
        if (c.id == "fmt " && !linear_mono(read_fmt(c.bytes))) return text;
    str codes = ulaw_encode(joined_data(chunks));
    // The pad byte is counted in the data size as well: 3 samples become 4 code bytes and a
    // 48-byte file.
    if (codes.length() % 2) codes += '\0';
    return with_sizes(wav_header_template(wav_ulaw_mono), codes, 40);
}

str wav_downsample_to_8k(const str& text) {
    std::vector<wav_chunk> chunks;
    if (!wav_chunk_walk(text, true, chunks)) return str();
    int factor = 1;
    for (const wav_chunk& c : chunks) {
        if (c.id != "fmt ") continue;
        fmt_fields f = read_fmt(c.bytes);
        if (f.tag != 1 || f.channels != 1) return str();
        // The whole 32-bit rate: 44100 Hz does not fit the 16 bits the tests read.
        factor = le32_at(c.bytes, 4) / 8000;
    }
    // Rates below 8000 Hz give a factor of 0 and an empty result. 16000 Hz gives 2, and 8000 Hz
    // gives 1, which keeps the samples one for one.
    if (factor <= 0) return str();
    str in = joined_data(chunks);
    int samples = in.length() / 2;
    str out;
    // Each output sample is the mean of factor input samples. An incomplete last group is dropped:
    // 5 samples with a factor of 2 give 2.
    for (int i = 0; i + factor <= samples; i += factor) {
        int64_t sum = 0;
        for (int k = 0; k < factor; k++) sum += sample_at(in.data() + 2 * (i + k));
        int64_t v = sum / factor;
        if (v > 32767) v = 32767;
        if (v < -32767) v = -32767;
        put_sample(out, int(v));
    }
    return with_sizes(wav_header_template(wav_linear_mono), out, 40);
}

str wav_decode_to_linear(const str& text, int maximum, bool& truncated) {
    truncated = false;
    wav_info info = wav_parse(text);
    if (maximum < 0) maximum = 0;
    if (info.tag == wav_tag_gsm && info.channels == 1) {
        int blocks = info.data.length() / wav_gsm_block;
        // The maximum counts bytes of linear output, and GSM is cut at whole blocks: 3 blocks need
        // 1920 bytes, so a maximum of 1500 leaves 2 blocks, 1280 bytes. A partial block at the end
        // of the data is dropped without setting truncated.
        if (int64_t(maximum) < int64_t(blocks) * wav_gsm_block_pcm) {
            truncated = true;
            blocks = maximum / wav_gsm_block_pcm;
        }
        gsm_coder coder;
        coder.fresh();
        str out;
        for (int b = 0; b < blocks; b++) out += coder.decode_block(info.data.udata() + b * wav_gsm_block);
        return out;
    }
    if (info.tag == 7 && info.channels == 1) {
        int n = info.data.length();
        // One code byte becomes two bytes of output, so the input is cut to half the maximum.
        if (int64_t(maximum) < 2 * int64_t(n)) {
            truncated = true;
            n = maximum / 2;
        }
        return ulaw_decode(info.data.left(n));
    }
    // Any other format is passed on as stored, cut at the maximum.
    if (info.data.length() > maximum) {
        truncated = true;
        return info.data.left(maximum);
    }
    return info.data;
}

void wav_fix_sizes(const str& path) {
    str name = path;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) == '\\') name.writable_data()[i] = '/';
    str full = normalize_path(name);
    if (full.empty()) return;
    str z = full;
    // open needs a C string, so the terminating zero is added explicitly.
    z += '\0';
    int fd = ::open(z.data(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    char buf[1024];
    // The first 1024 bytes serve to find the chunk headers. If the data header lies further on,
    // the RIFF size alone is corrected.
    ssize_t got = pread(fd, buf, sizeof buf, 0);
    if (got <= 11) {
        ::close(fd);
        return;
    }
    size_patch_plan plan = plan_patches(str(buf, int(got)));
    if (!plan.valid) {
        ::close(fd);
        return;
    }
    int64_t length = st.st_size;
    // The pad byte comes before the patches because the sizes include it. If it cannot be written,
    // the sizes are computed from the odd length.
    if (length % 2) {
        char zero = 0;
        if (pwrite(fd, &zero, 1, length) == 1) length++;
    }
    for (const patch& p : patches_for(plan, length)) {
        str bytes = le32_bytes(p.value);
        if (pwrite(fd, bytes.data(), 4, p.offset) != 4) break;
    }
    ::close(fd);
}

// The pieces together form one file, and the headers are searched in the first piece alone. A
// 44-byte header and 801 bytes of audio make 845, padded to 846: RIFF size 838, data size 802.
void wav_chunks_fix_header(std::vector<str>& pieces) {
    if (pieces.empty()) return;
    int64_t length = 0;
    for (const str& p : pieces) length += p.length();
    size_patch_plan plan = plan_patches(pieces[0]);
    if (!plan.valid) return;
    if (length % 2) {
        pieces.back() += '\0';
        length++;
    }
    for (const patch& p : patches_for(plan, length)) {
        str bytes = le32_bytes(p.value);
        str& first = pieces[0];
        for (int i = 0; i < 4; i++)
            if (p.offset + i < first.length()) first.writable_data()[p.offset + i] = bytes.data()[i];
    }
}

bool wav_append_files(const str& destination, const str& first, const str& second) {
    wav_info a = wav_parse(load_file(first, true));
    wav_info b = wav_parse(load_file(second, true));
    // The channel count selects the header as well: two stereo files stay stereo.
    int code = 0;
    if (a.tag == 1 && a.channels == 1) code = wav_linear_mono;
    else if (a.tag == 1 && a.channels == 2) code = wav_linear_stereo;
    else if (a.tag == 7 && a.channels == 1) code = wav_ulaw_mono;
    else if (a.tag == wav_tag_gsm && a.channels == 1) code = wav_gsm_mono;
    // Compared before the code is checked, so two files of the same unsupported format get the
    // second message and not the one about different codecs.
    if (a.tag != b.tag || a.channels != b.channels) {
        LOG_AT(log_media, 3, 0,
               format_text("Media: Cannot append %s to %s: Different codec", {format_arg_str(first), format_arg_str(second)}));
        return false;
    }
    if (code == 0) {
        LOG_AT(log_media, 3, 0,
               format_text("Media: Cannot append %s to %s: Not a WAV format of the system",
                           {format_arg_str(first), format_arg_str(second)}));
        return false;
    }
    // Both sources are in memory by now, so the destination may be one of them.
    str data = a.data;
    data += b.data;
    str out = wav_header_template(code);
    out += data;
    put_le32(out, 4, uint32_t(out.length() - 8));
    if (code == wav_gsm_mono) {
        put_le32(out, 56, uint32_t(data.length()));
        put_le32(out, 48, uint32_t(data.length() / 65 * 320));
    } else {
        put_le32(out, 40, uint32_t(data.length()));
    }
    return write_file(out, destination);
}
