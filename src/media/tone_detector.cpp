/*
 * Sorts each full block of samples into a class and watches how the classes follow one another.
 * feed scales and collects samples, across calls if need be; classify_block runs filter_block and
 * compares the powers; feed then measures runs of equal classes. A long run of one tone, or enough
 * tone starts after runs of fitting length, sets detected, after which feed ignores further input.
 */
#include "media/tone_detector.h"

namespace {

// 350, 400, 425, 440, 450, 480 and 620 Hz at 8000 samples per second:
// round(2 cos(2 pi f / 8000) 32768).
constexpr int32_t coefficients[tone_detector::filter_count] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};
constexpr int filter_480 = 5, filter_620 = 6;

}  // namespace

tone_detector::tone_detector() = default;

void tone_detector::configure(int energy, int cadence, int new_gain) {
    energy_threshold = energy;
    cadence_threshold = cadence;
    if (new_gain != 0) gain = new_gain;
}

// The state values of a loud tone grow past 32 bits (full scale reaches some
// 2^27 before the shift, times a 16-bit coefficient), so every product is
// taken in 64 bits; the powers are then those of the exact recurrence.
void tone_detector::filter_block() {
    for (int f = 0; f < filter_count; f++) {
        int64_t k = coefficients[f];
        int64_t s1 = 0, s2 = 0;
        for (int i = 0; i < block_samples; i++) {
            // k carries 15 fraction bits; shifting by 8 before and 7 after the product removes
            // them.
            int64_t s0 = ((k * (s1 >> 8)) >> 7) + block[i] - s2;
            s2 = s1;
            s1 = s0;
        }
        int64_t a = s1 >> 8, b = s2 >> 8;
        int64_t p = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * k) >> 15);
        power[f] = p > INT32_MAX ? INT32_MAX : (p < INT32_MIN ? INT32_MIN : int32_t(p));
    }
}

// Gives 's' for too quiet, '0' to '4' for one of the first five filters alone, 'd' for 480 with
// 620 Hz, and 'n' for other mixes, 480 or 620 alone included.
char tone_detector::classify_block() {
    filter_block();
    int32_t most = power[0];
    for (int f = 1; f < filter_count; f++)
        if (power[f] > most) most = power[f];
    if (most < energy_threshold) return 's';
    int present = 0, first = -1;
    bool has_480 = false, has_620 = false;
    for (int f = 0; f < filter_count; f++) {
        // Present means above a quarter of the strongest: if that is 1000, another filter needs
        // 251.
        if (power[f] <= most / 4) continue;
        present++;
        if (first < 0) first = f;
        if (f == filter_480) has_480 = true;
        if (f == filter_620) has_620 = true;
    }
    if (present == 1) return has_480 || has_620 ? 'n' : char('0' + first);
    if (present == 2 && has_480 && has_620) return 'd';
    return 'n';
}

void tone_detector::feed(const int16_t* samples, int count) {
    if (detected) return;
    for (int i = 0; i < count && !detected; i++) {
        block[position++] = int32_t(samples[i]) * gain / 256;
        if (position < block_samples) continue;
        position = 0;
        char c = classify_block();
        if (c != 'n' && c == last_class) {
            run_length++;
            // Silence never counts as constant; a tone does at its 38th block, about 3 s.
            if (last_class != 's' && run_length > 37) {
                constant = true;
                detected = true;
            }
        } else if (c != 'n') {
            // The run that just ended must have lasted 2 to 8 blocks, 160 to 640 ms, or the count
            // starts over.
            if (run_length < 2 || run_length > 8) {
                cadence_count = 0;
            } else if (c != 's') {
                cadence_count++;
                // With a threshold of 5, a steady busy tone is detected at its seventh start, as
                // the first has no run before it to count.
                if (cadence_count > cadence_threshold) detected = true;
            }
            run_length = 1;
        } else if (last_class == 'n') {
            // A single 'n' between runs is forgiven; a second in a row clears both counts.
            run_length = 0;
            cadence_count = 0;
        }
        last_class = c;
    }
}
