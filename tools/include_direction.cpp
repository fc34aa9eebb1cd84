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
//                     [--private HEADER]... [--forbid AREA:PATTERN]... [--forbid-reached AREA:PATTERN]...
//                     [--no-branch-on AREA:ENUM]...
//                     [--shared-fields HEADER:STRUCT:AREA]... [--no-name AREA:NAME]...
//                     [--no-cast AREA:HEADER]... [--cast-allowed AREA:TYPE]...
//                     [--no-sender AREA:SENDING_AREA]... [--sender SENDING_AREA:NAME]...
//
// STAMP is written when the tree passes ("-": none), with the rules it passed. An allowed pair (the
// including file relative to SOURCE_DIR, the included header as written)
// passes; one that no longer occurs is reported too, so that the list of
// exceptions only ever shrinks. A private header ("net/tcp_listener.h") is
// included by files of its own area only. A forbidden pattern is a header
// name with "*" for any text ("*tunnel*"): no file of the area includes a
// header it matches; with --forbid-reached, no file of the area includes a
// header that reaches such a header through its own includes (the chain is
// named). No code line of an area named by --no-branch-on compares
// a value with one of the enumeration's values or takes one as a case
// ("== connection_kind::sip", "case connection_kind::web:"), also as a number
// ("int(k) == int(connection_kind::sip)", "static_cast<int>(...)", "(int)...")
// or in parentheses; comments are not code. No code line of an area named by
// --no-name names that identifier as a whole word ("media:make_response":
// the media engine builds no SIP message). An area named by --no-sender
// (AREA:SENDING_AREA) names none of the sending area's senders: every
// function its headers declare under a sender's name (a piece between its
// underscores is "send" or "resend") and every name a --sender rule lists.
// An area named by --no-cast (AREA:HEADER, "media:sip/call_port.h") takes
// the constness off nothing it reads: no const_cast but to a type a
// --cast-allowed rule names, no reinterpret_cast or C cast to a pointer or
// reference of a struct or class the header defines, no C cast to a
// reference, no alias of such a type.
//
// A struct of one area that another area works on (--shared-fields
// HEADER:STRUCT:AREA, "sip/call_ports.h:call_port:media") holds only what the
// two share: every field it declares must be named by some file outside AREA
// (comments and quoted text do not count, nor the struct's own body), in an
// area that may include the header. A file of the header's own area that
// defines members of the struct names a field by its bare name; any other
// file as a member (".name", "->name"). A field is any declaration of the
// struct's own that is no member function: a C array ("int counts[4]") and
// a pointer to a function or member ("void (*hook)(int)") too. A field only AREA names is AREA's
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
        if (call != std::string::npos && call < init) {
            // A declarator in parentheses ("void (*hook)(int)", "int (&row)[4]",
            // "void (port::*step)()") is a field; any other parenthesis before
            // the initializer opens a member function's parameters.
            size_t after = s.find_first_not_of(" \t\n", call + 1);
            size_t star = after;
            while (star != std::string::npos && star < s.size() && (word_char(s[star]) || s[star] == ':')) star++;
            bool member_pointer = star != after && star + 1 < s.size() && s[star] == '*' && s[star - 1] == ':';
            if (after == std::string::npos || (s[after] != '*' && s[after] != '&' && !member_pointer)) return;
            size_t begin = s.find_first_not_of(" \t\n*&", member_pointer ? star + 1 : after);
            size_t end = begin;
            while (end < s.size() && word_char(s[end])) end++;
            if (begin != std::string::npos && begin < end)
                out.push_back({s.substr(begin, end - begin), statement_line + 1});
            return;
        }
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
            // A C array's bounds follow its name ("int counts[4]").
            piece = piece.substr(0, piece.find('['));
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

// The identifiers of the code.
std::vector<std::string> identifiers(const std::string& code) {
    std::vector<std::string> out;
    for (size_t i = 0; i < code.size();) {
        if (!word_char(code[i]) || std::isdigit(static_cast<unsigned char>(code[i]))) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < code.size() && word_char(code[end])) end++;
        out.push_back(code.substr(i, end - i));
        i = end;
    }
    return out;
}

// The text between the angle brackets that follow `at` ("const_cast<" ...
// ">"), nested brackets included; empty when they do not close on the line.
std::string template_argument(const std::string& code, size_t at) {
    int depth = 0;
    for (size_t i = at; i < code.size(); i++) {
        if (code[i] == '<') depth++;
        if (code[i] == '>' && --depth == 0) return code.substr(at + 1, i - at - 1);
    }
    return "";
}

// The names of the structs and classes a header's code defines.
std::set<std::string> defined_types(const std::vector<std::string>& code) {
    std::set<std::string> out;
    for (const std::string& line : code)
        for (const char* kind : {"struct ", "class "}) {
            size_t at = line.find(kind);
            if (at == std::string::npos || (at > 0 && word_char(line[at - 1]))) continue;
            size_t begin = at + std::strlen(kind), end = begin;
            while (end < line.size() && word_char(line[end])) end++;
            if (end > begin && line.find('{', end) != std::string::npos) out.insert(line.substr(begin, end - begin));
        }
    return out;
}

// Whether a name is one of a sender's: a piece between its underscores is
// "send" or "resend" ("registration_send_notify", "send_bye").
bool sender_name(const std::string& name) {
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('_', at);
        if (end == std::string::npos) end = name.size();
        std::string piece = name.substr(at, end - at);
        if (piece == "send" || piece == "resend") return true;
        at = end + 1;
    }
    return false;
}

// The casts of the code that may take a constness off: a const_cast whose
// type names none of the allowed, a reinterpret_cast or a C cast to a
// pointer or reference of one of the types, a C cast to any reference, and
// an alias of one of the types (which would hide a cast from this check).
// The text of the first found; empty when none.
std::string constness_cast(const std::string& code, const std::set<std::string>& types,
                           const std::set<std::string>& allowed) {
    auto names_one = [](const std::string& text, const std::set<std::string>& set) {
        for (const std::string& w : identifiers(text))
            if (set.count(w)) return true;
        return false;
    };
    for (const char* cast : {"const_cast", "reinterpret_cast"}) {
        for (size_t at = code.find(cast); at != std::string::npos; at = code.find(cast, at + 1)) {
            size_t end = at + std::strlen(cast);
            if ((at > 0 && word_char(code[at - 1])) || end >= code.size()) continue;
            size_t open = code.find_first_not_of(" \t", end);
            if (open == std::string::npos || code[open] != '<') continue;
            std::string type = template_argument(code, open);
            bool keeps = std::strcmp(cast, "const_cast") == 0 ? names_one(type, allowed) : !names_one(type, types);
            if (!keeps) return std::string(cast) + "<" + type + ">";
        }
    }
    // "(call_port&)leg", "(const call_port*)&leg", "(str&)leg.call_id".
    for (size_t open = code.find('('); open != std::string::npos; open = code.find('(', open + 1)) {
        size_t close = code.find(')', open);
        if (close == std::string::npos) break;
        std::string inside = code.substr(open + 1, close - open - 1);
        while (!inside.empty() && blank(inside.back())) inside.pop_back();
        if (inside.empty() || (inside.back() != '&' && inside.back() != '*')) continue;
        if (identifiers(inside).empty() || inside.find_first_of("(),=<.") != std::string::npos) continue;
        // Only a type and its qualifiers: a declaration's unnamed parameter
        // ("void f(const call_port&) const;") is followed by no operand.
        size_t next = code.find_first_not_of(" \t", close + 1);
        if (next == std::string::npos) continue;
        bool operand = word_char(code[next]) || code[next] == '(' || code[next] == '&' || code[next] == '*';
        if (operand && word_char(code[next])) {
            size_t e = next;
            while (e < code.size() && word_char(code[e])) e++;
            std::string after = code.substr(next, e - next);
            if (after == "const" || after == "override" || after == "noexcept" || after == "final") operand = false;
        }
        if (!operand) continue;
        if (inside.back() == '&' || names_one(inside, types)) return "(" + inside + ")";
    }
    std::vector<std::string> words = identifiers(code);
    if (!words.empty() && (words[0] == "using" || words[0] == "typedef") && code.find('(') == std::string::npos &&
        (words[0] == "typedef" || code.find('=') != std::string::npos) && names_one(code.substr(code.find(words[0]) + words[0].size()), types))
        return words[0] + " of a call port type";
    return "";
}

bool source_file(const fs::path& p) {
    std::string e = p.extension().string();
    return e == ".h" || e == ".cpp" || e == ".hpp" || e == ".cc" || e == ".inc";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: include_direction SOURCE_DIR STAMP --areas \"a b ...\" [--allow FILE:HEADER]... "
                             "[--private HEADER]... [--forbid AREA:PATTERN]... [--forbid-reached AREA:PATTERN]... "
                             "[--no-branch-on AREA:ENUM]... "
                             "[--shared-fields HEADER:STRUCT:AREA]... [--no-name AREA:NAME]... "
                             "[--no-cast AREA:HEADER]... [--cast-allowed AREA:TYPE]... "
                             "[--no-sender AREA:SENDING_AREA]... [--sender SENDING_AREA:NAME]...\n");
        return 2;
    }
    fs::path root = argv[1];
    std::string stamp = argv[2];
    std::map<std::string, int> rank;
    std::vector<std::string> order;
    std::set<std::pair<std::string, std::string>> allowed;
    std::set<std::string> private_headers;
    std::vector<std::pair<std::string, std::string>> forbidden, forbidden_reached, no_branch, no_name, no_cast,
        cast_allowed, no_sender, senders;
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
        } else if ((a == "--forbid" || a == "--forbid-reached" || a == "--no-branch-on" || a == "--no-name" || a == "--no-cast" ||
                    a == "--cast-allowed" || a == "--no-sender" || a == "--sender") &&
                   i + 1 < argc) {
            std::pair<std::string, std::string> rule;
            if (!area_pair(a.c_str(), argv[++i], rule)) return 2;
            (a == "--forbid"           ? forbidden
             : a == "--forbid-reached" ? forbidden_reached
             : a == "--no-name"      ? no_name
             : a == "--no-cast"      ? no_cast
             : a == "--cast-allowed" ? cast_allowed
             : a == "--no-sender"    ? no_sender
             : a == "--sender"       ? senders
                                     : no_branch)
                .push_back(rule);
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
    // Every file's lines, and each header's direct includes by the name it is
    // included under ("sip/call_port.h").
    std::map<std::string, std::vector<std::string>> lines_of;
    std::map<std::string, std::vector<std::string>> includes_of;
    for (const fs::path& p : files) {
        std::string relative = fs::relative(p, root, ec).generic_string();
        std::ifstream in(p);
        if (!in) {
            std::fprintf(stderr, "include_direction: cannot read %s\n", relative.c_str());
            return 2;
        }
        std::vector<std::string>& lines = lines_of[relative];
        std::vector<std::string>& included = includes_of[relative.substr(4)];
        for (std::string line; std::getline(in, line);) {
            std::string header = quoted_include(line);
            if (!header.empty()) included.push_back(header);
            lines.push_back(std::move(line));
        }
    }
    // The headers a header reaches through its includes, with the chain to
    // each ("sip/a.h > sip/b.h"); a header not in the tree reaches nothing.
    std::map<std::string, std::map<std::string, std::string>> reached;
    auto reaches = [&](const std::string& start) -> const std::map<std::string, std::string>& {
        auto known = reached.find(start);
        if (known != reached.end()) return known->second;
        std::map<std::string, std::string>& out = reached[start];
        std::vector<std::pair<std::string, std::string>> todo{{start, start}};
        while (!todo.empty()) {
            auto [header, chain] = todo.back();
            todo.pop_back();
            auto it = includes_of.find(header);
            if (it == includes_of.end()) continue;
            for (const std::string& next : it->second)
                if (next != start && !out.count(next)) {
                    out[next] = chain + " > " + next;
                    todo.push_back({next, out[next]});
                }
        }
        return out;
    };
    // The senders of each area named by --no-sender: the functions its
    // headers declare (or call inline) under a sender's name, and those its
    // --sender rules name.
    std::map<std::string, std::set<std::string>> senders_of;
    for (const auto& [area, sending] : no_sender) {
        std::set<std::string>& names_sent = senders_of[sending];
        for (const auto& [relative, lines] : lines_of) {
            if (first_component(relative.substr(4)) != sending || fs::path(relative).extension() != ".h") continue;
            for (const std::string& line : lines) {
                std::string code = code_text(line);
                for (size_t at = 0; at < code.size();) {
                    if (!word_char(code[at])) {
                        at++;
                        continue;
                    }
                    size_t end = at;
                    while (end < code.size() && word_char(code[end])) end++;
                    size_t next = code.find_first_not_of(" \t", end);
                    std::string name = code.substr(at, end - at);
                    if (next != std::string::npos && code[next] == '(' && sender_name(name)) names_sent.insert(name);
                    at = end;
                }
            }
        }
        for (const auto& [named_area, name] : senders)
            if (named_area == sending) names_sent.insert(name);
    }
    // The types of each header a --no-cast rule names.
    std::map<std::string, std::set<std::string>> cast_types;
    for (const auto& [area, header] : no_cast) {
        auto it = lines_of.find("src/" + header);
        if (it == lines_of.end()) {
            std::fprintf(stderr, "include_direction: --no-cast names %s, no header of the tree\n", header.c_str());
            return 2;
        }
        std::vector<std::string> code;
        for (const std::string& line : it->second) code.push_back(code_text(line));
        std::set<std::string> types = defined_types(code);
        cast_types[area].insert(types.begin(), types.end());
    }
    std::map<std::string, std::set<std::string>> casts_allowed;
    for (const auto& [area, type] : cast_allowed) casts_allowed[area].insert(type);
    for (const auto& [relative, lines] : lines_of) {
        std::string own = first_component(relative.substr(4));   // after "src/"
        auto own_rank = rank.find(own);
        if (own_rank == rank.end()) continue;
        int n = 0;
        for (const std::string& line : lines) {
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
                // Reached through another header, it is included all the same.
                for (const auto& [area, pattern] : forbidden_reached) {
                    if (area != own || fnmatch(pattern.c_str(), header.c_str(), 0) == 0) continue;
                    for (const auto& [through, chain] : reaches(header))
                        if (fnmatch(pattern.c_str(), through.c_str(), 0) == 0)
                            broken.push_back({relative, n, "the area " + own + " includes " + header +
                                                               ", which reaches " + through + " (" + chain +
                                                               "), which it must not (" + pattern + ")"});
                }
            } else {
                for (const auto& [area, enumeration] : no_branch)
                    if (area == own && branches_on(code_text(line), enumeration))
                        broken.push_back({relative, n, "the area " + own + " branches on a value of " + enumeration});
                for (const auto& [area, name] : no_name)
                    if (area == own && names(code_text(line), name, false))
                        broken.push_back({relative, n, "the area " + own + " names " + name + ", which it must not"});
                for (const auto& [area, sending] : no_sender) {
                    if (area != own) continue;
                    for (const std::string& w : identifiers(code_text(line)))
                        if (senders_of[sending].count(w))
                            broken.push_back({relative, n, "the area " + own + " calls " + w + ", a sender of " +
                                                               sending + ", which it must not"});
                }
                if (auto types = cast_types.find(own); types != cast_types.end()) {
                    std::string cast = constness_cast(code_text(line), types->second, casts_allowed[own]);
                    if (!cast.empty())
                        broken.push_back({relative, n, "the area " + own + " casts (" + cast +
                                                           "), which may take the constness off what it reads"});
                }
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
        for (const auto& [area, pattern] : forbidden_reached)
            out << "forbid-reached " << area << ":" << pattern << "\n";
        for (const auto& [area, enumeration] : no_branch) out << "no-branch-on " << area << ":" << enumeration << "\n";
        for (const auto& [area, name] : no_name) out << "no-name " << area << ":" << name << "\n";
        for (const auto& [area, header] : no_cast) out << "no-cast " << area << ":" << header << "\n";
        for (const auto& [area, type] : cast_allowed) out << "cast-allowed " << area << ":" << type << "\n";
        for (const auto& [area, sending] : no_sender) out << "no-sender " << area << ":" << sending << "\n";
        for (const auto& [area, name] : senders) out << "sender " << area << ":" << name << "\n";

        for (const shared_rule& rule : shared)
            out << "shared-fields " << rule.header << ":" << rule.name << ":" << rule.area << "\n";
        if (!out) {
            std::fprintf(stderr, "include_direction: cannot write %s\n", stamp.c_str());
            return 2;
        }
    }
    return 0;
}
