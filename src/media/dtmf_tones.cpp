#include "media/dtmf_tones.h"
#include "config/settings_catalogue.h"
#include "media/settings_media.h"
#include <atomic>
#include <climits>
#include <cstring>

namespace {

// 2·cos(2π·f/8000)·32768 for 697, 770, 852, 941, 1100 (fax), 1209, 1336,
// 1477 and 1633 Hz.
constexpr int64_t coefficients[dtmf_filter_count] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
constexpr int fax_filter = 4;
constexpr char keypad[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

// Only the media thread writes it; 0 means "read the setting again".
std::atomic<int> cached_gain{0};

int gain() {
    int g = cached_gain.load(std::memory_order_relaxed);
    if (g != 0) return g;
    str text = media_setting_value(setting_dtmf_gain);
    g = text.empty() ? 512 : text.to_int();
    cached_gain.store(g, std::memory_order_relaxed);
    return g;
}

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int64_t clamp64(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}

// Tables of a whole number of periods, 2000·sin(2π·P·k/N) truncated toward
// zero; the two peaks of 770 Hz are kept at 1999 like every other table's.
constexpr int16_t tone_697[23] = {   // 2 periods
    0, 1039, 1775, 1995, 1633, 796, -272, -1262, -1884, -1958, -1461, -539,
    539, 1461, 1958, 1884, 1262, 272, -796, -1633, -1995, -1775, -1039,
};
constexpr int16_t tone_770[52] = {   // 5 periods
    0, 1136, 1870, 1941, 1326, 241, -929, -1770, -1985, -1497, -478, 709,
    1645, 1999, 1645, 709, -478, -1497, -1985, -1770, -929, 241, 1326, 1941,
    1870, 1136, 0, -1136, -1870, -1941, -1326, -241, 929, 1770, 1985, 1497,
    478, -709, -1645, -1999, -1645, -709, 478, 1497, 1985, 1770, 929, -241,
    -1326, -1941, -1870, -1136,
};
constexpr int16_t tone_852[47] = {   // 5 periods
    0, 1239, 1945, 1814, 902, -398, -1527, -1998, -1610, -528, 780, 1753,
    1972, 1341, 133, -1131, -1910, -1866, -1019, 266, 1437, 1989, 1685, 656,
    -656, -1685, -1989, -1437, -266, 1019, 1866, 1910, 1131, -133, -1341, -1972,
    -1753, -780, 528, 1610, 1998, 1527, 398, -902, -1814, -1945, -1239,
};
constexpr int16_t tone_941[17] = {   // 2 periods
    0, 1347, 1991, 1596, 367, -1052, -1923, -1790, -722, 722, 1790, 1923,
    1052, -367, -1596, -1991, -1347,
};
constexpr int16_t tone_1209[53] = {   // 8 periods
    0, 1624, 1894, 584, -1213, -1999, -1117, 696, 1929, 1553, -118, -1691,
    -1853, -469, 1305, 1992, 1017, -806, -1957, -1475, 236, 1751, 1805, 353,
    -1393, -1978, -913, 913, 1978, 1393, -353, -1805, -1751, -236, 1475, 1957,
    806, -1017, -1992, -1305, 469, 1853, 1691, 118, -1553, -1929, -696, 1117,
    1999, 1213, -584, -1894, -1624,
};
constexpr int16_t tone_1336[6] = {   // 1 periods
    0, 1732, 1732, 0, -1732, -1732,
};
constexpr int16_t tone_1477[65] = {   // 12 periods
    0, 1833, 1464, -663, -1994, -929, 1252, 1929, 288, -1698, -1645, 384,
    1952, 1175, -1013, -1985, -571, 1528, 1792, -96, -1870, -1397, 754, 1999,
    842, -1326, -1902, -193, 1747, 1589, -478, -1971, -1096, 1096, 1971, 478,
    -1589, -1747, 193, 1902, 1326, -842, -1999, -754, 1397, 1870, 96, -1792,
    -1528, 571, 1985, 1013, -1175, -1952, -384, 1645, 1698, -288, -1929, -1252,
    929, 1994, 663, -1464, -1833,
};

struct tone_table {
    const int16_t* samples;
    int32_t length;
};
constexpr tone_table table_697{tone_697, 23}, table_770{tone_770, 52}, table_852{tone_852, 47},
    table_941{tone_941, 17}, table_1209{tone_1209, 53}, table_1336{tone_1336, 6}, table_1477{tone_1477, 65};

// Rows and columns of the keys 0 to 11 (10 is *, 11 is #).
constexpr tone_table key_rows[12] = {table_941, table_697, table_697, table_697, table_770, table_770,
                                     table_770, table_852, table_852, table_852, table_941, table_941};
constexpr tone_table key_columns[12] = {table_1336, table_1209, table_1336, table_1477, table_1209, table_1336,
                                        table_1477, table_1209, table_1336, table_1477, table_1209, table_1477};

}  // namespace

void dtmf_detector::reset() {
    history[0] = history[1] = history[2] = '?';
    count = 0;
    text = str();
    std::memset(energies, 0, sizeof energies);
}

void dtmf_detector::feed(const str& data) {
    const int32_t g = gain();
    // A gain below 2^16 in magnitude keeps every product of a 16-bit sample
    // inside 32 bits; other gains compute wide and clamp (the same value
    // wherever the product fits in 32 bits).
    const bool narrow = g > -65536 && g < 65536;
    const int n = data.length() / 2;
    const char* bytes = data.data();
    int i = 0;
    while (i < n) {
        int take = dtmf_block_samples - count;
        if (take > n - i) take = n - i;
        int32_t* out = samples + count;
        const char* in = bytes + 2 * i;
        if (narrow) {
            for (int k = 0; k < take; k++) {
                int16_t s;
                std::memcpy(&s, in + 2 * k, sizeof s);
                out[k] = int32_t(s) * g / 256;
            }
        } else {
            for (int k = 0; k < take; k++) {
                int16_t s;
                std::memcpy(&s, in + 2 * k, sizeof s);
                out[k] = clamp32(int64_t(s) * g / 256);
            }
        }
        count += take;
        i += take;
        if (count < dtmf_block_samples) break;
        char r = evaluate_block();
        count = 0;
        history[0] = history[1];
        history[1] = history[2];
        history[2] = r;
        if (history[2] == history[1] && history[2] != history[0]) text += r;
    }
}

str dtmf_detector::take_digits() {
    str out = text;
    text = str();
    return out;
}

char dtmf_detector::steady_tone() const {
    return history[0] == history[1] && history[1] == history[2] ? history[0] : '?';
}

int dtmf_detector::history_count(char c) const {
    return (history[0] == c) + (history[1] == c) + (history[2] == c);
}

namespace {

// Samples up to this magnitude keep every state of the recursions below
// 2^23: over 160 samples the sum of the magnitudes of a recursion's impulse
// response is at most 197 (at 697 Hz), so a state stays below 197 times the
// largest sample plus one for the truncations. 32-bit arithmetic cannot
// overflow there and gives the same values as the 64-bit form.
constexpr int32_t narrow_sample_limit = 26000;

template <class T>
inline __attribute__((always_inline)) void run_filters(const int32_t* samples, int64_t* out1, int64_t* out2) {
    T s1[dtmf_filter_count] = {}, s2[dtmf_filter_count] = {};
    for (int i = 0; i < dtmf_block_samples; i++) {
        const T x = samples[i];
        for (int f = 0; f < dtmf_filter_count; f++) {
            T s = ((T(coefficients[f]) * (s1[f] >> 8)) >> 7) + x - s2[f];
            s2[f] = s1[f];
            s1[f] = s;
        }
    }
    for (int f = 0; f < dtmf_filter_count; f++) {
        out1[f] = s1[f];
        out2[f] = s2[f];
    }
}

// The 32-bit form is the common case (speech and tones at normal gains), so
// it gets a wide-vector build where the processor has one: eight of the nine
// recursions then advance in one instruction per step.
__attribute__((target_clones("avx2", "default")))
void run_filters_narrow(const int32_t* samples, int64_t* out1, int64_t* out2) {
    run_filters<int32_t>(samples, out1, out2);
}

}  // namespace

void dtmf_detector::compute_energies() {
    // The nine recursions run side by side, so that their chains overlap; in
    // 32 bits when the block is quiet enough, else in 64 bits, where
    // full-scale samples at any gain stay far inside the range.
    int32_t peak = 0;
    for (int i = 0; i < dtmf_block_samples; i++) {
        int32_t v = samples[i];
        int32_t m = v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
        if (m > peak) peak = m;
    }
    int64_t s1[dtmf_filter_count], s2[dtmf_filter_count];
    if (peak <= narrow_sample_limit) run_filters_narrow(samples, s1, s2);
    else run_filters<int64_t>(samples, s1, s2);
    for (int f = 0; f < dtmf_filter_count; f++) {
        const int64_t c = coefficients[f];
        __int128 a = s1[f] >> 8, b = s2[f] >> 8;
        __int128 e = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
        energies[f] = clamp64(e);
    }
}

char dtmf_detector::evaluate_block() {
    compute_energies();
    int64_t m = energies[0];
    for (int f = 1; f < dtmf_filter_count; f++)
        if (energies[f] > m) m = energies[f];
    if (m < 50) return ' ';
    int64_t threshold = m / 10;
    int active = 0, first = -1, row = -1, column = -1;
    for (int f = 0; f < dtmf_filter_count; f++) {
        if (energies[f] <= threshold) continue;
        active++;
        if (first < 0) first = f;
        if (f < 4 && row < 0) row = f;
        if (f > fax_filter && column < 0) column = f - 5;
    }
    if (active == 1) return first == fax_filter ? 'F' : '?';
    if (active != 2 || row < 0 || column < 0) return '?';
    return keypad[row][column];
}

void dtmf_tone_generate_into(dtmf_tone_generator& g, int key, int16_t* out) {
    if (key < 0 || key > 11) {
        std::memset(out, 0, sizeof(int16_t) * dtmf_tone_samples);
        return;
    }
    if (key != g.key) {
        g.restart();
        g.key = key;
    }
    const tone_table& row = key_rows[key];
    const tone_table& column = key_columns[key];
    int32_t r = g.row_position, c = g.column_position;
    // A position from outside (a generator left at any value) starts its table again.
    if (r < 0 || r >= row.length) r = 0;
    if (c < 0 || c >= column.length) c = 0;
    for (int i = 0; i < dtmf_tone_samples; i++) {
        out[i] = int16_t(row.samples[r] + column.samples[c]);
        if (++r == row.length) r = 0;
        if (++c == column.length) c = 0;
    }
    g.row_position = r;
    g.column_position = c;
}

str dtmf_tone_generate(dtmf_tone_generator& generator, int key) {
    int16_t out[dtmf_tone_samples];
    dtmf_tone_generate_into(generator, key, out);
    return str(reinterpret_cast<const char*>(out), int(sizeof out));
}

void dtmf_gain_forget() { cached_gain.store(0, std::memory_order_relaxed); }
