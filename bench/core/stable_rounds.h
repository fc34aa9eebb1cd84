// How many rounds a measurement repeated in rounds needs: rounds go on until
// the median of their figures is known closely enough, within a least and a
// most count, instead of a fixed large count that a quiet machine does not
// need and a loaded one may still not settle in. In make bench's quick
// mode one round is enough: its figures measure nothing.
#pragma once
#include "bench/core/bench_ratio.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

inline double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The standard error of the median of the figures relative to it: the
// spread is the median absolute deviation scaled to a standard deviation
// (1.4826), which a round disturbed by the machine's load does not inflate
// as it would the plain deviation, and the median's error is 1.2533 times
// the mean's (sigma / sqrt(n)) for figures spread normally.
inline double median_relative_error(const std::vector<double>& v) {
    double m = median_of(v);
    if (v.size() < 2 || m == 0) return 1;
    std::vector<double> deviation;
    for (double x : v) deviation.push_back(std::fabs(x - m));
    double sigma = 1.4826 * median_of(deviation);
    return 1.2533 * sigma / std::sqrt(double(v.size())) / std::fabs(m);
}

// Whether the rounds so far are enough: at least least of them, and either
// the median's relative error is within tolerance or most rounds are done.
inline bool rounds_settled(const std::vector<double>& figures, int least, int most, double tolerance) {
    int n = int(figures.size());
    if (quick()) return n >= 1;
    if (n >= most) return true;
    return n >= least && median_relative_error(figures) <= tolerance;
}

// The least of `rounds` figures of a floor: a sync's CPU time grows with what
// else the disk is doing, which is not the measured work. A round that failed
// (0 or less) ends it with 0.
template <class F>
double least_of_rounds(int rounds, F round) {
    if (quick()) rounds = 1;
    double least = 0;
    for (int r = 0; r < rounds; r++) {
        double figure = round();
        if (figure <= 0) return 0;
        if (least == 0 || figure < least) least = figure;
    }
    return least;
}

}  // namespace bench
