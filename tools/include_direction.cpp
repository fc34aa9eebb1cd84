// The build's check of the layer order: every `#include "area/..."` of a file
// below src/<area>/ must name its own area or one before it in the order the
// build lists them (QUILM_AREAS, then app). A lower area reaches a higher one
// only through the providers and events of src/core/registry.h, so an upward
// include is a wiring fault, reported with its file and line.
//
//   include_direction SOURCE_DIR STAMP --areas "core util ..." [--allow FILE:HEADER]...
//
// STAMP is written when the tree passes ("-": none). An allowed pair (the
// including file relative to SOURCE_DIR, the included header as written)
// passes; one that no longer occurs is reported too, so that the list of
// exceptions only ever shrinks.
#include <algorithm>
#include <cstdio>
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

bool source_file(const fs::path& p) {
    std::string e = p.extension().string();
    return e == ".h" || e == ".cpp" || e == ".hpp" || e == ".cc" || e == ".inc";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: include_direction SOURCE_DIR STAMP --areas \"a b ...\" [--allow FILE:HEADER]...\n");
        return 2;
    }
    fs::path root = argv[1];
    std::string stamp = argv[2];
    std::map<std::string, int> rank;
    std::vector<std::string> order;
    std::set<std::pair<std::string, std::string>> allowed;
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

    std::vector<finding> upward;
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
    int stale = 0;
    for (const auto& pair : allowed)
        if (!used.count(pair)) {
            std::fprintf(stderr, "%s: error: the allowed include of %s no longer occurs; drop it from the list\n",
                         pair.first.c_str(), pair.second.c_str());
            stale++;
        }
    if (!upward.empty() || stale) {
        std::fprintf(stderr, "include_direction: %zu upward include(s) in the order %s\n", upward.size(),
                     [&] {
                         std::string s;
                         for (const std::string& w : order) s += (s.empty() ? "" : " ") + w;
                         return s;
                     }()
                         .c_str());
        return 1;
    }
    if (stamp != "-") {
        std::ofstream out(stamp);
        out << files.size() << " files, no upward include\n";
        if (!out) {
            std::fprintf(stderr, "include_direction: cannot write %s\n", stamp.c_str());
            return 2;
        }
    }
    return 0;
}
