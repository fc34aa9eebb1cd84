// The build-time writer of the REST reference: every row of the route table
// (src/rest/rest_routes.cpp) with its path, and what the handler's source
// says about it: the methods it compares, the access check it calls, the
// body fields its reading step declares (src/rest/rest_body.h) and its
// answers. It reads the sources rather than linking them, so that the fields
// a handler declares inside its function are found where they are written.
// Usage: rest_reference <source dir> <markdown out> <html out>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::string;

string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_if_changed(const string& path, const string& text) {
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
size_t group_end(const string& s, size_t open) {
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
std::map<string, string> definitions_of(const string& text) {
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

struct handler_facts {
    std::set<string> methods;
    std::set<string> levels;
    std::vector<string> fields;   // in the order written, each once
    bool array_body = false;
    bool reads_body = false;
    bool named_members = false;   // members named at run time are checked against their columns
    std::set<string> answers;
};

// The text of the definition and of everything of its own file it reaches.
void reach(const source_file& file, const string& name, std::set<string>& seen, string& text) {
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

const char* level_text(const string& check) {
    if (check == "rest_check_root") return "root administrator";
    if (check == "rest_check_system_admin" || check == "rest_grant_system") return "system administrator";
    if (check == "rest_check_tenant_admin") return "tenant administrator";
    if (check == "rest_check_trunk_admin") return "tenant administrator (trunks)";
    if (check == "rest_check_user") return "the account's user";
    if (check == "rest_check_group_permission") return "a user with the group's permission";
    return nullptr;
}

const char* type_text(const string& t) {
    if (t == "string_array") return "array of strings";
    if (t == "string_or_number") return "string or number";
    if (t == "string_or_boolean") return "string or boolean";
    return nullptr;
}

handler_facts facts_of(const string& text) {
    handler_facts f;
    static const std::regex method(R"re(method\s*[!=]=\s*"([A-Z]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), method); it != std::sregex_iterator(); ++it)
        f.methods.insert((*it)[1]);
    static const std::regex check(R"(\b(rest_check_\w+)\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), check); it != std::sregex_iterator(); ++it)
        if (const char* l = level_text((*it)[1])) f.levels.insert(l);
    static const std::regex field(
        R"re(\{"([\w.-]+)",\s*rest_field_type::(\w+)(?:,\s*field_limit::(\w+))?(?:,\s*rest_field_need::(\w+))?\s*\})re");
    std::set<string> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (!named.insert(m[1]).second) continue;
        const char* t = type_text(m[2]);
        string item = "`" + m[1].str() + "` " + (t ? string(t) : m[2].str());
        if (m[3].matched && m[3] != "free_text") item += ", " + m[3].str();
        if (m[4] == "required") item += ", required";
        f.fields.push_back(item);
    }
    f.reads_body = text.find("rest_body_read(") != string::npos;
    f.array_body = text.find("rest_body_shape::array") != string::npos;
    f.named_members = text.find("rest_members_check(") != string::npos || text.find("field_limit_of_column(") != string::npos;
    if (text.find("json_ok(") != string::npos || text.find("send_json(") != string::npos) f.answers.insert("200 JSON");
    if (text.find("rest_body_refuse(") != string::npos) f.answers.insert("400/413 {\"error\",\"field\"} for a refused body");
    if (text.find("rest_not_found(") != string::npos) f.answers.insert("404 unknown item");
    if (text.find("rest_unsupported(") != string::npos || text.find("rest_unsupported_call(") != string::npos)
        f.answers.insert("unsupported method: answered as unsupported");
    if (text.find("rest_forbidden(") != string::npos || text.find("403") != string::npos) f.answers.insert("403 not allowed");
    return f;
}

struct root_path {
    const char* table;
    const char* title;
    const char* prefix;   // the path up to the word
    int word_segment;     // the segment the word stands in
};

// The roots of the dispatcher (src/rest/rest_dispatch.cpp), with the path
// each table's words follow.
const root_path roots[] = {
    {"system_routes", "System", "/rest/system/", 2},
    {"tenant_routes", "Tenant", "/rest/domain/{tenant}/", 3},
    {"tenant_account_routes", "Account of a tenant", "/rest/domain/{tenant}/account/{account}/", 5},
    {"tenant_not_found_routes", "Unknown tenant", "/rest/domain/{name}/{any}/{any}/", 5},
    {"account_routes", "Account by address", "/rest/account/{address}/", 3},
    {"user_routes", "Extension", "/rest/user/{extension}/", 3},
    {"user_paging_routes", "Paging group", "/rest/user/{paging group}/", 3},
    {"user_door_routes", "Door opener", "/rest/user/{door}/", 3},
    {"attendant_routes", "Auto attendant", "/rest/attendant/{attendant}/", 3},
    {"ivrnode_routes", "IVR node", "/rest/ivrnode/{node}/", 3},
    {"page_routes", "Paging", "/rest/page/{group}/", 3},
    {"conference_routes", "Conference", "/rest/conference/{conference}/", 3},
    {"acd_routes", "Call queue", "/rest/acd/{queue}/", 3},
    {"hunt_routes", "Hunt group", "/rest/hunt/{group}/", 3},
};

struct route_row {
    string word;
    int segments;
    string handler;
    string call;
    string body_limit;
};

string join(const std::set<string>& items, const char* between) {
    string out;
    for (const string& i : items) out += (out.empty() ? "" : between) + i;
    return out;
}

string join(const std::vector<string>& items, const char* between) {
    string out;
    for (const string& i : items) out += (out.empty() ? "" : between) + i;
    return out;
}

string html_escape(const string& s) {
    string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// `code` spans of the markdown cells as HTML.
string cell_html(const string& s) {
    string out;
    bool code = false;
    for (char c : s) {
        if (c == '`') {
            out += code ? "</code>" : "<code>";
            code = !code;
        } else {
            out += html_escape(string(1, c));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <source dir> <markdown out> <html out>\n", argv[0]);
        return 2;
    }
    std::filesystem::path rest_dir = std::filesystem::path(argv[1]) / "src" / "rest";
    string table_text = read_file(rest_dir / "rest_routes.cpp");
    if (table_text.empty()) {
        fprintf(stderr, "%s: no route table in %s\n", argv[0], rest_dir.c_str());
        return 1;
    }
    std::vector<source_file> files;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(rest_dir))
        if (e.path().extension() == ".cpp") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) files.push_back({p.filename().string(), definitions_of(read_file(p))});
    const source_file* table_file = nullptr;
    for (const source_file& f : files)
        if (f.name == "rest_routes.cpp") table_file = &f;

    // The handler a row's call reaches: the first function its body calls
    // that another source of the area defines.
    auto handler_text = [&](const string& call) {
        string text;
        std::set<string> seen;
        reach(*table_file, call, seen, text);
        static const std::regex called(R"(\b(rest_\w+)\()");
        string own = text;
        for (auto it = std::sregex_iterator(own.begin(), own.end(), called); it != std::sregex_iterator(); ++it) {
            string name = (*it)[1];
            for (const source_file& f : files) {
                if (&f == table_file || !f.definitions.count(name)) continue;
                std::set<string> seen_there;
                reach(f, name, seen_there, text);
            }
        }
        return text;
    };

    static const std::regex row(
        R"re(\{"([^"]+)", (\d+), "([^"]+)", (\w+)(?:, field_limit::(\w+))?\})re");
    string md, html;
    md += "# REST reference\n\n"
          "Generated by `tools/rest_reference.cpp` from the route table (`src/rest/rest_routes.cpp`) and the\n"
          "handlers' body-reading step (`src/rest/rest_body.h`); the build writes it to `build/rest.md`, and\n"
          "the test `rest_reference` fails while this file differs. After a change of the routes:\n"
          "`cp build/rest.md docs/rest.md`.\n\n"
          "Paths are below the web ports (`http://127.0.0.1:8080/rest/...`). A request carries a session\n"
          "cookie from `/rest/system/login` or Basic credentials (`curl -u admin:password`). Levels: the\n"
          "access check the handler makes; a system administrator passes every tenant check, a tenant\n"
          "administrator every check of its own accounts. Body fields: the members the body-reading step\n"
          "declares, with their JSON types and length limits (`docs/operator-guide.md` shows them in use);\n"
          "a body that does not pass is answered 400 (`{\"error\":\"wrong_type\",\"field\":...}`) and changes\n"
          "nothing. \"other members: settings\" means every other member is a column of the record, text.\n"
          "A route whose handler is not built yet is answered 404 and listed as such.\n";
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>REST reference</title>\n"
            "<link rel=\"stylesheet\" href=\"/css/pbx.css\">\n</head>\n<body>\n<main class=\"page\">\n"
            "<h1>REST reference</h1>\n<p>Every route of the REST interface, drawn from the route table. "
            "Configuration is done over these routes; <a href=\"/start.htm\">back</a>.</p>\n";
    int built = 0, total = 0;
    for (const root_path& r : roots) {
        string head = string("const rest_route ") + r.table + "[] = {";
        size_t at = table_text.find(head);
        if (at == string::npos) {
            fprintf(stderr, "%s: no table %s in the route table\n", argv[0], r.table);
            return 1;
        }
        size_t end = table_text.find("\n};", at);
        string rows = table_text.substr(at, end - at);
        md += string("\n## ") + r.title + "\n\n| Method | Path | Level | Body | Answer |\n|---|---|---|---|---|\n";
        html += string("<h2>") + r.title + "</h2>\n<table class=\"reference\">\n"
                "<tr><th>Method</th><th>Path</th><th>Level</th><th>Body</th><th>Answer</th></tr>\n";
        for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            route_row rr{m[1], std::stoi(m[2]), m[3], m[4], m[5].matched ? m[5].str() : "uploaded_file"};
            total++;
            string path = string(r.prefix) + rr.word;
            for (int s = r.word_segment + 1; s < rr.segments; s++) path += "/{" + std::to_string(s) + "}";
            string method, level, body, answer;
            if (rr.call == "nullptr") {
                method = "any";
                level = "-";
                body = "-";
                answer = "not built yet: 404";
            } else {
                built++;
                handler_facts f = facts_of(handler_text(rr.call));
                method = f.methods.empty() ? "any" : join(f.methods, ", ");
                level = f.levels.empty() ? "checked by the handler's own rule" : join(f.levels, " or ");
                std::vector<string> parts;
                if (f.reads_body) parts.push_back(string(f.array_body ? "JSON object or array" : "JSON object"));
                for (const string& field : f.fields) parts.push_back(field);
                if (f.named_members) parts.push_back("other members: settings");
                if (rr.body_limit == "json_document") parts.push_back("at most 2 MiB");
                body = parts.empty() ? "-" : join(parts, "; ");
                answer = f.answers.empty() ? "handler's own" : join(f.answers, "; ");
            }
            md += "| " + method + " | `" + path + "` | " + level + " | " + body + " | " + answer + " |\n";
            html += "<tr><td>" + html_escape(method) + "</td><td><code>" + html_escape(path) + "</code></td><td>" +
                    html_escape(level) + "</td><td>" + cell_html(body) + "</td><td>" + html_escape(answer) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    string count = "\n" + std::to_string(total) + " routes, " + std::to_string(built) + " of them built.\n";
    md += count;
    html += "<p>" + count.substr(1, count.size() - 2) + "</p>\n</main>\n</body>\n</html>\n";
    if (!write_if_changed(argv[2], md) || !write_if_changed(argv[3], html)) {
        fprintf(stderr, "%s: could not write %s or %s\n", argv[0], argv[2], argv[3]);
        return 1;
    }
    return 0;
}
