// Dial-pattern matching of 10,000 numbers against 100 patterns (cell-phone and
// caller-ID rules), against the same patterns translated to std::regex
// (compiled once) and, for the plain glob subset, against the C library's fnmatch.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "util/dial_pattern.h"
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// Draws phone numbers and dial patterns, checks that the matchers reach the same hit total, then
// times each over the same pairs. The first round mixes all pattern shapes; the second keeps to
// globs, so that fnmatch can join. Numbers and patterns come from this one generator with a fixed
// seed, so a run repeats the same data, and an added or moved draw changes everything drawn after
// it.
std::mt19937 rng(20240611);
// Gives 0 to n - 1; n must be above zero, as it is the divisor.
int pick(int n) { return int(rng() % unsigned(n)); }

std::string digits(int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += char('0' + pick(10));
    return r;
}

std::vector<std::string> make_numbers(int count) {
    std::vector<std::string> r;
    while (int(r.size()) < count) {
        switch (pick(8)) {
        case 0: r.push_back("+49" + digits(9 + pick(3))); break;
        case 1: r.push_back("+1" + digits(10)); break;
        case 2: r.push_back("0049" + digits(8 + pick(3))); break;
        case 3: r.push_back("0" + digits(9 + pick(2))); break;
        case 4: r.push_back(std::to_string(100 + pick(900))); break;
        case 5: r.push_back("*" + digits(2)); break;
        case 6: r.push_back("#31#" + digits(7)); break;
        default: r.push_back("user" + std::to_string(pick(1000))); break;
        }
    }
    return r;
}

// Patterns as administrators write them; `glob_only` ones use no dial wildcard.
std::vector<std::string> make_patterns(int count, bool glob_only) {
    std::vector<std::string> r;
    while (int(r.size()) < count) {
        // Cases 0 to 4 use just the syntax fnmatch shares: star, question mark and bracket class.
        // A new shape with $ or % belongs at 5 or above, or the glob round would stop with a
        // disagreement.
        int k = pick(glob_only ? 5 : 10);
        std::string d = digits(1 + pick(3));
        switch (k) {
        case 0: r.push_back("+49" + d + "*"); break;
        case 1: r.push_back("*" + d); break;
        case 2: r.push_back("1??"); break;
        case 3: r.push_back("[2-4]" + d + "*"); break;
        case 4: r.push_back("user[1-5]*"); break;
        case 5: r.push_back("+49" + d + "%"); break;
        case 6: r.push_back("1$$"); break;
        case 7: r.push_back("0%" + d); break;
        // The pattern text is \*$$, a literal star and two dial characters, so it matches "*21"
        // from make_numbers.
        case 8: r.push_back("\\*$$"); break;
        default: r.push_back("%" + d + "%"); break;
        }
    }
    return r;
}

// The dial-pattern rules for these patterns (valid classes only) in ECMAScript.
std::string to_ecmascript(const std::string& p) {
    // The leading dash stands for itself. With this class "0%12" becomes 0[-0-9#*+]*12, which
    // accepts "0049712" and also "012", since % may match nothing.
    static const std::string dial = "[-0-9#*+]";
    std::string r;
    for (size_t i = 0; i < p.size(); i++) {
        char c = p[i];
        switch (c) {
        case '$': r += dial; break;
        case '%': r += dial + "*"; break;
        // A plain dot would not match line ends in ECMAScript, so the class of spaces and
        // non-spaces stands for any character.
        case '*': r += "[\\s\\S]*"; break;
        case '?': r += "[\\s\\S]"; break;
        case '[': {
            // The class is copied unchanged and i is left on its closing bracket, which the loop
            // then steps over: for "[2-4]7*", e is 4 and five characters are copied.
            size_t e = p.find(']', i);
            r += p.substr(i, e - i + 1);
            i = e;
            break;
        }
        case '\\': r += "\\"; r += p[++i]; break;
        default:
            // Punctuation such as + is escaped to lose its regex meaning; letters and digits are
            // not, because a backslash would give some of them one. The cast keeps isalnum within
            // its defined range for bytes above 127.
            if (!isalnum((unsigned char)c)) r += "\\";
            r += c;
            break;
        }
    }
    return r;
}

}  // namespace

int main() {
    const int number_count = 10000;
    const std::vector<std::string> numbers = make_numbers(number_count);
    std::vector<str> number_strs;
    for (const std::string& n : numbers) number_strs.push_back(str(n.data(), int(n.size())));

    for (int round = 0; round < 2; round++) {
        bool glob_only = round == 1;
        const std::vector<std::string> patterns = make_patterns(100, glob_only);
        std::vector<str> pattern_strs;
        std::vector<std::regex> regexes;
        for (const std::string& p : patterns) {
            pattern_strs.push_back(str(p.data(), int(p.size())));
            // Compiled here, outside the timed loops. regex_match must cover the whole number, so
            // the translation needs no anchors.
            regexes.emplace_back(to_ecmascript(p), std::regex::ECMAScript | std::regex::optimize);
        }

        // Every peer must give the same answers.
        long ours_hits = 0, regex_hits = 0, fnmatch_hits = 0;
        for (size_t p = 0; p < patterns.size(); p++)
            for (int i = 0; i < number_count; i++) {
                ours_hits += dial_pattern_match(number_strs[size_t(i)], pattern_strs[p]);
                regex_hits += std::regex_match(numbers[size_t(i)], regexes[p]);
                if (glob_only) fnmatch_hits += fnmatch(patterns[p].c_str(), numbers[size_t(i)].c_str(), 0) == 0;
            }
        // The totals cover 100 x 10,000 = 1,000,000 pairs per matcher. Zero hits also fails, since
        // agreement on nothing would prove little.
        if (ours_hits != regex_hits || (glob_only && ours_hits != fnmatch_hits) || ours_hits == 0) {
            fprintf(stderr, "dial_pattern_bench: matchers disagree (%ld, %ld, %ld)\n", ours_hits, regex_hits,
                    fnmatch_hits);
            return 1;
        }

        // One operation is one match; every number meets all patterns in turn,
        // so a timed prefix of the pairs is a fair sample of them.
        size_t pi = 0, xi = 0;
        auto advance = [&]() {
            if (++pi == patterns.size()) {
                pi = 0;
                if (++xi == numbers.size()) xi = 0;
            }
        };
        long hits = 0;
        double ours = bench::ops_per_second([&](long n) {
            for (long k = 0; k < n; k++) {
                hits += dial_pattern_match(number_strs[xi], pattern_strs[pi]);
                advance();
            }
        }, 500);
        // Back to the first pair, so that the peer starts on the same sequence.
        pi = xi = 0;
        double peer = bench::ops_per_second([&](long n) {
            for (long k = 0; k < n; k++) {
                hits += std::regex_match(numbers[xi], regexes[pi]);
                advance();
            }
        }, 500);
        const char* name = glob_only ? "dial_pattern_glob_10k_x100" : "dial_pattern_10k_x100";
        bench::print_ratio(name, ours, "std-regex", peer, "matches/s", 2);
        if (glob_only) {
            pi = xi = 0;
            double libc = bench::ops_per_second([&](long n) {
                for (long k = 0; k < n; k++) {
                    hits += fnmatch(patterns[pi].c_str(), numbers[xi].c_str(), 0) == 0;
                    advance();
                }
            }, 500);
            bench::print_ratio(name, ours, "glibc-fnmatch", libc, "matches/s", 1);
        }
        // Using the total keeps the compiler from dropping the matches.
        benchmark::DoNotOptimize(hits);
    }
    return 0;
}
