// What the build-time reference writers (tools/rest_reference.cpp,
// tools/soap_reference.cpp) share: reading a source file's top-level
// definitions by name, following what a definition reaches in its own file,
// and writing an output only when it changed.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace source_text {

using std::string;

inline string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool write_if_changed(const string& path, const string& text) {
    if (std::filesystem::exists(path) && read_file(path) == text) return true;
    string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        if (!out) return false;
    }
    std::error_code e;
    std::filesystem::rename(temporary, path, e);
    return !e;
}

// The offset just after the brace group that opens at open; npos when it
// does not close. Quoted texts and comments are skipped.
inline size_t group_end(const string& s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); i++) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            for (i++; i < s.size() && s[i] != c; i++)
                if (s[i] == '\\') i++;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') i++;
        } else if (c == '{') {
            depth++;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return string::npos;
}

// The functions and field arrays a source file defines at its top level (in
// or out of an unnamed namespace): name -> text, the body included.
inline std::map<string, string> definitions_of(const string& text) {
    std::map<string, string> out;
    static const std::regex head(R"(\n(?:static |inline |const |constexpr )*[A-Za-z_][\w:<>,&* ]*[ &*](\w+)(\(|\[\] = \{))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        size_t at = size_t(m.position(0)) + 1;
        size_t open;
        if (m[2] == "(") {
            // A definition: the parameter list is followed by its body, not ";".
            size_t close = text.find(')', size_t(m.position(2)));
            size_t semi = text.find(';', size_t(m.position(2)));
            open = text.find('{', size_t(m.position(2)));
            if (close == string::npos || open == string::npos || (semi != string::npos && semi < open)) continue;
        } else {
            open = size_t(m.position(2)) + m.length(2) - 1;
        }
        size_t end = group_end(text, open);
        if (end == string::npos) continue;
        out[m[1]] += text.substr(at, end - at) + "\n";
    }
    return out;
}

struct source_file {
    string name;
    std::map<string, string> definitions;
};

// The text of the definition and of everything of its own file it reaches.
inline void reach(const source_file& file, const string& name, std::set<string>& seen, string& text) {
    if (!seen.insert(name).second) return;
    auto d = file.definitions.find(name);
    if (d == file.definitions.end()) return;
    text += d->second;
    static const std::regex word(R"([A-Za-z_]\w*)");
    for (auto it = std::sregex_iterator(d->second.begin(), d->second.end(), word); it != std::sregex_iterator(); ++it) {
        string w = it->str();
        if (file.definitions.count(w)) reach(file, w, seen, text);
    }
}

}  // namespace source_text
