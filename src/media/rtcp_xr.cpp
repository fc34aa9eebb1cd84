/*
 * Keeps the statistics of a received RTP stream and turns them into RTCP extended report blocks
 * (RFC 3611). track_sequence, update_jitter and record_receipt take in packets, the last one into
 * a list of receipts sorted by sequence number. At report time build_voip_metrics and
 * build_stat_summary must run first and store their finished blocks, because build_xr_packet
 * appends those to the blocks it makes itself and then clears the receipts. Blocks from the peer
 * supply a reference time to answer and round-trip samples. The text functions read a metrics
 * block back at the offsets build_voip_metrics writes.
 */
#include "media/rtcp_xr.h"
#include "media/codec_registry.h"
#include "media/rtcp.h"
#include "core/format.h"
#include "util/text.h"
#include <algorithm>

namespace {

// A received block may claim more than it holds: what lies past it reads as 0.
uint32_t read32_or_zero(const str& block, int at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | uint32_t(at + i < block.length() ? block.at(at + i) : 0);
    return v;
}

constexpr int64_t rtt_limit = 0x9FFFF;   // some 10 s in 1/65536 s

}  // namespace

namespace {

void put16(str& out, uint32_t v) {
    out += char(v >> 8);
    out += char(v);
}

void put32(str& out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

// The block layouts need exactly four bytes here; an SSRC of another length would shift the fields
// after it.
str ssrc_or_zero(const str& ssrc) { return ssrc.length() == 4 ? ssrc : str(char(0), 4); }

// How many received packets must follow a loss for it not to belong to a burst. feed uses it as a
// shift, and the metrics block sends it as its own field.
constexpr int gmin = 16;
constexpr int receipts_bound = 4096;   // per interval
constexpr int32_t walk_bound = 65536;  // sequence numbers one block walks

int read16_or_zero(const str& block, int at) {
    int hi = at < block.length() ? block.at(at) : 0;
    int lo = at + 1 < block.length() ? block.at(at + 1) : 0;
    return hi << 8 | lo;
}

int read8_or_zero(const str& block, int at) { return at < block.length() ? block.at(at) : 0; }

// The first receipt at or above the sequence number.
std::vector<std::pair<int32_t, xr_receipt>>::iterator receipt_at(rtcp_xr_detail& d, int32_t seq) {
    // The binary search relies on receipts being sorted by sequence number, an order
    // record_receipt keeps by inserting in place.
    return std::lower_bound(d.receipts.begin(), d.receipts.end(), seq,
                            [](const std::pair<int32_t, xr_receipt>& r, int32_t s) { return r.first < s; });
}

// The first sequence number the blocks of this interval walk from: past the
// last reported one, and no further back than the bound from the highest.
int32_t walk_start(rtcp_xr_detail& d, int32_t highest) {
    // With 1000 reported last and 70000 as the highest, 1001 would mean a walk of 69000 numbers,
    // so the start moves up to 70000 - 65536 + 1 = 4465.
    int32_t from = d.last_reported + 1;
    if (highest - from + 1 > walk_bound) {
        from = highest - walk_bound + 1;
        d.walk_capped = true;
    }
    return from;
}

// Loss RLE (type 1, bit = received) or Duplicate RLE (type 2, bit = more
// than one copy): the first thinning whose block fits the maximum.
str rle_block(rtcp_xr_detail& d, int type, int32_t maximum, const str& source_ssrc) {
    if (d.receipts.empty() || maximum <= 0) return str();
    int32_t highest = d.receipts.back().first;
    int32_t from = walk_start(d, highest);
    for (int t = 0; t < 16; t++) {
        int32_t step = int32_t(1) << t;
        // Thinning t looks at multiples of 2^t alone. From 1001 with t = 3 the step is 8 and the
        // first number is 1008. If late packets left no number past the last reported one, no step
        // finds a start and the result is empty.
        int32_t first = (from + step - 1) / step * step;
        if (first > highest) continue;
        // Runs along the receipts beside seq. Both ascend, so one pass over the list serves the
        // whole walk.
        size_t at = 0;
        for (int32_t seq = first; seq <= highest; seq += step) {
            while (at < d.receipts.size() && d.receipts[at].first < seq) at++;
            bool present = at < d.receipts.size() && d.receipts[at].first == seq;
            bool bit = type == 1 ? present : present && d.receipts[at].second.copies > 1;
            d.rle.add(seq, bit);
        }
        str block = d.rle.finish(type, t, source_ssrc);
        // The maximum itself is already too long. finish has reset the encoder, so the next,
        // coarser try starts empty.
        if (block.length() < maximum) return block;
    }
    return str();
}

str receipt_times_block(rtcp_xr_detail& d, const str& source_ssrc) {
    if (d.receipts.empty() || d.config.receipt_times_max <= 0) return str();
    int32_t maximum = d.config.receipt_times_max;
    int32_t from = walk_start(d, d.receipts.back().first);
    for (int t = 0; t < 16; t++) {
        int32_t step = int32_t(1) << t;
        str runs;
        str times;
        int32_t run_first = -1, run_last = -1;
        // Writes a run as its first number, the number after its last, and then the receipt times
        // collected for it. The caller resets run_first, which marks that no run is open.
        auto close_run = [&]() {
            if (run_first < 0) return;
            put16(runs, uint32_t(run_first));
            put16(runs, uint32_t(run_last + 1));
            runs += times;
            times = str();
        };
        for (auto it = receipt_at(d, from); it != d.receipts.end(); ++it) {
            if (it->first % step != 0) continue;
            // Closing the run would add these four bytes and the header comes on top, so the block
            // can no longer fit. Stopping here merely saves work: the length check below rejects
            // the result and a coarser step is tried.
            if (runs.length() + times.length() + 4 >= maximum) break;
            // At a thinning step of 4, numbers 8 and 12 are neighbours; a larger distance means
            // one between them was lost and a new run has to start.
            if (run_first >= 0 && it->first != run_last + step) {
                close_run();
                run_first = -1;
            }
            if (run_first < 0) run_first = it->first;
            run_last = it->first;
            put32(times, uint32_t(it->second.receipt_time));
        }
        close_run();
        if (runs.empty()) continue;
        str block;
        block += char(3);
        block += char(t);
        // The length field counts words after the first: one for the SSRC, then the runs.
        put16(block, uint32_t(1 + runs.length() / 4));
        block += source_ssrc;
        block += runs;
        if (block.length() < maximum) return block;
    }
    return str();
}

// Takes 8 ticks to the millisecond and rounds halves up for positive values: 12 ticks are 1.5 ms
// and give 2.
int32_t rounded_ms(int64_t ticks) { return int32_t((ticks + 4) / 8); }

int clamp_byte(int64_t v) { return int(v > 255 ? 255 : v); }

// A share in 1/256, rounded: 5 of 200 gives (1280 + 100) / 200 = 6. A full share would be 256 and
// is clamped to 255 to fit its byte; with no total the rate is 0.
int rate_of(int64_t count, int64_t total) { return total == 0 ? 0 : clamp_byte((count * 256 + total / 2) / total); }

}  // namespace

// Reads space-separated names, some with a size after an equals sign, such as "pkt-loss-rle=200
// stat-summary". Unknown names are ignored, and for the two summary names a value has no effect.
xr_config xr_config::parse(const str& value) {
    xr_config c;
    for (const str& token : str_split(value, ' ', -1)) {
        if (token.empty()) continue;
        int eq = token.find('=');
        str name = eq < 0 ? token : token.left(eq);
        str v = eq < 0 ? str() : token.substr(eq + 1);
        // A bare name stands for a maximum of 65536 bytes. A size of zero or less leaves that
        // block switched off.
        int32_t size = eq < 0 ? 0x10000 : v.to_int();
        if (name.equals_nocase("pkt-loss-rle")) c.loss_rle_max = size;
        else if (name.equals_nocase("pkt-dup-rle")) c.dup_rle_max = size;
        else if (name.equals_nocase("pkt-rcpt-times")) c.receipt_times_max = size;
        else if (name.equals_nocase("stat-summary")) c.stat_summary = true;
        else if (name.equals_nocase("voip-metrics")) c.voip_metrics = true;
    }
    c.enabled = c.stat_summary || c.voip_metrics || c.loss_rle_max > 0 || c.dup_rle_max > 0 || c.receipt_times_max > 0;
    return c;
}

void rle_encoder::put_chunk(int chunk) { put16(chunks, uint32_t(chunk)); }

// Packs bits into 16-bit chunks of two kinds: a run of equal bits with a 14-bit count, or a
// literal vector of 15 bits with the top bit set. It starts by counting a run and decides on the
// kind when the bit changes. Twenty received packets followed by a loss give the run chunk 0x4014,
// and the loss begins the next run.
void rle_encoder::add(int32_t seq, bool bit) {
    if (begin < 0) begin = seq;
    end = seq + 1;
    if (bit_vector) {
        vector = vector << 1 | (bit ? 1 : 0);
        if (++count == 15) {
            put_chunk(0x8000 | (vector & 0x7FFF));
            bit_vector = false;
            count = 0;
            vector = 0;
        }
        return;
    }
    if (count == 0) {
        run_bit = bit;
        count = 1;
    } else if (count == 0x3FFF) {
        put_chunk((run_bit ? 0x4000 : 0) | count);
        run_bit = bit;
        count = 1;
    } else if (bit == run_bit) {
        count++;
    } else if (count > 14) {
        put_chunk((run_bit ? 0x4000 : 0) | count);
        run_bit = bit;
        count = 1;
    } else {
        // A run of 14 or fewer still fits in a vector, so it is rewritten as literal bits with the
        // new one behind it: three received and one lost become 1110. From here bits are shifted
        // in until there are 15, which a run of 14 reaches at once.
        vector = 0;
        for (int i = 0; i < count; i++) vector = vector << 1 | (run_bit ? 1 : 0);
        vector = vector << 1 | (bit ? 1 : 0);
        count++;
        bit_vector = true;
        if (count == 15) {
            put_chunk(0x8000 | (vector & 0x7FFF));
            bit_vector = false;
            count = 0;
            vector = 0;
        }
    }
}

str rle_encoder::finish(int type, int thinning, const str& source_ssrc) {
    if (bit_vector) {
        int v = vector;
        // Moves the bits to the top of the vector and leaves zeros below. The end sequence number
        // in the header tells a reader where the real bits stop.
        for (int n = count; n < 15; n++) v <<= 1;
        put_chunk(0x8000 | (v & 0x7FFF));
    } else if (count > 0) {
        put_chunk((run_bit ? 0x4000 : 0) | count);
    }
    // Blocks are made of 32-bit words, so an odd number of chunks gets a null chunk.
    if (chunks.length() / 2 % 2) put_chunk(0);
    str block;
    block += char(type);
    block += char(thinning & 0x0F);
    // Words after the first: the SSRC, the begin and end numbers, and the chunks two to a word.
    put16(block, uint32_t(2 + chunks.length() / 4));
    block += ssrc_or_zero(source_ssrc);
    put16(block, uint32_t(begin < 0 ? 0 : begin));
    put16(block, uint32_t(end < 0 ? 0 : end));
    block += chunks;
    *this = rle_encoder();
    return block;
}

// Takes one sequence position, received or lost, and must be called in sequence order. The history
// bits and the window hold the latest positions, newest in bit 0 and window[17], so a loss can be
// judged sixteen positions later, when what followed it is known.
void rtcp_xr_detail::feed(bool received, int64_t arrival_ticks) {
    loss_history = loss_history << 1 | (received ? 1 : 0);
    for (int i = 0; i < 17; i++) window[i] = window[i + 1];
    // A lost position has no arrival: it stands at the start of the second of
    // the latest one, where the within-second form reads 0.
    window[17] = received ? arrival_ticks : last_arrival - last_arrival % 8000;
    if (received) {
        if (positions == 0) first_arrival = arrival_ticks;
        last_arrival = arrival_ticks;
    }
    positions++;
    // Bit 16 is the position being judged. A loss with sixteen received after it is a lone one and
    // stays in the gap; a loss with another among those sixteen opens a burst, or continues one.
    bool lost16 = (loss_history >> gmin & 1) == 0;
    bool clean16 = (loss_history & 0xFFFF) == 0xFFFF;
    if (in_burst && lost16 && clean16) {
        in_burst = false;
        // window[1] is the judged loss, so window[2] is the arrival right after it. A burst thus
        // runs from the position before its first loss to the one after its last, and 8 ticks make
        // a millisecond.
        completed_burst_ms += int32_t((window[2] - burst_start) / 8);
        burst_start = window[2];
        completed_bursts++;
    } else if (!in_burst && lost16 && !clean16) {
        in_burst = true;
        burst_start = window[0];
    }
    if (lost16) {
        lost++;
        (in_burst ? lost_in_bursts : lost_in_gaps)++;
    }
    (in_burst ? positions_in_bursts : positions_in_gaps)++;
}

uint32_t usec_part(usec_time t) { return uint32_t(t.value() % 1000000); }

str rrt_block(usec_time now) {
    uint32_t seconds = 0, fraction = 0;
    rtcp_ntp_time(now, &seconds, &fraction);
    str block;
    block += char(4);
    block += char(0);
    put16(block, 2);
    put32(block, seconds);
    put32(block, fraction);
    return block;
}

bool rtcp_xr_state::record_receipt(int32_t extended_seq, uint32_t timestamp, usec_time arrival) {
    rtcp_xr_detail& d = detail.edit();
    // Clearing the list after a report keeps its capacity, so this reservation is for the first
    // receipt.
    if (d.receipts.capacity() == 0) d.receipts.reserve(256);
    // Packets in order go straight to the end; the search is for late ones and copies.
    auto it = d.receipts.empty() || d.receipts.back().first < extended_seq ? d.receipts.end()
                                                                            : receipt_at(d, extended_seq);
    if (it == d.receipts.end() || it->first != extended_seq) {
        // The bound applies to new sequence numbers. A further copy of a recorded packet is still
        // counted when the interval is full.
        if (d.interval_receipts >= receipts_bound) {
            d.receipts_capped = true;
            return false;
        }
        xr_receipt r;
        r.timestamp = timestamp;
        // Receipt times count 125 us ticks within the second, 0 to 7999; the full tick count is
        // kept beside them for burst lengths, which may cross a second.
        r.receipt_time = int32_t(usec_part(arrival) / 125);
        r.arrival_ticks = int64_t(arrival.value() / 125);
        // The iterator is taken anew because the insertion may move the list's storage.
        it = d.receipts.insert(it, {extended_seq, r});
        d.interval_receipts++;
    }
    it->second.copies++;
    return true;
}

// Returns true once, when one of the bounds was first met, so that the log gets a single line
// however often it is met again.
bool rtcp_xr_state::take_bound_notice() {
    rtcp_xr_detail* d = detail.made();
    if (!d || d->bound_logged || !(d->receipts_capped || d->walk_capped)) return false;
    d->bound_logged = true;
    return true;
}

void rtcp_xr_state::count_discarded() { detail.edit().discarded++; }

void rtcp_xr_state::build_stat_summary(const str& remote_ssrc) {
    rtcp_xr_detail& d = detail.edit();
    int32_t begin = 0, end = 0;
    int64_t present = 0, duplicates = 0;
    bool first = true;
    for (const auto& [seq, r] : d.receipts) {
        duplicates += r.copies > 1 ? r.copies - 1 : 0;
        if (first && seq == 0) continue;
        if (first) begin = seq;
        first = false;
        end = seq + 1;
        present++;
    }
    // Numbers 100 to 109 with 8 present give 110 - 100 - 8 = 2 lost. Gaps count within the span of
    // the receipts held, not against earlier intervals.
    int64_t lost_packets = end > begin ? int64_t(end - begin) - present : 0;
    uint64_t n = uint64_t(d.jitter_samples);
    int64_t mean = 0, deviation = 0;
    if (n > 0) {
        mean = int64_t((d.jitter_sum + n / 2) / n);
        int64_t variance = int64_t((d.jitter_squares + n / 2) / n) - mean * mean;
        // Mean and mean square are rounded on their own, so the difference can come out negative
        // for steady jitter; the deviation then stays 0.
        if (variance > 0) {
            // The floating-point root is an estimate. The two loops correct it to the largest
            // integer whose square does not exceed the variance.
            deviation = int64_t(__builtin_sqrt(double(variance)));
            while (deviation * deviation > variance) deviation--;
            while ((deviation + 1) * (deviation + 1) <= variance) deviation++;
        }
    }
    d.mean_jitter_ms = rounded_ms(mean);
    str block;
    block += char(6);
    // Flags loss, duplicates and jitter as present. The time-to-live fields are not flagged, and
    // their word at the end is 0.
    block += char(0xE0);
    put16(block, 9);
    block += ssrc_or_zero(remote_ssrc);
    put16(block, uint32_t(begin));
    put16(block, uint32_t(end));
    put32(block, uint32_t(lost_packets));
    put32(block, uint32_t(duplicates));
    put32(block, uint32_t(rounded_ms(d.jitter_min)));
    put32(block, uint32_t(rounded_ms(d.jitter_max)));
    put32(block, uint32_t(d.mean_jitter_ms));
    put32(block, uint32_t(rounded_ms(deviation)));
    put32(block, 0);
    d.stat_summary_block = block;
}

// Feeds the receipts not seen before into the burst and gap tracking, then writes the 36-byte
// metrics block. Unlike the receipts, the counters behind it carry over from report to report, so
// the rates do not start afresh with each interval.
void rtcp_xr_state::build_voip_metrics(const str& remote_ssrc, int codec, int packet_ms) {
    if (remote_ssrc.empty()) return;
    rtcp_xr_detail& d = detail.edit();
    for (const auto& [seq, r] : d.receipts) {
        if (d.positions > 0) {
            // A late packet whose position was already fed as lost stays lost, since the history
            // cannot be rewritten.
            if (seq <= d.last_position) continue;   // already fed at an earlier report
            int32_t from = d.last_position + 1;
            if (seq - from > walk_bound) {
                from = seq - walk_bound;
                d.walk_capped = true;
            }
            // Numbers between two receipts count as lost positions. The cap keeps one jump in
            // numbering from feeding more than 65536 of them.
            for (int32_t missing = from; missing < seq; missing++) d.feed(false, 0);
        }
        d.feed(true, r.arrival_ticks);
        d.last_position = seq;
    }
    int64_t b = d.completed_burst_ms, nb = d.completed_bursts;
    // A burst still open is counted up to the last arrival in local values, so the next report can
    // measure it again in full.
    if (d.in_burst) {
        b += (d.last_arrival - d.burst_start + 4) / 8;
        nb++;
    }
    // Gaps are what lies around the bursts, one more than the completed ones. Two completed bursts
    // of 600 ms together in a 60000 ms stream give a mean burst of 300 ms and a mean gap of 59400
    // / 3 = 19800 ms.
    int64_t ng = d.completed_bursts + 1;
    int64_t g = (d.last_arrival - d.first_arrival + 4) / 8 - b;
    int64_t burst_ms = nb == 0 ? 0 : (b + nb / 2) / nb;
    int64_t gap_ms = (g + ng / 2) / ng;
    d.burst_duration = int32_t(burst_ms > 65535 ? 65535 : burst_ms < 0 ? 0 : burst_ms);
    d.gap_duration = int32_t(gap_ms > 65535 ? 65535 : gap_ms < 0 ? 0 : gap_ms);
    d.loss_rate = rate_of(d.lost, d.positions);
    d.discard_rate = rate_of(d.discarded, d.positions);
    d.burst_density = rate_of(d.lost_in_bursts, d.positions_in_bursts);
    d.gap_density = rate_of(d.lost_in_gaps, d.positions_in_gaps);
    int rtt_ms = int(int64_t(rtt_average) * 1000 / 65536);
    str block;
    block += char(7);
    block += char(0);
    // Eight words after the first make the 36 bytes that the receiving side requires.
    put16(block, 8);
    block += ssrc_or_zero(remote_ssrc);
    block += char(d.loss_rate);
    block += char(d.discard_rate);
    block += char(d.burst_density);
    block += char(d.gap_density);
    put16(block, uint32_t(d.burst_duration));
    put16(block, uint32_t(d.gap_duration));
    put16(block, uint32_t(rtt_ms));
    put16(block, 0);                 // end system delay
    block += char(127);              // signal level
    block += char(127);              // noise level
    block += char(127);              // RERL
    block += char(gmin);
    block += char(0);                // R factor
    block += char(0);                // external R factor
    block += char(voip_mos_lq(codec));
    block += char(voip_mos_cq(codec, packet_ms, rtt_ms, d.mean_jitter_ms, d.positions, d.lost));
    block += char(0);                // RX config
    block += char(0);
    put16(block, 0);
    put16(block, 0);
    put16(block, 0);
    d.voip_metrics_block = block;
}

// Gives an empty string when no packet was received since the last report; a reference time from
// the peer is then kept for a later one. Otherwise it uses up the interval: receipts and reference
// time are cleared, so a second call returns nothing.
str rtcp_xr_state::build_xr_packet(const str& local_ssrc, const str& remote_ssrc, usec_time now) {
    rtcp_xr_detail* d = detail.made();
    if (!d || d->receipts.empty()) return str();
    if (!d->last_reported_set) {
        // The first report starts at the first packet received, so nothing before it counts as
        // lost.
        d->last_reported = d->receipts.front().first - 1;
        d->last_reported_set = true;
    }
    str source = ssrc_or_zero(remote_ssrc);
    str blocks = rle_block(*d, 1, d->config.loss_rle_max, source);
    blocks += rle_block(*d, 2, d->config.dup_rle_max, source);
    blocks += receipt_times_block(*d, source);
    if (rrt_kept) {
        // The time the peer's reference time was held here, rounded to milliseconds; the peer
        // subtracts it to get its round trip. A clock that went back gives 0.
        uint64_t ms = now.value() > last_rrt_arrival.value() ? (now.value() - last_rrt_arrival.value() + 500) / 1000 : 0;
        blocks += char(5);
        blocks += char(0);
        put16(blocks, 3);
        blocks += source;
        put32(blocks, last_rrt);
        put32(blocks, uint32_t(ms * 65536 / 1000));
    }
    if (d->config.stat_summary) blocks += d->stat_summary_block;
    if (d->config.voip_metrics) blocks += d->voip_metrics_block;
    d->last_reported = d->receipts.back().first;
    d->receipts.clear();
    d->interval_receipts = 0;
    rrt_kept = false;
    last_rrt = 0;
    last_rrt_arrival = usec_time();
    str packet;
    packet += char(0x80);
    packet += char(207);
    // The whole packet is 8 bytes plus the blocks, and the length field leaves out its first word.
    put16(packet, uint32_t((blocks.length() + 4) / 4));
    packet += ssrc_or_zero(local_ssrc);
    packet += blocks;
    return packet;
}

// Does nothing after a sent report, which has emptied the list. When none was sent it moves the
// starting point too, so the next report does not show the skipped packets as lost.
void rtcp_xr_state::skip_interval() {
    rtcp_xr_detail* d = detail.made();
    if (!d || d->receipts.empty()) return;
    d->last_reported = d->receipts.back().first;
    d->last_reported_set = true;
    d->receipts.clear();
    d->interval_receipts = 0;
}

// A quality on a scale up to 10000, found by the exact codec name; 0 means the codec is unknown.
int codec_quality_value(int codec) {
    str name = codec_name(codec);
    static const struct {
        const char* name;
        int value;
    } table[] = {
        {"PCMU/8000", 8400}, {"PCMA/8000", 8400},  {"GSM/8000", 7200},   {"G726-32/8000", 7800},
        {"G722/8000", 8600}, {"G729/8000", 7000},  {"opus/48000", 10000}, {"CN/8000", 7000},
        {"CN/16000", 7000},  {"CN/24000", 7000},   {"CN/48000", 7000},   {"L16/8000", 8600},
        {"L16L/8000", 8600}, {"L16B/8000", 8600},
    };
    for (const auto& row : table)
        if (name == row.name) return row.value;
    return 0;
}

int voip_mos_lq(int codec) {
    int q = codec_quality_value(codec);
    // Scores are in tenths: 8400 gives 42, a MOS of 4.2. An unknown codec gives 127, which
    // vq_metrics_text takes as no estimate.
    return q == 0 ? 127 : q / 200;
}

// Scales the codec's quality down by delay, then jitter, then loss. For 8400 with 20 ms packets,
// 100 ms round trip, 10 ms jitter and 10 of 1000 lost: the delay of 70 ms leaves 8199, jitter
// 7994, loss 7674, and the score is 38.
int voip_mos_cq(int codec, int packet_ms, int round_trip_ms, int mean_jitter_ms, int positions, int lost) {
    int64_t q = codec_quality_value(codec);
    if (q == 0) return 127;
    int64_t delay = packet_ms + round_trip_ms / 2;
    q = q * 200000 / (delay * delay + 200000);
    int64_t g = mean_jitter_ms >= 0 && mean_jitter_ms <= 399 ? (400 - mean_jitter_ms) * q / 400 : 0;
    if (positions > 0 && lost <= positions) {
        // Loss weighs fourfold, so a quarter of the packets lost brings the score to its floor.
        int64_t x = int64_t(positions) - 4 * int64_t(lost);
        g = x < 0 ? 0 : g * x / positions;
    }
    int64_t h = (g + 100) / 200;
    return h <= 9 ? 10 : h > 50 ? 50 : int(h);
}

str vq_percent_text(int value, int scale) {
    if (scale <= 0) return str("0.0");
    // Works in tenths of a percent: 6 of 255 gives 6127 / 255 = 24 and prints 2.4, while 255
    // prints 100.0.
    int64_t v = (int64_t(value) * 1000 + scale / 2) / scale;
    return format_text("%d.%d", {format_arg_int(int(v / 10)), format_arg_int(int(v % 10))});
}

str vq_metrics_text(const str& block, int jitter) {
    if (block.length() <= 4) return str();
    // Offsets are those of the whole block; bytes past its end read as 0.
    auto b8 = [&](int at) { return read8_or_zero(block, at); };
    auto b16 = [&](int at) { return read16_or_zero(block, at); };
    str out;
    int rx = b8(28);
    int jba = rx >> 4 & 3, jbr = rx & 15, jbn = b16(30), jbm = b16(32), jbx = b16(34);
    // All of these are zero in the blocks made here, so the line appears for a peer that describes
    // its jitter buffer.
    if (jba || jbr || jbn || jbm || jbx)
        out += format_text("JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n",
                           {format_arg_int(jba), format_arg_int(jbr), format_arg_int(jbn), format_arg_int(jbm),
                            format_arg_int(jbx)});
    out += format_text("PacketLoss:NLR=%s JDR=%s\r\n",
                       {format_arg_str(vq_percent_text(b8(8), 255)), format_arg_str(vq_percent_text(b8(9), 255))});
    out += format_text("BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n",
                       {format_arg_str(vq_percent_text(b8(10), 255)), format_arg_int(b16(12)),
                        format_arg_str(vq_percent_text(b8(11), 255)), format_arg_int(b16(14)), format_arg_int(b8(23))});
    // The jitter comes from the caller, as the metrics block has no field for it.
    out += format_text("Delay:RTD=%d ESD=%d IAJ=%d\r\n",
                       {format_arg_int(b16(16)), format_arg_int(b16(18)), format_arg_int(jitter)});
    int lq = b8(26), cq = b8(27);
    if (lq != 127 && cq != 127)
        out += format_text("QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n",
                           {format_arg_int(lq / 10), format_arg_int(lq % 10), format_arg_int(cq / 10),
                            format_arg_int(cq % 10)});
    if (b8(22) != 127) out += format_text("Signal:RERL=%d\r\n", {format_arg_int(b8(22))});
    return out;
}

// The low 16 bits of the seconds and the high 16 of the fraction: a time in 1/65536 s that wraps
// after 65536 seconds, so differences have to be taken in 32 bits.
uint32_t rtcp_ntp_middle(usec_time wall) {
    uint32_t seconds = 0, fraction = 0;
    rtcp_ntp_time(wall, &seconds, &fraction);
    return (seconds & 0xFFFF) << 16 | fraction >> 16;
}

void rtcp_xr_state::update_jitter(int codec, uint32_t timestamp, usec_time arrival) {
    tick_us = codec == codec_opus ? 20 : 125;
    uint64_t ticks = arrival.value() / tick_us;
    if (have_previous) {
        // Compares the spacing of two packets when sent and when received. A timestamp step of 160
        // that took 176 ticks to arrive gives 16, and jitter rises from 0 to 1. The 32-bit cast
        // keeps the step right when the timestamp wraps.
        int64_t d = int64_t(int32_t(timestamp - previous_timestamp)) - int64_t(ticks - previous_arrival);
        if (d < 0) d = -d;
        rtcp_xr_detail& stats = detail.edit();
        // A stall of an hour or more counts as one; the squares stay in 64 bits.
        if (d > 28800000) d = 28800000;
        if (stats.jitter_samples == 0 || d < stats.jitter_min) stats.jitter_min = int32_t(d);
        if (d > stats.jitter_max) stats.jitter_max = int32_t(d);
        stats.jitter_sum += uint64_t(d);
        stats.jitter_squares += uint64_t(d) * uint64_t(d);
        stats.jitter_samples++;
        // J += (|D| - J) / 16, the division truncating toward zero.
        jitter = int32_t(jitter + (d - jitter) / 16);
    }
    previous_timestamp = timestamp;
    previous_arrival = ticks;
    have_previous = true;
}

void rtcp_xr_state::track_sequence(int32_t extended_seq, const str& ssrc) {
    uint32_t id = read32_or_zero(ssrc, 0);
    // A new SSRC starts the counts over; its numbering has nothing to do with the old one, and the
    // difference would show up as loss.
    if (!source_known || id != source_ssrc) {
        base_seq = highest_seq = extended_seq;
        received = 0;
        cumulative_lost = 0;
        expected_at_mark = 1;
        received_at_mark = 0;
        source_ssrc = id;
        source_known = true;
    } else if (extended_seq > highest_seq) {
        highest_seq = extended_seq;
    }
    received++;
    // From base 100 to highest 109 with 8 received, the loss is 9 - 7 = 2. Copies also count as
    // received, so the value can go negative.
    cumulative_lost = highest_seq - base_seq - (received - 1);
}

void rtcp_xr_state::loss_report(bool mark, uint8_t* fraction, int32_t* cumulative) {
    int32_t lost = cumulative_lost;
    // The report block has 24 signed bits for this number.
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    *cumulative = lost;
    int32_t expected = highest_seq - base_seq + 1;
    int32_t expected_interval = expected - expected_at_mark;
    int32_t lost_interval = expected_interval - (received - received_at_mark);
    *fraction = expected_interval > 0 && lost_interval > 0
                    ? uint8_t((int64_t(lost_interval) * 256 / expected_interval) & 0xFF)
                    : 0;
    // Without the mark the interval stays open, so the sender report and the quality series can
    // both read it before it is closed.
    if (mark) {
        expected_at_mark = expected;
        received_at_mark = received;
    }
}

void rtcp_xr_state::on_rrt_block(const str& block, usec_time now) {
    // Bytes 6 to 9 are the middle of the NTP timestamp, the part the answer has to echo. A newer
    // block replaces one not yet answered.
    last_rrt = read32_or_zero(block, 6);
    rrt_kept = true;
    last_rrt_arrival = now;
}

void rtcp_xr_state::on_dlrr_block(const str& block, const str& local_ssrc, usec_time now) {
    uint32_t middle = rtcp_ntp_middle(now);
    // Entries of 12 bytes follow the block header: SSRC, echoed time and holding time. Entries for
    // other receivers are passed over, and an incomplete last one is not read.
    for (int at = 4; at + 12 <= block.length(); at += 12) {
        if (block.substr(at, 4) != local_ssrc) continue;
        uint32_t lrr = read32_or_zero(block, at + 4);
        uint32_t dlrr = read32_or_zero(block, at + 8);
        add_rtt(int32_t(middle - lrr - dlrr));
    }
}

void rtcp_xr_state::add_rtt(int64_t sample) {
    if (sample < 0 || sample > rtt_limit) return;
    // A plain mean at first: an average of 6554 from one sample and a new sample of 3277 give 9831
    // / 2 = 4915.
    rtt_average = int32_t((sample + int64_t(rtt_average) * rtt_count) / (rtt_count + 1));
    // From the 17th sample on each new one weighs 1/17.
    if (rtt_count <= 15) rtt_count++;
}
