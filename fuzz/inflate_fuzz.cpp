// libFuzzer target: the inflater on arbitrary bytes as a zlib stream and as raw
// deflate data, whole and in pieces; zlib (the library) is the oracle for what
// a stream it accepts decodes to. And the compressor on arbitrary bytes: what
// it writes inflates to the input again, with our inflater and with zlib's.
#include "core/str.h"
#include "fuzz_check.h"
#include "util/deflate.h"
#include <cstddef>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

constexpr int64_t output_limit = 1 << 20;

struct decoded {
    str bytes;
    bool failed = false;
    bool finished = false;
};

// Our inflater, fed the input in pieces cut at the given lengths (cycled; 0:
// the whole input at once).
decoded ours(const str& input, bool raw, const std::vector<int>& cuts) {
    inflater inf;
    inf.set_output_limit(output_limit);
    if (raw) inf.reset_raw();
    decoded d;
    int pos = 0, k = 0;
    while (pos < input.length()) {
        int n = cuts.empty() ? input.length() : cuts[size_t(k++) % cuts.size()];
        if (n <= 0 || n > input.length() - pos) n = input.length() - pos;
        d.bytes += inf.inflate(input.substr(pos, n));
        pos += n;
        if (inf.failed()) break;
    }
    d.failed = inf.failed();
    d.finished = inf.finished();
    return d;
}

// Room for zlib's output, allocated once: a fresh megabyte per input would
// cost more than the decoding.
unsigned char* zlib_buffer() {
    static unsigned char* buffer = new unsigned char[size_t(output_limit) + 16];
    return buffer;
}

// zlib's reading: true with the output when the stream ends properly within
// the output limit.
bool zlib_reads(const str& input, bool raw, str& out) {
    z_stream z{};
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.length());
    z.next_out = zlib_buffer();
    z.avail_out = uInt(output_limit + 1);
    int rc = inflate(&z, Z_FINISH);
    int64_t produced = int64_t(z.total_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced > output_limit) return false;
    out = str(zlib_buffer(), int(produced));
    return true;
}

void check_reading(const str& input, bool raw, const std::vector<int>& cuts) {
    decoded whole = ours(input, raw, {});
    decoded pieces = ours(input, raw, cuts);
    fuzz_require(whole.failed == pieces.failed, "fed in pieces, the stream fails as it fails whole");
    if (!whole.failed) {
        fuzz_require_equal(pieces.bytes, whole.bytes, "fed in pieces, the stream decodes as it does whole");
        fuzz_require(whole.finished == pieces.finished, "fed in pieces, the stream ends as it does whole");
    }
    str reference;
    if (zlib_reads(input, raw, reference)) {
        fuzz_require(!whole.failed, "a stream zlib reads does not fail");
        fuzz_require(whole.finished, "a stream zlib reads to its end is finished");
        fuzz_require_equal(whole.bytes, reference, "a stream zlib reads decodes to zlib's bytes");
    }
    std::vector<str> parts;
    if (!raw) {
        zlib_deflate(input, parts, output_limit);
        str joined;
        for (const str& p : parts) joined += p;
        if (!whole.failed) fuzz_require_equal(joined, whole.bytes, "the 300-byte pieces decode as the whole");
    }
}

str zlib_uncompress(const str& stream, int64_t expected, int flush) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return str("<init>");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.length());
    z.next_out = zlib_buffer();
    z.avail_out = uInt(expected < output_limit ? expected + 16 : output_limit + 1);
    int rc = inflate(&z, flush);
    int64_t produced = int64_t(z.total_out);
    inflateEnd(&z);
    bool ok = flush == Z_FINISH ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR);
    return ok ? str(zlib_buffer(), int(produced)) : str("<zlib refused>");
}

// One of the three compressors per input (each sets up a large state).
void check_compressing(const str& input, const std::vector<int>& cuts, int which) {
    if (input.empty()) return;
    if (which == 0) {
        str packed = zlib_compress(input);
        decoded d = ours(packed, false, cuts);
        fuzz_require(!d.failed && d.finished, "a compressed stream inflates to its end");
        fuzz_require_equal(d.bytes, input, "compress then inflate gives the input");
        fuzz_require_equal(zlib_uncompress(packed, input.length(), Z_FINISH), input, "zlib reads our stream");
        return;
    }
    if (which == 1) {
        str open = zlib_compress_flush(input);
        decoded f = ours(open, false, cuts);
        fuzz_require(!f.failed && !f.finished, "a sync-flushed stream stays open");
        fuzz_require_equal(f.bytes, input, "compress (flushed) then inflate gives the input");
        fuzz_require_equal(zlib_uncompress(open, input.length(), Z_SYNC_FLUSH), input, "zlib reads our flushed stream");
        return;
    }

    std::vector<str> pieces;
    int pos = 0, k = 0;
    while (pos < input.length()) {
        int n = cuts.empty() ? input.length() : cuts[size_t(k++) % cuts.size()];
        if (n <= 0 || n > input.length() - pos) n = input.length() - pos;
        pieces.push_back(input.substr(pos, n));
        pos += n;
    }
    str png = zlib_compress_png(pieces);
    // Both have an adler32: the argument types pick ours, then zlib's.
    uint32_t a = adler32(uint32_t(1), input.udata(), int64_t(input.length()));
    unsigned char trailer[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    png.append(reinterpret_cast<const char*>(trailer), 4);
    fuzz_require_equal(zlib_uncompress(png, input.length(), Z_FINISH), input, "zlib reads our PNG stream");
    fuzz_require(a == uint32_t(adler32(uLong(1), input.udata(), uInt(input.length()))), "Adler-32 as zlib computes it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    // The first byte chooses the piece lengths and the compressor; the rest is
    // the stream.
    std::vector<int> cuts;
    int which = 0;
    if (size > 0) {
        unsigned seed = data[0];
        which = int(seed % 3);
        for (int i = 0; i < 4; i++) cuts.push_back(1 + int((seed >> (2 * i)) & 3) * 37 + i);
        data++;
        size--;
    }
    str input(data, int(size));
    check_reading(input, false, cuts);
    check_reading(input, true, cuts);
    check_compressing(input, cuts, which);
    return 0;
}
