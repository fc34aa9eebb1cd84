// T.4 coding and the T.38 session: our modified-Huffman encoder and line
// receiver against libtiff's Group 3 one-dimensional coder on the same
// text-like 1728 x 2200 page, in memory; and the core share of 100 T.38
// sessions ticking 50 times a second (50 sending to 50 receiving).
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "fax/fax_document.h"
#include "fax/t30_session.h"
#include "fax/t4_encoder.h"
#include <tiffio.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int width = 1728, height = 2200;

// Rows of glyph-like blocks with gaps, as a typed page.
std::string text_page() {
    std::string page(size_t(width / 8 * height), '\0');
    uint32_t x = 12345;
    for (int y = 100; y < height - 100; y++) {
        if ((y % 40) >= 24) continue;
        x = 12345 + uint32_t(y / 40) * 7919;
        for (int b = 20; b < width / 8 - 20; b++) {
            x = x * 1103515245u + 12345u;
            if (((x >> 16) & 7) < 2) continue;   // spaces
            page[size_t(y * (width / 8) + b)] = char((x >> 8) & ((y % 40) < 20 ? 0x7E : 0x18));
        }
    }
    return page;
}

// A TIFF in memory for libtiff's client I/O.
struct memory_file {
    std::string data;
    toff_t at = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<memory_file*>(h);
    if (m->at >= m->data.size()) return 0;
    tsize_t k = std::min<tsize_t>(n, tsize_t(m->data.size() - m->at));
    memcpy(buf, m->data.data() + m->at, size_t(k));
    m->at += toff_t(k);
    return k;
}
tsize_t mem_write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<memory_file*>(h);
    if (m->data.size() < m->at + toff_t(n)) m->data.resize(size_t(m->at + toff_t(n)));
    memcpy(&m->data[size_t(m->at)], buf, size_t(n));
    m->at += toff_t(n);
    return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<memory_file*>(h);
    m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->data.size() + off;
    return m->at;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<memory_file*>(h)->data.size(); }
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

TIFF* open_memory(memory_file& m, const char* mode) {
    m.at = 0;
    return TIFFClientOpen("page", mode, &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

void tiff_encode(const std::string& page, memory_file& m) {
    m.data.clear();
    TIFF* tif = open_memory(m, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    for (int y = 0; y < height; y++)
        TIFFWriteScanline(tif, const_cast<char*>(page.data()) + y * (width / 8), uint32_t(y), 0);
    TIFFClose(tif);
}

int tiff_decode(memory_file& m, std::string& row) {
    TIFF* tif = open_memory(m, "r");
    int rows = 0;
    for (int y = 0; y < height; y++)
        if (TIFFReadScanline(tif, &row[0], uint32_t(y), 0) > 0) rows++;
    TIFFClose(tif);
    return rows;
}

// A sender and a receiver wired back to back, one packet each way per tick.
struct pair {
    t30_session sender, receiver;
    explicit pair(const str& page) {
        sender.add_page(page, 1);
        sender.start(-1, 0, str("a"), str());
        receiver.start(-1, 0, str("b"), str("f"));
    }
    void tick() {
        str a = sender.tick(), b = receiver.tick();
        if (!a.empty()) receiver.receive_udptl(a);
        if (!b.empty()) sender.receive_udptl(b);
    }
};

}  // namespace

int main() {
    TIFFSetWarningHandler(nullptr);
    std::string page = text_page();
    str bitmap(page.data(), int(page.size()));
    str code = t4_encoder(bitmap, width, height).encode();
    memory_file m;

    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) code = t4_encoder(bitmap, width, height).encode();
    });
    double theirs = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) tiff_encode(page, m);
    });
    bench::print_ratio("t4_mh_encode", ours, "libtiff", theirs, "pages/cpu-s", 1.0);

    std::string row(width / 8, '\0');
    int rows = 0;
    ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            fax_document d;
            d.set_page_format(-1, 0, 200, 100, width);
            d.receive_bytes(code.udata(), code.length());
            rows = d.page_rows();
            d.end_page();
        }
    });
    if (rows != height) fprintf(stderr, "our receiver kept %d rows of %d\n", rows, height);
    theirs = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) rows = tiff_decode(m, row);
    });
    if (rows != height) fprintf(stderr, "libtiff decoded %d rows of %d\n", rows, height);
    bench::print_ratio("t4_line_receive", ours, "libtiff", theirs, "pages/cpu-s", 1.0);

    // 50 pairs through a whole fax of a short page, then on in their final
    // states: the CPU time of all ticks over the ticks' own 20 ms each.
    str small = t4_encoder(bitmap.substr(0, width / 8 * 200), width, 200).encode();
    std::vector<pair*> pairs;
    for (int i = 0; i < 50; i++) pairs.push_back(new pair(small));
    long ticks = 0;
    double cpu0 = bench::thread_cpu_ms();
    for (int t = 0; t < 3000; t++) {
        for (pair* p : pairs) p->tick();
        ticks++;
    }
    double cpu_ms = bench::thread_cpu_ms() - cpu0;
    double share = cpu_ms / (double(ticks) * 20.0);   // 100 sessions, one tick of each every 20 ms
    for (pair* p : pairs) delete p;
    bench::print_budget("t38_sessions_100", share, 0.02, "core-share");
    return 0;
}
