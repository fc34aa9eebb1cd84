// The build's check of the layer order: every `#include "area/..."` of a file
// below src/<area>/ must name its own area or one before it in the order the
// build lists them (QUILM_AREAS, then app). A lower area reaches a higher one
// only through the providers and events of src/core/registry.h, so an upward
// include is a wiring fault, reported with its file and line. The same pass
// checks the rules that keep a layer to its own job: a header only its own
// area may include, headers an area must not include although they are below
// it, and an enumeration an area must not branch on.
//
//   include_direction SOURCE_DIR STAMP --areas "core util ..." [--allow FILE:HEADER]...
//                     [--private HEADER]... [--forbid AREA:PATTERN]... [--no-branch-on AREA:ENUM]...
//
// STAMP is written when the tree passes ("-": none), with the rules it passed. An allowed pair (the
// including file relative to SOURCE_DIR, the included header as written)
// passes; one that no longer occurs is reported too, so that the list of
// exceptions only ever shrinks. A private header ("net/tcp_listener.h") is
// included by files of its own area only. A forbidden pattern is a header
// name with "*" for any text ("*tunnel*"): no file of the area includes a
// header it matches. No code line of an area named by --no-branch-on compares
// a value with one of the enumeration's values or takes one as a case
// ("== connection_kind::sip", "case connection_kind::web:"), also as a number
// ("int(k) == int(connection_kind::sip)", "static_cast<int>(...)", "(int)...")
// or in parentheses; comments are not code.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fnmatch.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct finding {
    std::string file;
    int line;
    std::string text;
};

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The header named by a quoted include line, empty for any other line.
std::string quoted_include(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return "";
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || line[i] != '"') return "";
    size_t end = line.find('"', i + 1);
    if (end == std::string::npos) return "";
    return line.substr(i + 1, end - i - 1);
}

std::string first_component(const std::string& path) {
    size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The line without a "//" comment (quotes are not looked into: a "//" in a
// string only hides the rest of its line from the branch rule).
std::string code_part(const std::string& line) {
    size_t c = line.find("//");
    return c == std::string::npos ? line : line.substr(0, c);
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The integer types a value of an enumeration is cast to before it is
// compared as a number ("int(kind) == int(connection_kind::sip)").
bool integer_type(const std::string& name) {
    static const std::set<std::string> types = {"int", "unsigned", "long", "short", "char", "size_t", "int8_t",
                                                "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t",
                                                "uint64_t", "std::size_t", "std::uint8_t", "std::int32_t",
                                                "std::to_underlying", "to_underlying"};
    return types.count(name) != 0;
}

// Where the name that ends just before `end` (identifier characters and
// "::") begins.
size_t name_start(const std::string& code, size_t end) {
    size_t b = end;
    while (b > 0 && (word_char(code[b - 1]) || code[b - 1] == ':')) b--;
    return b;
}

// Steps back from `before` (just before a value of the enumeration, blanks
// passed) over what only wraps the value: an opening parenthesis alone, a
// cast to an integer type ("int(", "static_cast<int>(", "(int)"), counting the
// parentheses the value is inside of. Returns where the wrapping began.
size_t unwrap_before(const std::string& code, size_t before, int& opened) {
    for (;;) {
        while (before > 0 && blank(code[before - 1])) before--;
        if (before == 0) return before;
        if (code[before - 1] == ')') {
            // "(int)value": a C cast, closed by itself.
            size_t open = code.rfind('(', before - 1);
            if (open == std::string::npos) return before;
            std::string inside = code.substr(open + 1, before - 2 - open);
            while (!inside.empty() && blank(inside.back())) inside.pop_back();
            while (!inside.empty() && blank(inside.front())) inside.erase(0, 1);
            if (!integer_type(inside)) return before;
            before = open;
            continue;
        }
        if (code[before - 1] != '(') return before;
        size_t b = before - 1;
        while (b > 0 && blank(code[b - 1])) b--;
        if (b > 0 && code[b - 1] == '>') {
            // static_cast<T>( : the template's name before its angle brackets.
            size_t angle = code.rfind('<', b - 1);
            if (angle == std::string::npos) return before;
            size_t start = name_start(code, angle);
            if (code.compare(start, angle - start, "static_cast") != 0) return before;
            b = start;
        } else {
            size_t start = name_start(code, b);
            std::string name = code.substr(start, b - start);
            // A bare parenthesis, or a cast in the functional form; any other
            // name before it (a call, "if") ends the wrapping there.
            if (!name.empty() && !integer_type(name)) return before;
            b = start;
        }
        opened++;
        before = b;
    }
}

// Whether the code compares with a value of the enumeration or takes one as a
// case: "==" or "!=" before or after "ENUM::", or "case" before it, also
// through the parentheses and integer casts around the value.
bool branches_on(const std::string& code, const std::string& enumeration) {
    const std::string value = enumeration + "::";
    for (size_t at = code.find(value); at != std::string::npos; at = code.find(value, at + 1)) {
        if (at > 0 && word_char(code[at - 1])) continue;
        int opened = 0;
        size_t before = unwrap_before(code, at, opened);
        while (before > 0 && blank(code[before - 1])) before--;
        if (before >= 2 && (code.compare(before - 2, 2, "==") == 0 || code.compare(before - 2, 2, "!=") == 0))
            return true;
        if (before >= 4 && code.compare(before - 4, 4, "case") == 0 && (before == 4 || !word_char(code[before - 5])))
            return true;
        size_t after = at + value.size();
        while (after < code.size() && word_char(code[after])) after++;
        // Out of the parentheses the value was found inside of, no further.
        for (;;) {
            while (after < code.size() && blank(code[after])) after++;
            if (opened == 0 || after >= code.size() || code[after] != ')') break;
            after++;
            opened--;
        }
        if (code.compare(after, 2, "==") == 0 || code.compare(after, 2, "!=") == 0) return true;
    }
    return false;
}

bool source_file(const fs::path& p) {
    std::string e = p.extension().string();
    return e == ".h" || e == ".cpp" || e == ".hpp" || e == ".cc" || e == ".inc";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: include_direction SOURCE_DIR STAMP --areas \"a b ...\" [--allow FILE:HEADER]... "
                             "[--private HEADER]... [--forbid AREA:PATTERN]... [--no-branch-on AREA:ENUM]...\n");
        return 2;
    }
    fs::path root = argv[1];
    std::string stamp = argv[2];
    std::map<std::string, int> rank;
    std::vector<std::string> order;
    std::set<std::pair<std::string, std::string>> allowed;
    std::set<std::string> private_headers;
    std::vector<std::pair<std::string, std::string>> forbidden, no_branch;
    // AREA:TEXT of an option, false when there is no colon.
    auto area_pair = [](const char* option, const std::string& pair, std::pair<std::string, std::string>& out) {
        size_t colon = pair.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == pair.size()) {
            std::fprintf(stderr, "include_direction: %s %s is not AREA:TEXT\n", option, pair.c_str());
            return false;
        }
        out = {pair.substr(0, colon), pair.substr(colon + 1)};
        return true;
    };
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--areas" && i + 1 < argc) {
            for (const std::string& w : words(argv[++i])) {
                if (!rank.count(w)) rank[w] = int(order.size());
                order.push_back(w);
            }
        } else if (a == "--allow" && i + 1 < argc) {
            std::string pair = argv[++i];
            size_t colon = pair.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "include_direction: --allow %s is not FILE:HEADER\n", pair.c_str());
                return 2;
            }
            allowed.insert({pair.substr(0, colon), pair.substr(colon + 1)});
        } else if (a == "--private" && i + 1 < argc) {
            private_headers.insert(argv[++i]);
        } else if ((a == "--forbid" || a == "--no-branch-on") && i + 1 < argc) {
            std::pair<std::string, std::string> rule;
            if (!area_pair(a.c_str(), argv[++i], rule)) return 2;
            (a == "--forbid" ? forbidden : no_branch).push_back(rule);
        } else {
            std::fprintf(stderr, "include_direction: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (order.empty()) {
        std::fprintf(stderr, "include_direction: no --areas given\n");
        return 2;
    }

    // A stamp of an earlier pass must not outlive a failed one.
    std::error_code ec;
    if (stamp != "-") fs::remove(stamp, ec);

    std::vector<finding> upward, broken;
    std::set<std::pair<std::string, std::string>> used;
    std::vector<fs::path> files;
    ec.clear();
    fs::path src = root / "src";
    if (!fs::is_directory(src, ec)) {
        std::fprintf(stderr, "include_direction: %s is no directory\n", src.string().c_str());
        return 2;
    }
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && source_file(it->path())) files.push_back(it->path());
    if (ec) {
        std::fprintf(stderr, "include_direction: cannot read %s: %s\n", src.string().c_str(), ec.message().c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        std::string relative = fs::relative(p, root, ec).generic_string();
        std::string own = first_component(relative.substr(4));   // after "src/"
        auto own_rank = rank.find(own);
        if (own_rank == rank.end()) continue;
        std::ifstream in(p);
        if (!in) {
            std::fprintf(stderr, "include_direction: cannot read %s\n", relative.c_str());
            return 2;
        }
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            n++;
            std::string header = quoted_include(line);
            if (!header.empty()) {
                if (private_headers.count(header) && first_component(header) != own)
                    broken.push_back({relative, n, "the area " + own + " includes " + header + ", which only " +
                                                       first_component(header) + " may include"});
                for (const auto& [area, pattern] : forbidden)
                    if (area == own && fnmatch(pattern.c_str(), header.c_str(), 0) == 0)
                        broken.push_back({relative, n, "the area " + own + " includes " + header +
                                                           ", which it must not (" + pattern + ")"});
            } else {
                for (const auto& [area, enumeration] : no_branch)
                    if (area == own && branches_on(code_part(line), enumeration))
                        broken.push_back({relative, n, "the area " + own + " branches on a value of " + enumeration});
            }
            auto to = rank.find(first_component(header));
            if (to == rank.end() || to->second <= own_rank->second) continue;
            if (allowed.count({relative, header})) {
                used.insert({relative, header});
                continue;
            }
            upward.push_back({relative, n, "the area " + own + " includes " + header + " of the later area " +
                                              to->first});
        }
    }
    for (const finding& f : upward)
        std::fprintf(stderr, "%s:%d: error: %s; a lower area reaches a higher one only through providers and "
                             "events (src/core/registry.h)\n",
                     f.file.c_str(), f.line, f.text.c_str());
    for (const finding& f : broken) std::fprintf(stderr, "%s:%d: error: %s\n", f.file.c_str(), f.line, f.text.c_str());
    int stale = 0;
    for (const auto& pair : allowed)
        if (!used.count(pair)) {
            std::fprintf(stderr, "%s: error: the allowed include of %s no longer occurs; drop it from the list\n",
                         pair.first.c_str(), pair.second.c_str());
            stale++;
        }
    if (!upward.empty() || !broken.empty() || stale) {
        std::fprintf(stderr, "include_direction: %zu upward include(s) in the order %s, %zu broken rule(s)\n",
                     upward.size(),
                     [&] {
                         std::string s;
                         for (const std::string& w : order) s += (s.empty() ? "" : " ") + w;
                         return s;
                     }()
                         .c_str(),
                     broken.size());
        return 1;
    }
    if (stamp != "-") {
        std::ofstream out(stamp);
        out << files.size() << " files, no upward include\n";
        // The rules the tree passed, one a line, so that a reader sees which are in force.
        for (const std::string& h : private_headers) out << "private " << h << "\n";
        for (const auto& [area, pattern] : forbidden) out << "forbid " << area << ":" << pattern << "\n";
        for (const auto& [area, enumeration] : no_branch) out << "no-branch-on " << area << ":" << enumeration << "\n";
        if (!out) {
            std::fprintf(stderr, "include_direction: cannot write %s\n", stamp.c_str());
            return 2;
        }
    }
    return 0;
}
