// Direct interpretation of the pattern against the text. The subject is read as
// pair positions: 0 is the start marker, 1..len the bytes, len + 1 the end
// marker, so "^" and "$" consume a position like any other atom. Sub-patterns
// (group contents, alternatives, the rest after an atom) are ranges [ps, pe) of
// the one pattern text, and nothing is ever read outside the range in use.
#include "util/regex_match.h"

#include "core/format.h"
#include "core/log.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t repeat_unbounded = 2147483647;

// Patterns come from DNS answers and web forms. The engine has no backtracking
// but tests the rest of the pattern before every repetition, so work grows with
// the power of the number of quantifiers; these bound one call to a few tens of
// milliseconds and the recursion to a modest stack.
constexpr int64_t step_budget = 4000000;
constexpr int depth_limit = 400;

enum atom_kind { atom_char, atom_escape, atom_dot, atom_class, atom_group };

struct atom {
    atom_kind kind = atom_char;
    bool valid = true;
    int end = 0;           // position after the atom
    int inner_start = 0;   // class body or group content
    int inner_end = 0;
    unsigned char ch = 0;  // the character of atom_char and atom_escape
};

struct quantifier {
    int32_t min = 1;
    int32_t max = 1;
    int end = 0;   // position after the quantifier
};

inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

struct matcher {
    const unsigned char* pat = nullptr;
    const unsigned char* text = nullptr;
    int len = 0;
    bool nocase = false;
    int32_t counter = 1;   // next group number
    str captures[10];
    int64_t steps = 0;
    int depth = 0;
    const char* abort_reason = nullptr;

    int pair_count() const { return len + 2; }
    bool is_literal(int pos) const { return pos >= 1 && pos <= len; }

    // Whether the positions [from, to) hold at least one text byte: a match of
    // markers only counts as no match.
    bool has_text(int from, int to) const {
        int first = from < 1 ? 1 : from;
        int last = to > len + 1 ? len + 1 : to;
        return first < last;
    }
    str text_of(int from, int to) const {
        int first = from < 1 ? 1 : from;
        int last = to > len + 1 ? len + 1 : to;
        if (first >= last) return str();
        return str(reinterpret_cast<const char*>(text) + first - 1, last - first);
    }

    bool charge(int64_t units) {
        steps += units;
        if (steps > step_budget && abort_reason == nullptr) abort_reason = "step budget exceeded";
        return abort_reason == nullptr;
    }

    // Position of the "]" closing the class whose "[" is at i, or -1. The search
    // starts after the first body character, so a leading "]" is a member.
    int class_close(int i, int pe) {
        int from = (i + 1 < pe && pat[i + 1] == '^') ? i + 3 : i + 2;
        if (from >= pe) return -1;
        const void* hit = std::memchr(pat + from, ']', size_t(pe - from));
        charge(1 + (pe - from) / 32);
        return hit ? int(static_cast<const unsigned char*>(hit) - pat) : -1;
    }

    // Position of the ")" matching the "(" at i, or -1. Classes inside are
    // skipped whole; a backslash protects nothing here.
    int group_close(int i, int pe) {
        int nesting = 1;
        int j = i + 1;
        while (j < pe) {
            unsigned char c = pat[j];
            if (c == '[') {
                int k = class_close(j, pe);
                if (k < 0) break;
                j = k + 1;
                continue;
            }
            if (c == '(') {
                nesting++;
            } else if (c == ')') {
                if (--nesting == 0) {
                    charge(1 + (j - i) / 16);
                    return j;
                }
            }
            j++;
        }
        charge(1 + (j - i) / 16);
        return -1;
    }

    atom parse_atom(int i, int pe) {
        atom a;
        unsigned char c = pat[i];
        if (c == '[') {
            int k = class_close(i, pe);
            a.kind = atom_class;
            a.valid = k >= 0;
            a.inner_start = i + 1;
            a.inner_end = k;
            a.end = k + 1;
        } else if (c == '(') {
            int k = group_close(i, pe);
            a.kind = atom_group;
            a.valid = k >= 0;
            a.inner_start = i + 1;
            a.inner_end = k;
            a.end = k + 1;
        } else if (c == '\\') {
            // A backslash ending the (sub-)pattern escapes nothing that exists:
            // it stands for a zero byte instead of reading beyond the range.
            a.kind = atom_escape;
            a.ch = i + 1 < pe ? pat[i + 1] : 0;
            a.end = i + 1 < pe ? i + 2 : pe;
        } else if (c == '.') {
            a.kind = atom_dot;
            a.end = i + 1;
        } else {
            a.kind = atom_char;
            a.ch = c;
            a.end = i + 1;
        }
        return a;
    }

    quantifier parse_quantifier(int q, int pe) {
        quantifier r;
        r.end = q;
        if (q >= pe) return r;
        switch (pat[q]) {
        case '*': r.min = 0; r.max = repeat_unbounded; r.end = q + 1; break;
        case '+': r.min = 1; r.max = repeat_unbounded; r.end = q + 1; break;
        case '?': r.min = 0; r.max = 1; r.end = q + 1; break;
        case '{': {
            const void* hit = std::memchr(pat + q + 1, '}', size_t(pe - q - 1));
            if (!hit) break;   // an ordinary "{", read as the next atom
            int k = int(static_cast<const unsigned char*>(hit) - pat);
            str body(reinterpret_cast<const char*>(pat) + q + 1, k - q - 1);
            int32_t m = body.field(0, ',').to_int();
            int32_t n = body.field(1, ',').to_int();
            r.min = m;
            if (!body.empty() && body.at(body.length() - 1) == ',') r.max = repeat_unbounded;
            else r.max = n < 1 ? m : n;
            r.end = k + 1;
            charge(1 + (k - q) / 16);
            break;
        }
        default: break;
        }
        return r;
    }

    bool class_accepts(int bs, int be, unsigned char c) {
        bool negate = false;
        if (bs < be && pat[bs] == '^') {
            negate = true;
            bs++;
        }
        // Backslashes go first, so "\-" still forms a range.
        unsigned char local[128];
        std::vector<unsigned char> heap;
        unsigned char* chars = local;
        if (be - bs > int(sizeof(local))) {
            heap.resize(size_t(be - bs));
            chars = heap.data();
        }
        int n = 0;
        for (int j = bs; j < be; j++) {
            if (pat[j] == '\\') {
                if (++j >= be) break;
            }
            chars[n++] = nocase ? ascii_lower(pat[j]) : pat[j];
        }
        charge(1 + n / 16);
        if (nocase) c = ascii_lower(c);
        bool member = false;
        for (int k = 0; k < n;) {
            if (k + 2 < n && chars[k + 1] == '-') {
                if (c >= chars[k] && c <= chars[k + 2]) {
                    member = true;
                    break;
                }
                k += 3;
            } else {
                if (c == chars[k]) {
                    member = true;
                    break;
                }
                k++;
            }
        }
        return member != negate;
    }

    // The position after one match of the atom at pos, or -1.
    int match_atom(const atom& a, int pos) {
        if (a.kind == atom_group) {
            if (counter == repeat_unbounded) return -1;
            int32_t d = counter++;
            int r = match_alternatives(a.inner_start, a.inner_end, pos);
            if (r >= 0 && has_text(pos, r)) {
                if (d >= 1 && d <= 9) captures[d] = text_of(pos, r);
                return r;
            }
            counter = d;
            return -1;
        }
        if (!is_literal(pos)) {
            if (a.kind != atom_char) return -1;
            if (a.ch == '^' && pos == 0) return pos + 1;
            if (a.ch == '$' && pos == len + 1) return pos + 1;
            return -1;
        }
        unsigned char c = text[pos - 1];
        switch (a.kind) {
        case atom_dot: return pos + 1;
        case atom_escape: return c == a.ch ? pos + 1 : -1;
        case atom_class: return class_accepts(a.inner_start, a.inner_end, c) ? pos + 1 : -1;
        default:
            if (nocase) return ascii_lower(c) == ascii_lower(a.ch) ? pos + 1 : -1;
            return c == a.ch ? pos + 1 : -1;
        }
    }

    // Matches [ps, pe) as one sequence from pos: the end position, or -1.
    int match_sequence(int ps, int pe, int pos) {
        if (depth >= depth_limit) {
            if (abort_reason == nullptr) abort_reason = "pattern nested too deeply";
            return -1;
        }
        depth++;
        int result = pos;
        while (ps < pe) {
            if (!charge(1)) {
                result = -1;
                break;
            }
            atom a = parse_atom(ps, pe);
            if (!a.valid) {
                result = -1;
                break;
            }
            quantifier q = parse_quantifier(a.end, pe);
            int32_t reps = 0;
            while (pos < pair_count() && reps < q.max) {
                if (!charge(1)) break;
                // An empty rest never counts as a match, so testing it is moot.
                if (reps >= q.min && q.end < pe) {
                    int r = match_alternatives(q.end, pe, pos);
                    if (abort_reason) break;
                    if (r >= 0 && has_text(pos, r)) break;
                }
                int next = match_atom(a, pos);
                if (abort_reason || next < 0) break;
                pos = next;
                reps++;
            }
            if (abort_reason || reps < q.min) {
                result = -1;
                break;
            }
            ps = q.end;
            result = pos;
        }
        depth--;
        return result;
    }

    // Matches [ps, pe), split at its top-level "|": the first alternative with
    // a non-empty match wins.
    int match_alternatives(int ps, int pe, int pos) {
        for (;;) {
            if (!charge(1 + (pe - ps) / 64)) return -1;
            if (ps >= pe || !std::memchr(pat + ps, '|', size_t(pe - ps))) return match_sequence(ps, pe, pos);
            int j = ps;
            while (j < pe && pat[j] != '|') {
                if (!charge(1)) return -1;
                atom a = parse_atom(j, pe);
                if (!a.valid) return -1;
                j = parse_quantifier(a.end, pe).end;
            }
            if (abort_reason) return -1;
            if (j >= pe) return match_sequence(ps, pe, pos);
            int r = match_sequence(ps, j, pos);
            if (abort_reason) return -1;
            if (r >= 0 && has_text(pos, r)) return r;
            ps = j + 1;
        }
    }

    // The first match over all start positions; fills capture 0.
    str find(const str& pattern) {
        int plen = pattern.length();
        for (int start = 0; start <= len + 1; start++) {
            counter = 1;
            int r = match_alternatives(0, plen, start);
            if (abort_reason) {
                log_abort(pattern);
                return str();
            }
            if (r >= 0 && has_text(start, r)) {
                captures[0] = text_of(start, r);
                return captures[0];
            }
        }
        return str();
    }

    void log_abort(const str& pattern) {
        if (!log_enabled(log_general, 2)) return;
        str shown = pattern.length() > 200 ? pattern.left(200) + str("...") : pattern;
        str msg = format_text("Regex: %s, no match for pattern %s (text of %d bytes)",
                              {format_arg_cstr(abort_reason), format_arg_str(shown), format_arg_int(len)});
        log_message(log_general, 2, 0, msg);
    }
};

void start_matcher(matcher& m, const str& text, const str& pattern, bool case_insensitive) {
    m.pat = pattern.udata();
    m.text = text.udata();
    m.len = text.length();
    m.nocase = case_insensitive;
}

}  // namespace

str regex_find_match(const str& text, const str& pattern, bool case_insensitive) {
    matcher m;
    start_matcher(m, text, pattern, case_insensitive);
    return m.find(pattern);
}

str regex_substitute(const str& text, const str& substitution) {
    static const std::map<char, str> no_escapes;
    return regex_substitute_with_escapes(text, substitution, no_escapes);
}

str regex_substitute_with_escapes(const str& text, const str& substitution, const std::map<char, str>& escapes) {
    int n = substitution.length();
    if (n == 0) return str();
    const char* s = substitution.data();
    char delimiter = s[0];
    // Piece boundaries: the delimiters after the first one (n when missing).
    int cut[3] = {n, n, n};
    for (int i = 1, found = 0; i < n && found < 3; i++)
        if (s[i] == delimiter) cut[found++] = i;
    str pattern = substitution.substr(1, cut[0] - 1);
    str replacement = cut[0] < n ? substitution.substr(cut[0] + 1, cut[1] - cut[0] - 1) : str();
    str flags = cut[1] < n ? substitution.substr(cut[1] + 1, cut[2] - cut[1] - 1) : str();
    if (replacement.empty()) pattern = substitution;

    matcher m;
    start_matcher(m, text, pattern, flags.contains('i'));
    m.find(pattern);
    if (m.captures[0].empty()) return str();
    if (replacement.empty()) return m.captures[0];

    str out;
    int rn = replacement.length();
    const char* r = replacement.data();
    for (int i = 0; i < rn; i++) {
        char c = r[i];
        if (c != '\\') {
            out.append_char(c);
            continue;
        }
        if (i + 1 >= rn) {
            // Nothing follows: the backslash stays as written.
            out.append_char(c);
            break;
        }
        char x = r[++i];
        if (x >= '1' && x <= '9') {
            out += m.captures[x - '0'];
            continue;
        }
        auto it = escapes.find(x);
        if (it != escapes.end()) out += it->second;
        else out.append_char(x);
    }
    return out;
}

str enum_lookup_domain(const str& number, const str& suffix) {
    int n = number.length();
    const char* s = number.data();
    str digits;
    for (int i = 0; i < n; i++) {
        char c = s[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return str();
        if (c >= '0' && c <= '9') digits.append_char(c);
    }
    str out;
    out.reserve(digits.length() * 2 + suffix.length());
    for (int i = digits.length() - 1; i >= 0; i--) {
        out.append_char(digits.data()[i]);
        out.append_char('.');
    }
    out += suffix;
    return out;
}
