// The build-time writer of the REST reference: every row of the route table
// (src/rest/rest_routes.cpp) with its path; what the handler's source says
// about it: the methods it compares and the body fields its reading step
// declares (src/rest/rest_body.h); and what the daemon answered to the walk
// of every route and method at each caller level (tools/rest_answers.txt,
// which tests/e2e/rest_walk_test.sh compares with the running daemon), from
// which the Level and Answer columns come. It reads the sources rather than
// linking them, so that the fields a handler declares inside its function are
// found where they are written.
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

#include "source_text.h"

namespace {

using std::string;
using source_text::definitions_of;
using source_text::read_file;
using source_text::reach;
using source_text::source_file;
using source_text::write_if_changed;

// What facts_of finds by searching a handler's source text. main turns methods into the Method
// column and the keys of the walk's answers, and the other members into the Body column.
struct handler_facts {
    // A set, so a method compared in several places counts once and the column comes out in
    // alphabetical order. Empty means that no comparison was found, which main shows as "any".
    std::set<string> methods;
    std::vector<string> fields;   // in the order written, each once
    // Matters only together with reads_body: main looks at it just to choose between "JSON object"
    // and "JSON object or array".
    bool array_body = false;
    bool reads_body = false;
    bool named_members = false;   // members named at run time are checked against their columns
};

// Gives the readable form of the compound type names. nullptr tells facts_of to print the
// enumerator's name as the source has it, so a new type needs an entry here only if its name reads
// badly.
const char* type_text(const string& t) {
    if (t == "string_array") return "array of strings";
    if (t == "string_or_number") return "string or number";
    if (t == "string_or_boolean") return "string or boolean";
    return nullptr;
}

// Works on plain text with regular expressions, not on parsed C++, so a handler must spell its
// comparisons and field rows in the forms below to appear in the reference. Empty text gives empty
// facts: main then shows the method "any" and the body "-".
handler_facts facts_of(const string& text) {
    handler_facts f;
    // Both == and != count, since a handler that turns away everything but one method names that
    // method too. The variable must be called method (or end so) and stand on the left of a
    // literal in capitals.
    static const std::regex method(R"re(method\s*[!=]=\s*"([A-Z]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), method); it != std::sregex_iterator(); ++it)
        f.methods.insert((*it)[1]);
    // The limit and the need are both optional, but the limit must come first. {"to",
    // rest_field_type::string_array, rest_field_need::required} matches with group 3 unmatched and
    // group 4 "required", and becomes "`to` array of strings, required".
    static const std::regex field(
        R"re(\{"([\w.-]+)",\s*rest_field_type::(\w+)(?:,\s*field_limit::(\w+))?(?:,\s*rest_field_need::(\w+))?\s*\})re");
    // The text may declare one field several times, as it can join several functions. The first
    // declaration decides the type, limit and need shown; later ones of that name are skipped.
    std::set<string> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (!named.insert(m[1]).second) continue;
        // The argument is a temporary string, but the result points to a literal or is null, so it
        // stays valid after the call.
        const char* t = type_text(m[2]);
        string item = "`" + m[1].str() + "` " + (t ? string(t) : m[2].str());
        // The limit free_text is left out of the item, just like a limit that is not given; any
        // other is printed by its name.
        if (m[3].matched && m[3] != "free_text") item += ", " + m[3].str();
        // An unmatched group compares as an empty string, so a row without a need simply fails
        // this test.
        if (m[4] == "required") item += ", required";
        f.fields.push_back(item);
    }
    // These are plain searches for a call's name with its opening bracket, so a blank between the
    // two would hide the call. They see the whole collected text, helpers included.
    f.reads_body = text.find("rest_body_read(") != string::npos;
    f.array_body = text.find("rest_body_shape::array") != string::npos;
    f.named_members = text.find("rest_members_check(") != string::npos || text.find("field_limit_of_column(") != string::npos;
    return f;
}

// Ties one array of the route table to its heading and its paths. The order of the entries in
// roots is the order of the sections in both outputs.
struct root_path {
    // The C++ name of the array, used to find its opening line in the source text. Renaming the
    // array there without changing it here ends the run with status 1.
    const char* table;
    const char* title;
    // Ends in "/", as main appends the word directly. The placeholders must be spelled as in the
    // walk's answers and the notes, because those are looked up by the exact path.
    const char* prefix;   // the path up to the word
    // Counted from 0 with "rest" as segment 0, so it equals the number of segments in prefix. The
    // numbered placeholders after the word start at the next number.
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

// One row of a route table as the row expression in main cuts it out of the text; nothing is
// looked up or resolved yet.
struct route_row {
    string word;
    // The length of the whole path in segments, "rest" and the word included, not the number of
    // segments after the word.
    int segments;
    string handler;
    // The name of the function the row calls, or the text "nullptr" for a route that is not built.
    string call;
    string body_limit;
};

// The separator is put in only once out holds something, so there is none at either end and no
// items give an empty string. A set comes out sorted, whatever the order of insertion.
string join(const std::set<string>& items, const char* between) {
    string out;
    for (const string& i : items) out += (out.empty() ? "" : between) + i;
    return out;
}

// Keeps the order of the vector, which the body fields rely on to appear as the handler declares
// them.
string join(const std::vector<string>& items, const char* between) {
    string out;
    for (const string& i : items) out += (out.empty() ? "" : between) + i;
    return out;
}

// Goes through the input once, character by character, so the "&" of an entity just written is not
// escaped again.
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
    // Each backtick flips this, so backticks must come in pairs; an odd one would leave the code
    // element open to the end of the cell.
    bool code = false;
    for (char c : s) {
        if (c == '`') {
            out += code ? "</code>" : "<code>";
            code = !code;
        } else {
            // The text is escaped piece by piece while the tags go to out directly; escaping the
            // finished string would destroy the tags.
            out += html_escape(string(1, c));
        }
    }
    return out;
}

// ---- what the daemon answered to the walk of every route ----

// The callers of the walk (tests/e2e/rest_walk.py), in the order of their
// rights: the keys of tools/rest_answers.txt and the names the reference uses.
const char* const caller_keys[] = {"anyone", "user", "tenant", "system", "root"};
// Parallel to caller_keys: one index means the same caller in both arrays and in each vector of
// answers.
const char* const caller_names[] = {"anyone", "the account's user", "tenant administrator", "system administrator",
                                    "root administrator"};
// Must equal the length of both arrays above. It also fixes the form of an answers line, which
// needs the route and exactly this many callers.
constexpr int caller_count = 5;

// The "\r" lets files with CRLF line ends read the same, as getline leaves it on the line. Text of
// blanks alone has no first character to find and gives an empty string.
string trimmed(const string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == string::npos ? string() : s.substr(a, b - a + 1);
}

// Splits at a bar with a blank on each side, so a bare "|" inside an answer stays part of it.
// There is at least one part, and empty parts are kept: "a |  | b" gives "a", "" and "b".
std::vector<string> split_bars(const string& line) {
    std::vector<string> parts;
    size_t at = 0;
    for (;;) {
        size_t bar = line.find(" | ", at);
        parts.push_back(trimmed(line.substr(at, bar == string::npos ? string::npos : bar - at)));
        if (bar == string::npos) return parts;
        // Steps over the three characters of the separator. At a separator that ends the line this
        // equals the line's length, for which substr gives an empty last part.
        at = bar + 3;
    }
}

// "METHOD PATH" -> the answer of each caller; false with a message when a
// line does not read.
bool read_answers(const std::filesystem::path& file, std::map<string, std::vector<string>>& out, string& why) {
    std::istringstream in(read_file(file));
    string line;
    while (std::getline(in, line)) {
        // The "#" counts only in the first column; an indented one makes the line an ordinary one,
        // which must then have all its parts.
        if (trimmed(line).empty() || line[0] == '#') continue;
        std::vector<string> parts = split_bars(line);
        // A full line has six parts: "GET /rest/user/self/x | anyone=403 | user=200 object |
        // tenant=403 | system=403 | root=403". One caller missing or too many stops the whole run,
        // so that no caller's answer is silently lost.
        if (parts.size() != caller_count + 1) {
            why = "a line of " + file.string() + " without " + std::to_string(caller_count) + " callers: " + line;
            return false;
        }
        std::vector<string> answers;
        for (int i = 0; i < caller_count; i++) {
            string key = string(caller_keys[i]) + "=";
            // rfind with position 0 tests for a prefix. Part 0 is the route, hence the + 1. The
            // callers must stand in the order of caller_keys, as from here on an answer is known
            // only by its index.
            if (parts[size_t(i) + 1].rfind(key, 0) != 0) {
                why = "a line of " + file.string() + " without " + key + ": " + line;
                return false;
            }
            answers.push_back(parts[size_t(i) + 1].substr(key.size()));
        }
        // The key is the text before the first separator, one blank between method and path, as
        // main builds it. If a route is listed twice, the later line replaces the earlier.
        out[parts[0]] = answers;
    }
    return true;
}

// PATH -> a note the reference adds to the route's answers; "level PATH" ->
// one it adds to the route's level.
std::map<string, string> read_notes(const std::filesystem::path& file) {
    // Looser than read_answers: a line without a separator is passed over instead of ending the
    // run.
    std::map<string, string> notes;
    std::istringstream in(read_file(file));
    string line;
    while (std::getline(in, line)) {
        if (trimmed(line).empty() || line[0] == '#') continue;
        size_t bar = line.find(" | ");
        if (bar == string::npos) continue;
        // Only the first separator splits the line, so the note may contain others. Several lines
        // for one path are joined with a blank in file order instead of replacing each other.
        string& note = notes[trimmed(line.substr(0, bar))];
        note += (note.empty() ? "" : " ") + trimmed(line.substr(bar + 3));
    }
    return notes;
}

// The refusal of a caller below the route's level: 403, with the reason
// every refusal carries.
bool refused(const string& answer) { return answer == "403" || answer.rfind("403 ", 0) == 0; }

// Who gets an answer other than the refusal: everybody, everybody from a
// level up, or the callers named one by one.
string level_of(const std::vector<string>& answers) {
    // The indexes of the callers that were not refused, in rising order. The answers must hold
    // caller_count entries, which read_answers makes sure of for what it stores.
    std::vector<int> in;
    for (int i = 0; i < caller_count; i++)
        if (!refused(answers[size_t(i)])) in.push_back(i);
    if (int(in.size()) == caller_count) return "anyone";
    if (in.empty()) return "none of the walk's callers";
    // True when the admitted callers run without a gap up to the last one. For {2, 3, 4} the size
    // 3 equals 5 - 2, giving "tenant administrator"; for {1, 3, 4} it is 3 against 5 - 1, so the
    // three are named singly. The test for an empty list must come before, as back() and front()
    // need an element.
    if (in.back() == caller_count - 1 && int(in.size()) == caller_count - in.front()) return caller_names[in.front()];
    string out;
    for (int i : in) out += (out.empty() ? "" : ", ") + string(caller_names[i]);
    return out;
}

// What the admitted callers got: one answer, or each caller's.
string answer_of(const std::vector<string>& answers) {
    std::vector<std::pair<string, string>> groups;   // answer, callers
    for (int i = 0; i < caller_count; i++) {
        const string& a = answers[size_t(i)];
        if (refused(a)) continue;
        // Callers are grouped by the exact text of their answer, and the groups keep the order in
        // which their first caller appears.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == a; });
        if (g == groups.end()) groups.push_back({a, caller_names[i]});
        else g->second += string(", ") + caller_names[i];
    }
    // With every caller refused there is no group, and the first caller's refusal is shown with
    // whatever text follows its 403.
    if (groups.empty()) return answers.empty() ? "403" : answers[0];
    if (groups.size() == 1) return groups[0].first;
    string out;
    // Answers "401", "200 object", "200 object" and two refusals become "anyone: 401; the
    // account's user, tenant administrator: 200 object".
    for (const auto& [a, who] : groups) out += (out.empty() ? "" : "; ") + who + ": " + a;
    return out;
}

}  // namespace

// Reads all sources first, builds both documents in memory and writes them last, so an error found
// on the way leaves the old outputs as they were. Status 2 means wrong arguments, 1 that something
// could not be read, found or written.
int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <source dir> <markdown out> <html out>\n", argv[0]);
        return 2;
    }
    std::filesystem::path rest_dir = std::filesystem::path(argv[1]) / "src" / "rest";
    string table_text = read_file(rest_dir / "rest_routes.cpp");
    // Comes before the folder is listed: directory_iterator throws for a folder that is not there,
    // while this gives a message.
    if (table_text.empty()) {
        fprintf(stderr, "%s: no route table in %s\n", argv[0], rest_dir.c_str());
        return 1;
    }
    std::vector<source_file> files;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(rest_dir))
        if (e.path().extension() == ".cpp") paths.push_back(e.path());
    // The order of a directory listing is unspecified. Sorting keeps the order of the collected
    // text, and with it that of the body fields, the same on every machine.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) files.push_back({p.filename().string(), definitions_of(read_file(p))});
    // Points into files, so it is taken only after the last push_back, and files must not grow
    // afterwards. handler_text uses it without a test for null; the table was already read from
    // this same folder.
    const source_file* table_file = nullptr;
    for (const source_file& f : files)
        if (f.name == "rest_routes.cpp") table_file = &f;
    std::filesystem::path tools_dir = std::filesystem::path(argv[1]) / "tools";
    std::map<string, std::vector<string>> walked;
    string why;
    if (!read_answers(tools_dir / "rest_answers.txt", walked, why)) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    std::map<string, string> notes = read_notes(tools_dir / "rest_notes.txt");

    // The handler a row's call reaches: the row's own function when another
    // source of the area defines it, else the first function that the table's
    // function calls and another source defines.
    auto handler_text = [&](const string& call) {
        string text;
        std::set<string> seen;
        // The row names a function defined elsewhere. Only names starting with rest_ are followed;
        // for others the text stays empty, and the route is listed without methods or fields.
        if (!table_file->definitions.count(call)) {
            static const std::regex named(R"(rest_\w+)");
            if (!std::regex_match(call, named)) return text;
            for (const source_file& f : files) {
                if (&f == table_file || !f.definitions.count(call)) continue;
                std::set<string> seen_there;
                reach(f, call, seen_there, text);
            }
            return text;
        }
        reach(*table_file, call, seen, text);
        static const std::regex called(R"(\b(rest_\w+)\()");
        // A copy, because the loop's iterators point into the string they search while reach adds
        // to text. Searching text itself would leave them dangling once it grows.
        string own = text;
        // Each rest_ call in the table's own function is followed into every other source that
        // defines the name. A name called twice may bring its text twice, which does no harm as
        // facts_of lists each method and field once.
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

    // Matches the table's spelling literally, with one blank after each comma. A row written over
    // several lines or with other spacing is not seen and not counted either.
    static const std::regex row(
        R"re(\{"([^"]+)", (\d+), "([^"]+)", (\w+)(?:, field_limit::(\w+))?\})re");
    string md, html;
    md += "# REST reference\n"
          "\n"
          "Generated by `tools/rest_reference.cpp` from the route table (`src/rest/rest_routes.cpp`), the\n"
          "handlers' body-reading step (`src/rest/rest_body.h`) and what the daemon answered to a walk of\n"
          "every route (`tools/rest_answers.txt`, with the notes of `tools/rest_notes.txt`); the build writes\n"
          "it to `build/rest.md`, and the test `rest_reference` fails while this file differs. The test\n"
          "`rest_walk` starts a daemon for the first time, makes the office below and walks every route and\n"
          "method at each caller level: it fails while the daemon answers otherwise than recorded. After a\n"
          "change of a handler's answers: `QUILM_REST_WALK_WRITE=1 ctest --test-dir build/e2e -R rest_walk`,\n"
          "rebuild, `cp build/rest.md docs/rest.md`.\n"
          "\n"
          "Paths are below the web ports (`http://localhost:8080/rest/...`). `{tenant}` is a tenant's name\n"
          "(as `office.test`), or `self` for the caller's own (the session's tenant, or that of a tenant\n"
          "administrator's Basic credentials; for the name and password of the administrators of several\n"
          "tenants the one the request's `Host` names, else the answer is 404\n"
          "`{\"error\":\"several_tenants\",\"field\":\"tenant\"}`: name the tenant in the path);\n"
          "`{extension}`, `{queue}`, `{group}` and the other account\n"
          "placeholders are an account's address, its name and its tenant's name (as `201@office.test`,\n"
          "`400@office.test`), or `self` (the session's account); `{account}` is an account's name in the\n"
          "tenant of the path; `{3}`, `{4}`, ... are further segments (the walk puts `1`).\n"
          "\n"
          "Who may call: a request carries either the session cookie of a sign-in, or Basic credentials\n"
          "(`curl -u boss:password`). Basic credentials are those of an administrator whose `api` is \"true\":\n"
          "a tenant administrator (its name without the tenant), a system administrator\n"
          "(`/rest/system/administrators`), and the system administrator of the first start (`pw_user`,\n"
          "`pw_pass`) once the setting `pw_api` is \"true\" (which only a session can set). A user's (an\n"
          "extension's) Basic credentials are not taken: such a request is answered 403, and, being right\n"
          "ones, they do not count as a failed sign-in. A user signs in with the login resource: POST\n"
          "`{\"method\":\"get-password\",\"username\":\"201@office.test\"}` to `/rest/system/login` answers\n"
          "`{\"id\",\"challenge\",...}`; POST `{\"method\":\"login-password\",\"id\":…,\"username\":\"201@office.test\",\n"
          "\"hash\":…}` with the hash the lower-case hex SHA-256 of `201@office.test:` + web password + `:` +\n"
          "challenge answers `{\"success\":true}` with the cookie (for the first start's system administrator\n"
          "the MD5 hex of the password stands in the hash's text for the password: algorithm \"2x\"). Where a\n"
          "web password is shown as it is (a phone's provisioning request with Basic credentials, an LDAP\n"
          "bind, a CSTA session, the app's sign-in, the old web form) it is taken only when it is strong:\n"
          "exactly 16 characters of letters, digits and `!$+#*_-`, with more than 8 different ones (or the\n"
          "user registered a second factor); the login resource's challenge takes any web password.\n"
          "Failed sign-ins count against the client's address (`docs/operator-guide.md`, \"Limits\"); during a\n"
          "block the right password is refused exactly like a wrong one; a request with a session is never\n"
          "refused for it.\n"
          "\n"
          "Level: the callers of the walk that got an answer other than 403 (a refusal, like every other one,\n"
          "with its reason `{\"error\":\"permission_denied\",\"field\":\"\"}`): anyone\n"
          "(no credentials), the account's user (the session of extension 201, on its own routes), a tenant\n"
          "administrator (Basic credentials of the tenant's administrator), a system administrator (Basic\n"
          "credentials of an `admins` row), the root administrator (the first start's system administrator).\n"
          "One name stands for that caller and all above it. Answer: the status and the shape of the body\n"
          "(`object`, `array`, `string`, `number`, `true`/`false`, `text`, `empty`) the admitted callers got:\n"
          "for GET to the path as written, without a query; for every other method to a body that is no JSON\n"
          "(`{`), which a handler that reads a body refuses with 400 `{\"error\",\"field\"}`, changing nothing;\n"
          "\"no answer\" when nothing came within 5 seconds (a script answers later). The walk's office: the\n"
          "tenant `office.test` with its administrator, extensions 201 and 202 (without group permissions),\n"
          "hunt group 300, queue 400, conference 500, auto attendant 600, IVR node 700, paging group 800, door\n"
          "900, service flag 910, park orbit 920, calling card 930; no calls, records or messages yet.\n"
          "\n"
          "Body fields: the members the body-reading step declares, with their JSON types and length limits\n"
          "(`docs/operator-guide.md` shows them in use); a body that does not pass is answered 400\n"
          "(`{\"error\":\"wrong_type\",\"field\":...}`) and changes nothing. \"other members: settings\" means every\n"
          "other member is a column of the record, text.\n"
          "\n"
          "Refusals: an answer with a status of 400 or above says why in `{\"error\":CODE,\"field\":NAME}` (the\n"
          "field empty when the request as a whole is meant): `permission_denied` (403, a caller below the\n"
          "route's level), `not_found` (404, no such route or object), `unsupported` (404, a method or variant\n"
          "the route does not serve, logged \"REST: Unsupported call for WORD: METHOD PATH\" at level 4), the\n"
          "body's codes above, and `too_large` (413, a body past the route's limit, answered at its head). A\n"
          "door's 403 (`{\"reason\":...}`) and a recording import's 406 (a text) give their reason as they\n"
          "always did.\n";
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>REST reference</title>\n"
            "<link rel=\"stylesheet\" href=\"/css/pbx.css\">\n</head>\n<body>\n<main class=\"page\">\n"
            "<h1>REST reference</h1>\n<p>Every route of the REST interface, drawn from the route table. "
            "Configuration is done over these routes; <a href=\"/start.htm\">back</a>.</p>\n";
    // total counts each row that matched, built only those whose call is not nullptr; both go into
    // the closing line.
    int built = 0, total = 0;
    for (const root_path& r : roots) {
        string head = string("const rest_route ") + r.table + "[] = {";
        size_t at = table_text.find(head);
        if (at == string::npos) {
            fprintf(stderr, "%s: no table %s in the route table\n", argv[0], r.table);
            return 1;
        }
        // The table ends at the first "};" at the start of a line. Cutting there keeps the rows of
        // the following tables out of this section.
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
            // For user_routes, where the word is segment 3, a row "calls" with 5 segments runs s
            // from 4 to 4 and gives "/rest/user/{extension}/calls/{4}". With 4 segments the loop
            // does not run.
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
                // The walk sends a route that compares no method a GET and a POST.
                std::vector<string> methods(f.methods.begin(), f.methods.end());
                if (methods.empty()) methods = {"GET", "POST"};
                // Methods with the same level and the same answer share one entry, so the cell
                // reads "GET, PUT: ..." instead of repeating it. It holds at least one group,
                // since methods is never empty here.
                std::vector<std::pair<string, std::pair<string, string>>> groups;   // methods, (level, answer)
                for (const string& m : methods) {
                    // A route missing from the walk's answers does not stop the run; it shows as
                    // "not walked" in both columns. Inside this loop m is the method and hides the
                    // row's match of the same name.
                    auto w = walked.find(m + " " + path);
                    std::pair<string, string> seen =
                        w == walked.end() ? std::pair<string, string>("not walked", "not walked")
                                          : std::pair<string, string>(level_of(w->second), answer_of(w->second));
                    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.second == seen; });
                    if (g == groups.end()) groups.push_back({m, seen});
                    else g->first += ", " + m;
                }
                // Decides the form of the Level column: one level for the whole route, or a list
                // by method.
                bool one_level = std::all_of(groups.begin(), groups.end(),
                                             [&](const auto& g) { return g.second.first == groups[0].second.first; });
                for (const auto& [ms, seen] : groups) {
                    // With one level, only the first pass enters and sets it bare. With several,
                    // each pass adds its own, as in "GET: anyone; POST: tenant administrator". The
                    // answers below carry their methods in both cases.
                    if (!one_level || level.empty()) {
                        if (one_level) level = seen.first;
                        else level += (level.empty() ? "" : "; ") + ms + ": " + seen.first;
                    }
                    answer += (answer.empty() ? "" : "; ") + ms + ": " + seen.second;
                }
                // Notes are found by path alone, so one covers all methods of the route and is
                // added once, after the last answer.
                auto note = notes.find(path);
                if (note != notes.end()) answer += ". " + note->second;
                // A caller the walk has no session of (an agent of a queue)
                // is named by a note of the level's own.
                auto more = notes.find("level " + path);
                if (more != notes.end()) level += "; " + more->second;
                std::vector<string> parts;
                // The array form is mentioned only if a reading step was found; a route with no
                // parts at all shows "-".
                if (f.reads_body) parts.push_back(string(f.array_body ? "JSON object or array" : "JSON object"));
                for (const string& field : f.fields) parts.push_back(field);
                if (f.named_members) parts.push_back("other members: settings");
                if (rr.body_limit == "json_document") parts.push_back("at most 2 MiB");
                body = parts.empty() ? "-" : join(parts, "; ");
            }
            // The cells enter the markdown as they are, so a note or an answer must not contain a
            // "|", which would begin another column.
            md += "| " + method + " | `" + path + "` | " + level + " | " + body + " | " + answer + " |\n";
            // Only the body cell goes through cell_html, because its field names carry backticks;
            // the other cells are escaped as plain text.
            html += "<tr><td>" + html_escape(method) + "</td><td><code>" + html_escape(path) + "</code></td><td>" +
                    html_escape(level) + "</td><td>" + cell_html(body) + "</td><td>" + html_escape(answer) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    string count = "\n" + std::to_string(total) + " routes, " + std::to_string(built) + " of them built.\n";
    md += count;
    // count begins and ends with a line break for the markdown; starting at 1 and taking two
    // characters less drops both for the HTML paragraph.
    html += "<p>" + count.substr(1, count.size() - 2) + "</p>\n</main>\n</body>\n</html>\n";
    // If the markdown cannot be written, the HTML is not tried, and the message names both files
    // without telling which one failed.
    if (!write_if_changed(argv[2], md) || !write_if_changed(argv[3], html)) {
        fprintf(stderr, "%s: could not write %s or %s\n", argv[0], argv[2], argv[3]);
        return 1;
    }
    return 0;
}
