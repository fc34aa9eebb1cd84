// Our T.30 session against spandsp's T.38 terminal, in process: the test is
// the network between them, carrying one UDPTL packet each way every 20 ms
// (spandsp's IFPs wrapped with three redundant ones, as our session does),
// and dropping packets where a case asks. Receiving and sending 1 and 3
// pages; spandsp must end without error, and the pages must arrive intact:
// its TIFF equals our bitmaps, and our PDF has every line of its pages.
#include "fax/t30_session.h"
#include "fax/t4_encoder.h"
#include "tests/common/peer.h"
#include "tests/fax/fax_peer.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>
#if QUILM_HAVE_SPANDSP
#include <spandsp.h>
#include <tiffio.h>
#endif

namespace t38_terminal_test {

namespace {

using namespace fax_test;

#if QUILM_HAVE_SPANDSP

// Both tests build pages of this many rows at 1728 pixels, so a page bitmap is 240 * 216 = 51840
// bytes.
constexpr int page_height = 240;

// The process id keeps test runs going on at once apart. Cases within one run share the name,
// which works because they run in turn and unlink the file.
std::string temp_name(const char* tag) {
    char name[64];
    snprintf(name, sizeof name, "/tmp/quilm_fax_%s_%d.tif", tag, int(getpid()));
    return name;
}

// A TIFF of the bitmaps for spandsp to send (Group 3, 1-D, standard resolution).
bool write_tiff(const std::string& path, const std::vector<std::string>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    for (size_t p = 0; p < pages.size(); p++) {
        // A row of 1728 one-bit pixels is 216 bytes, so the height follows from the size of the
        // bitmap.
        int rows = int(pages[p].size() / 216);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One strip holds the whole page.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, int(p), int(pages.size()));
        for (int y = 0; y < rows; y++)
            if (TIFFWriteScanline(tif, const_cast<char*>(pages[p].data()) + y * 216, uint32_t(y), 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        // Ends this page's directory, so the tags set in the next pass belong to a new page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// Gives one bitmap per TIFF directory, rows packed without padding. A file that can't be opened
// gives an empty list, which the caller's page count check turns into a failure.
std::vector<std::string> read_tiff(const std::string& path) {
    std::vector<std::string> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return pages;
    // TIFFOpen has already loaded the first directory, so a page is read before moving on to the
    // next.
    do {
        uint32_t width = 0, rows = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
        std::string page(size_t(width / 8 * rows), '\0');
        for (uint32_t y = 0; y < rows; y++) TIFFReadScanline(tif, &page[size_t(y * (width / 8))], y, 0);
        pages.push_back(page);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// The network: UDPTL both ways, one packet per side per 20 ms.
struct link {
    t30_session ours;
    t38_terminal_state_t* peer = nullptr;
    int peer_sequence = 0;
    std::deque<std::string> peer_recent;     // spandsp's last IFPs, newest first
    std::set<int> drop_to_peer;              // our packet sequence numbers lost
    std::set<int> drop_to_ours;              // spandsp's sequence numbers lost
    // The next sequence number spandsp should be handed. carry() moves it on with each IFP
    // delivered, so that none is delivered twice.
    int expected_by_peer = 0;
    bool peer_done = false;
    int peer_result = -1;
    int lost = 0;

    // Called by spandsp for an IFP it wants sent. Builds the UDPTL packet as sequence number,
    // primary IFP, a zero byte for redundancy mode, a count and the earlier IFPs, newest first.
    // Packet 10 thus carries 9, 8 and 7 behind its own.
    static int tx(t38_core_state_t*, void* user, const uint8_t* buf, int len, int) {
        auto* l = static_cast<link*>(user);
        std::string ifp(reinterpret_cast<const char*>(buf), size_t(len));
        std::string packet;
        packet += char(l->peer_sequence >> 8);
        packet += char(l->peer_sequence & 0xFF);
        // One length byte is the short UDPTL form, which covers lengths up to 127.
        packet += char(len);
        packet += ifp;
        packet += char(0);
        packet += char(l->peer_recent.size());
        for (const std::string& earlier : l->peer_recent) {
            packet += char(earlier.size());
            packet += earlier;
        }
        // Pushed after the packet is built, so that a packet doesn't repeat its own primary.
        l->peer_recent.push_front(ifp);
        if (l->peer_recent.size() > 3) l->peer_recent.pop_back();
        // A dropped packet still enters the history and uses up its number. Our session therefore
        // sees a gap, and the following packets hold the copies that fill it.
        if (l->drop_to_ours.count(l->peer_sequence)) l->lost++;
        else l->ours.receive_udptl(t(packet));
        l->peer_sequence = (l->peer_sequence + 1) & 0xFFFF;
        return 0;
    }

    // Phase E is the end of the call. The result is kept here for the test to check after run().
    static void phase_e(t30_state_t*, void* user, int result) {
        auto* l = static_cast<link*>(user);
        l->peer_done = true;
        l->peer_result = result;
    }

    // Our packet to spandsp: each sequence number once, the redundant copies
    // filling a gap, as a UDPTL receiver does.
    void carry(const std::string& packet) {
        // Past the end this reads as 0. The cast to uint8_t stops bytes from 0x80 up turning
        // negative where char is signed.
        auto at = [&](size_t i) { return i < packet.size() ? uint8_t(packet[i]) : 0; };
        int seq = (at(0) << 8) | at(1);
        if (drop_to_peer.count(seq)) {
            lost++;
            return;
        }
        int length = at(2);
        std::string primary = packet.substr(3, size_t(length));
        // After the primary, which starts at byte 3, come the redundancy mode byte and then the
        // count, hence 4 + length. The first copy starts one byte later.
        int k = at(size_t(4 + length));
        std::vector<std::string> secondary;
        size_t pos = size_t(5 + length);
        for (int i = 0; i < k; i++) {
            int l = at(pos);
            secondary.push_back(packet.substr(pos + 1, size_t(l)));
            pos += size_t(1 + l);
        }
        t38_core_state_t* core = t38_terminal_get_t38_core_state(peer);
        // After a loss longer than the redundancy the wait moves on.
        int oldest = (seq - k) & 0xFFFF, ahead = (oldest - expected_by_peer) & 0xFFFF;
        // Differences below 32768 count as forward, so the comparison survives the wrap at 65535.
        // With 300 to 304 lost, packet 305 holds copies of 302 to 304: the wait moves from 300 to
        // 302, and 300 and 301 are gone for good. A repeated packet gives a difference near 65536
        // and changes nothing.
        if (ahead > 0 && ahead < 32768) expected_by_peer = oldest;
        // Copies are stored newest first, so counting down delivers them oldest first. For packet
        // 305, i = 2 is 302 and i = 0 is 304.
        for (int i = k - 1; i >= 0; i--) {
            int n = (seq - i - 1) & 0xFFFF;
            if (n != expected_by_peer) continue;
            t38_core_rx_ifp_packet(core, reinterpret_cast<const uint8_t*>(secondary[size_t(i)].data()),
                                   int(secondary[size_t(i)].size()), uint16_t(n));
            expected_by_peer = (n + 1) & 0xFFFF;
        }
        if (seq != expected_by_peer) return;   // a repeat of the last packet
        t38_core_rx_ifp_packet(core, reinterpret_cast<const uint8_t*>(primary.data()), int(primary.size()),
                               uint16_t(seq));
        expected_by_peer = (seq + 1) & 0xFFFF;
    }

    // Runs until spandsp has ended and our session stays put, or 5 minutes.
    void run(caught& c) {
        // Simulated time: 15000 ticks of 20 ms are 300 seconds. A call that hangs runs out of
        // ticks and then fails on peer_done.
        for (int tick = 0; tick < 15000; tick++) {
            c.now += 20000;
            std::string packet = s(ours.tick());
            if (!packet.empty()) carry(packet);
            // spandsp counts time in samples, and 160 samples at 8000 a second are the same 20 ms.
            t38_terminal_send_timeout(peer, 160);
            // Both ends must be done, since the last messages may still be on their way when one
            // of them ends. The tests check afterwards which end state was reached.
            if (peer_done && (ours.state() == t30_state::receive_dcn || ours.state() == t30_state::finished ||
                              ours.state() == t30_state::failed))
                break;
        }
    }

    link(bool peer_calls, bool ecm) {
        // spandsp keeps this pointer for its callbacks, so a link must stay where it was built and
        // not be copied. A copy would also free the terminal twice.
        peer = t38_terminal_init(nullptr, peer_calls, tx, this);
        // The version affects how IFPs are encoded, so it is set explicitly and has to match what
        // our session speaks.
        t38_set_t38_version(t38_terminal_get_t38_core_state(peer), 0);
        t30_state_t* t30 = t38_terminal_get_t30_state(peer);
        t30_set_tx_ident(t30, "+49 30 1234567");
        // Decides whether the call uses error correction; the tests check that our session reports
        // the same.
        t30_set_ecm_capability(t30, ecm);
        t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
        t30_set_phase_e_handler(t30, phase_e, this);
    }
    ~link() { t38_terminal_free(peer); }
};

// Each case runs four times: with spandsp sending and receiving, and with ECM off and on.
struct run_case {
    const char* name;
    int pages;
    std::vector<int> lost;   // sequence numbers dropped in each direction
    int rows_lost;           // lines a loss past the redundancy takes (no ECM)
};

// Losses of up to three in a row are repaired by the copies: 400 and 401 both come back in 402.
// Five in a row leave two IFPs missing, which without ECM costs image data.
const run_case cases[] = {
    {"one page", 1, {}, 0},
    {"three pages", 3, {}, 0},
    {"three pages, single packets lost", 3, {40, 90, 130, 400, 401, 700}, 0},
    {"one page, five packets lost in a row", 1, {300, 301, 302, 303, 304}, 1},
};

// spandsp is the caller and sends the TIFF; our session answers and stores a PDF, which is checked
// through the hooks' captured output.
TEST(t38_terminal, spandsp_sends_and_we_store_every_line) {
    for (bool ecm : {false, true})
    for (const run_case& rc : cases) {
        SCOPED_TRACE(std::string(rc.name) + (ecm ? ", ECM" : ""));
        int rows_lost = ecm ? 0 : rc.rows_lost;   // error correction repairs every loss
        caught& c = hooks_in_memory();
        std::vector<std::string> pages;
        for (int p = 0; p < rc.pages; p++) pages.push_back(text_page(page_height, unsigned(p + 1)));
        std::string tx_file = temp_name("tx");
        ASSERT_TRUE(write_tiff(tx_file, pages));
        link l(true, ecm);
        for (int n : rc.lost) {
            l.drop_to_ours.insert(n);
            l.drop_to_peer.insert(n);
        }
        // The two -1 values set no first or last page, so the whole file is sent.
        t30_set_tx_file(t38_terminal_get_t30_state(l.peer), tx_file.c_str(), -1, -1);
        l.ours.start(3, 7, t("Sales"), t("fax-1.pdf"));
        l.run(c);
        unlink(tx_file.c_str());
        EXPECT_TRUE(l.peer_done);
        EXPECT_EQ(l.peer_result, T30_ERR_OK) << t30_completion_code_to_str(l.peer_result);
        EXPECT_EQ(l.ours.state(), t30_state::receive_dcn);
        EXPECT_EQ(l.ours.remote_station(), t("+49 30 1234567"));
        EXPECT_EQ(c.pages, std::to_string(rc.pages));
        EXPECT_EQ(c.tenant, 7u);
        EXPECT_EQ(c.file.substr(0, 9), "%PDF-1.3\n");
        // Every line of every page was decoded at full width and kept.
        size_t at = 0;
        // Finds the image heights in the PDF one after another. The number starts 8 characters
        // after the match, and at++ keeps the next search from finding the same one. With one row
        // lost, 239 is expected exactly.
        for (int p = 0; p < rc.pages; p++) {
            at = c.file.find("/Height ", at);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(atoi(c.file.c_str() + at + 8), page_height - rows_lost);
            at++;
        }
        EXPECT_EQ(count_lines(c, "Successfully received"), 1);
        EXPECT_EQ(has_line(c, "FAX ECM"), ecm);
    }
}

// The roles are swapped: our session calls with encoded bitmaps, and the TIFF spandsp writes is
// compared with them row by row.
TEST(t38_terminal, we_send_and_spandsp_stores_our_bitmaps) {
    for (bool ecm : {false, true})
    for (const run_case& rc : cases) {
        SCOPED_TRACE(std::string(rc.name) + (ecm ? ", ECM" : ""));
        int rows_lost = ecm ? 0 : rc.rows_lost;
        caught& c = hooks_in_memory();
        std::vector<std::string> pages;
        for (int p = 0; p < rc.pages; p++) pages.push_back(text_page(page_height, unsigned(p + 11)));
        std::string rx_file = temp_name("rx");
        link l(false, ecm);
        for (int n : rc.lost) {
            l.drop_to_ours.insert(n);
            l.drop_to_peer.insert(n);
        }
        t30_set_rx_file(t38_terminal_get_t30_state(l.peer), rx_file.c_str(), -1);
        for (const std::string& page : pages)
            l.ours.add_page(t4_encoder(t(page), 1728, page_height).encode(), rc.pages);
        l.ours.start(4, 7, t("Sales"), str());
        l.run(c);
        EXPECT_TRUE(l.peer_done);
        EXPECT_EQ(l.peer_result, T30_ERR_OK) << t30_completion_code_to_str(l.peer_result);
        EXPECT_EQ(l.ours.state(), t30_state::finished);
        std::vector<std::string> received = read_tiff(rx_file);
        unlink(rx_file.c_str());
        // Stops here on a wrong page count, because the loop below indexes both lists with the
        // same p.
        ASSERT_EQ(received.size(), pages.size());
        for (size_t p = 0; p < pages.size(); p++) {
            // Rows in order; where data was lost a row may be missing or
            // replaced by the receiver, and the rest follows unchanged.
            int matched = 0, unmatched = 0;
            // Offset of the first sent row not yet matched. It moves only on a match, so rows are
            // accepted in order and none is used twice.
            size_t j = 0;
            for (size_t i = 0; i < received[p].size(); i += 216) {
                size_t k = j;
                // Looks at most four rows ahead. If sent row 100 is missing, received row 100
                // matches sent row 101 on the second try. If row 100 was replaced, it stays
                // unmatched and the next received row finds 101 from the same start.
                while (k < pages[p].size() && k < j + 4 * 216 && received[p].compare(i, 216, pages[p], k, 216) != 0)
                    k += 216;
                if (k < pages[p].size() && k < j + 4 * 216) {
                    matched++;
                    j = k + 216;
                } else {
                    unmatched++;
                }
            }
            // With no rows lost the limits are 0 unmatched and 240 matched, which means an
            // identical page. With one lost they loosen to 2 and 236.
            EXPECT_LE(unmatched, 2 * rows_lost) << "page " << p + 1;
            EXPECT_GE(matched, page_height - 4 * rows_lost) << "page " << p + 1;
        }
        EXPECT_EQ(l.ours.ecm_mode(), ecm);
        ASSERT_FALSE(c.progress.empty());
        EXPECT_EQ(c.progress.back().substr(0, 8), "finished");
        // The leading space makes sure the number is 100 and not just something ending in it.
        EXPECT_EQ(c.progress.back().substr(c.progress.back().size() - 4), " 100");
    }
}

#else

// Without the libraries the suite fails with an install hint, so a build that lacks them can't
// pass as tested.
TEST(t38_terminal, spandsp_is_there) {
    FAIL() << "spandsp or libtiff is missing: " << test_peer::install_hint("libspandsp-dev libtiff-dev");
}

#endif

}  // namespace

}  // namespace t38_terminal_test
