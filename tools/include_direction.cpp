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
//                     [--shared-fields HEADER:STRUCT:AREA]... [--no-name AREA:NAME]...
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
// or in parentheses; comments are not code. No code line of an area named by
// --no-name names that identifier as a whole word ("media:make_response":
// the media engine builds no SIP message).
//
// A struct of one area that another area works on (--shared-fields
// HEADER:STRUCT:AREA, "sip/call_ports.h:call_port:media") holds only what the
// two share: every field it declares must be named by some file outside AREA
// (comments and quoted text do not count, nor the struct's own body), in an
// area that may include the header. A file of the header's own area that
// defines members of the struct names a field by its bare name; any other
// file as a member (".name", "->name"). A field only AREA names is AREA's
// own state, reported with the header's line of it. The scan goes by names:
// a field whose name is also a member of another struct named outside AREA
// passes unseen, so a field moved out keeps its name out of the struct.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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

// The line as code: quoted text emptied, "//" and one-line "/* */"
// comments taken out.
std::string code_text(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '"' || c == '\'') {
            out += c;
            for (i++; i < line.size() && line[i] != c; i++)
                if (line[i] == '\\') i++;
            if (i < line.size()) out += c;
            continue;
        }
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            size_t close = line.find("*/", i + 2);
            if (close == std::string::npos) break;
            i = close + 1;
            out += ' ';
            continue;
        }
        out += c;
    }
    return out;
}

struct field {
    std::string name;
    int line;
};

// The fields STRUCT declares in the header's lines (as code): each
// declaration at the struct's own depth that is no function, by the last
// name before its initializer, every declarator of "bool a = false, b;".
// first and last: the lines of the struct's body (0-based), -1 when the
// struct is not there.
std::vector<field> struct_fields(const std::vector<std::string>& code, const std::string& name, int& first,
                                 int& last) {
    std::vector<field> out;
    first = last = -1;
    for (size_t i = 0; i < code.size() && first < 0; i++)
        if (code[i].rfind("struct " + name + " {", 0) == 0 || code[i].rfind("class " + name + " {", 0) == 0)
            first = int(i);
    if (first < 0) return out;
    std::string statement;
    int statement_line = -1, depth = 0;
    auto take = [&](std::string s) {
        size_t colon = s.find_first_not_of(" \t\n");
        for (const char* access : {"public:", "private:", "protected:"})
            if (colon != std::string::npos && s.compare(colon, std::strlen(access), access) == 0)
                s.erase(0, colon + std::strlen(access));
        size_t call = s.find('('), init = std::min(s.find('='), s.find('{'));
        if (call != std::string::npos && call < init) return;   // a member function
        std::vector<std::string> pieces(1);
        int nested = 0;
        for (char c : s) {
            if (c == '<' || c == '(' || c == '{') nested++;
            if (c == '>' || c == ')' || c == '}') nested--;
            if (c == ',' && nested == 0) pieces.emplace_back();
            else pieces.back() += c;
        }
        for (std::string& piece : pieces) {
            piece = piece.substr(0, std::min(piece.find('='), piece.find('{')));
            size_t end = piece.size();
            while (end > 0 && !word_char(piece[end - 1])) end--;
            size_t begin = end;
            while (begin > 0 && word_char(piece[begin - 1])) begin--;
            if (begin < end && !std::isdigit(static_cast<unsigned char>(piece[begin])))
                out.push_back({piece.substr(begin, end - begin), statement_line + 1});
        }
    };
    for (size_t i = size_t(first); i < code.size(); i++) {
        const std::string& line = code[i];
        size_t from = i == size_t(first) ? line.find('{') + 1 : 0;
        if (i == size_t(first)) depth = 1;
        for (size_t k = from; k < line.size(); k++) {
            char c = line[k];
            if (depth == 1 && statement_line < 0 && !std::isspace(static_cast<unsigned char>(c))) statement_line = int(i);
            if (c == '{' || c == '(') depth++;
            if (c == '}' || c == ')') depth--;
            if (depth == 0) {
                last = int(i);
                return out;
            }
            statement += c;
            if (c == '}' && depth == 1) {
                // A body closed ends its member function; a brace initializer
                // ("list{1, 2};") waits for its semicolon.
                size_t next = line.find_first_not_of(" \t", k + 1);
                if (next != std::string::npos && line[next] == ';') continue;
                statement.clear();
                statement_line = -1;
            } else if (c == ';' && depth == 1) {
                take(statement);
                statement.clear();
                statement_line = -1;
            }
        }
        statement += '\n';
    }
    return out;
}

// Whether the code names the name as a word, or (member) as ".name" or "->name".
bool names(const std::string& code, const std::string& name, bool member) {
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        size_t end = at + name.size();
        if ((at > 0 && word_char(code[at - 1])) || (end < code.size() && word_char(code[end]))) continue;
        if (!member) return true;
        size_t b = at;
        while (b > 0 && blank(code[b - 1])) b--;
        if (b > 0 && code[b - 1] == '.') return true;
        if (b > 1 && code[b - 1] == '>' && code[b - 2] == '-') return true;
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
                             "[--private HEADER]... [--forbid AREA:PATTERN]... [--no-branch-on AREA:ENUM]... "
                             "[--shared-fields HEADER:STRUCT:AREA]... [--no-name AREA:NAME]...\n");
        return 2;
    }
    fs::path root = argv[1];
    std::string stamp = argv[2];
    std::map<std::string, int> rank;
    std::vector<std::string> order;
    std::set<std::pair<std::string, std::string>> allowed;
    std::set<std::string> private_headers;
    std::vector<std::pair<std::string, std::string>> forbidden, no_branch, no_name;
    struct shared_rule {
        std::string header, name, area;
    };
    std::vector<shared_rule> shared;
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
        } else if (a == "--shared-fields" && i + 1 < argc) {
            std::string rule = argv[++i];
            size_t one = rule.find(':'), two = one == std::string::npos ? one : rule.find(':', one + 1);
            if (two == std::string::npos || one == 0 || two == one + 1 || two + 1 == rule.size()) {
                std::fprintf(stderr, "include_direction: --shared-fields %s is not HEADER:STRUCT:AREA\n", rule.c_str());
                return 2;
            }
            shared.push_back({rule.substr(0, one), rule.substr(one + 1, two - one - 1), rule.substr(two + 1)});
        } else if ((a == "--forbid" || a == "--no-branch-on" || a == "--no-name") && i + 1 < argc) {
            std::pair<std::string, std::string> rule;
            if (!area_pair(a.c_str(), argv[++i], rule)) return 2;
            (a == "--forbid" ? forbidden : a == "--no-name" ? no_name : no_branch).push_back(rule);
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
                    if (area == own && branches_on(code_text(line), enumeration))
                        broken.push_back({relative, n, "the area " + own + " branches on a value of " + enumeration});
                for (const auto& [area, name] : no_name)
                    if (area == own && names(code_text(line), name, false))
                        broken.push_back({relative, n, "the area " + own + " names " + name + ", which it must not"});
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
    for (const shared_rule& rule : shared) {
        const std::string header_area = first_component(rule.header), header_path = "src/" + rule.header;
        auto header_rank = rank.find(header_area);
        std::ifstream header_in(root / header_path);
        if (header_rank == rank.end() || !header_in) {
            std::fprintf(stderr, "include_direction: --shared-fields names %s, no header of an area\n",
                         rule.header.c_str());
            return 2;
        }
        std::vector<std::string> header_code;
        for (std::string line; std::getline(header_in, line);) header_code.push_back(code_text(line));
        int first = -1, last = -1;
        std::vector<field> fields = struct_fields(header_code, rule.name, first, last);
        if (first < 0 || last < 0) {
            std::fprintf(stderr, "include_direction: %s declares no struct %s\n", header_path.c_str(),
                         rule.name.c_str());
            return 2;
        }
        // The code of every file that may name the fields (the areas from the
        // header's on, but the one named), and whether it defines members.
        std::vector<std::pair<std::string, bool>> texts;
        for (const fs::path& p : files) {
            std::string relative = fs::relative(p, root, ec).generic_string();
            std::string own = first_component(relative.substr(4));
            auto own_rank = rank.find(own);
            if (own_rank == rank.end() || own_rank->second < header_rank->second || own == rule.area) continue;
            std::ifstream in(p);
            std::string code;
            int n = 0;
            for (std::string line; std::getline(in, line); n++) {
                if (relative == header_path && n >= first && n <= last) continue;
                code += code_text(line);
                code += '\n';
            }
            bool members = own == header_area && code.find(rule.name + "::") != std::string::npos;
            texts.emplace_back(std::move(code), members);
        }
        for (const field& f : fields) {
            bool named = false;
            for (const auto& [code, members] : texts)
                if (names(code, f.name, !members)) {
                    named = true;
                    break;
                }
            if (!named)
                broken.push_back({header_path, f.line,
                                  "the field " + f.name + " of " + rule.name + " is named by the area " + rule.area +
                                      " alone; it is that area's own state, kept by it"});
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
        for (const auto& [area, name] : no_name) out << "no-name " << area << ":" << name << "\n";
        for (const shared_rule& rule : shared)
            out << "shared-fields " << rule.header << ":" << rule.name << ":" << rule.area << "\n";
        if (!out) {
            std::fprintf(stderr, "include_direction: cannot write %s\n", stamp.c_str());
            return 2;
        }
    }
    return 0;
}
