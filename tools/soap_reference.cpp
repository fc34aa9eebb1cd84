// The build-time writer of the SOAP reference: every operation of the SOAP
// dispatcher's request table (src/integrations/soap/soap_dispatch.cpp), with
// the text tools/soap_notes.txt gives it: what it does, its request elements,
// its answer, its failure and examples. The build fails when the two
// disagree: an operation without notes, notes for no operation, a documented
// request element that the handler's source never names, an element the
// handler reads that is not documented, or an answer element the handler
// does not write. tests/e2e/soap_reference_test.sh sends the examples to a
// daemon and compares the answers.
// Usage: soap_reference <source dir> <markdown out>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_text.h"

namespace {

using source_text::definitions_of;
using source_text::read_file;
using source_text::reach;
using source_text::source_file;
using source_text::write_if_changed;
using std::string;

// The cast keeps bytes above 127, as in UTF-8 text, from reaching std::tolower as negative values,
// for which its result is undefined.
string lower(string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips blanks, tabs and carriage returns at both ends, so notes with CRLF line ends read like
// others: "  ab \r" gives a = 2, b = 3 and a length of 2. Text of nothing else gives an empty
// string.
string trimmed(const string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == string::npos ? string() : s.substr(a, b - a + 1);
}

struct element_note {
    string name;   // as documented, PARENT/NAME for a nested one, "*" for the settings
    string text;
};

// One request with its answer. An empty status means that no "answers" line has followed yet;
// read_notes and main both test for that.
struct example_note {
    string request;
    string status;
    string answer;
    string names;        // the name later examples give this answer's <Index>, or empty
    string names_text;   // what that id is of
};

// An id the system chose, as an example's answer shows it and later
// examples hold it by name: the reader puts in the one their system answered.
struct id_name {
    string name, text, operation;
    int example = 0;     // the operation's example that answers it, from 1
    string shown;        // its <Index> there, on a daemon started for the first time
};

// One "== NAME" block. An empty does, response, answer or failure stands for a missing line;
// read_notes lets it pass and main reports it.
struct operation_note {
    string name;
    // response is looked for letter by letter in the handler's source, so it has to be spelled as
    // the handler writes it; the other three are free text for the page.
    string does, response, answer, failure;
    std::vector<element_note> elements;
    std::vector<string> ignored;   // elements the handler reads (a shared reader) and does not use
    std::vector<example_note> examples;
    // The line of the block's "== " heading, counted from 1, for main's messages.
    int line = 0;
};

// Joins text that the notes spread over several lines with the same key: "a" and then "b" give "a
// b", with no blank before the first.
void append(string& to, const string& text) { to += (to.empty() ? "" : " ") + text; }

// The blocks of the notes file in their order; false with a message when a
// line does not read.
bool read_notes(const std::filesystem::path& file, std::vector<operation_note>& out, string& why) {
    std::istringstream in(read_file(file));
    string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Skipped lines count too, so that the number in a message is the one an editor shows.
        number++;
        // The test for an empty line comes first, so line[0] exists when it is read. A "#" starts
        // a comment in the first column only; an indented line gets an empty key below and is
        // refused as unknown.
        if (trimmed(line).empty() || line[0] == '#') continue;
        auto where = [&] { return file.string() + ":" + std::to_string(number) + ": "; };
        // rfind with position 0 matches at the start of the line only. Whether the name is in the
        // table or is given twice is left to main, which has the table.
        if (line.rfind("== ", 0) == 0) {
            out.push_back(operation_note{});
            out.back().name = trimmed(line.substr(3));
            out.back().line = number;
            continue;
        }
        if (out.empty()) {
            why = where() + "a line before the first operation";
            return false;
        }
        // Taken anew for each line, because the next push_back to out may move the blocks and end
        // the life of such a reference.
        operation_note& o = out.back();
        // The key ends at the first blank and the rest is trimmed: "does  Counts them" gives
        // "does" and "Counts them".
        size_t blank = line.find(' ');
        string key = line.substr(0, blank);
        string rest = blank == string::npos ? string() : trimmed(line.substr(blank + 1));
        // Repeated does, answer and failure lines add to one text, while a second response line
        // replaces the first.
        if (key == "does") append(o.does, rest);
        else if (key == "answer") append(o.answer, rest);
        else if (key == "failure") append(o.failure, rest);
        else if (key == "response") o.response = rest;
        else if (key == "ignored") {
            std::istringstream names(rest);
            for (string name; names >> name;) o.ignored.push_back(name);
        }
        else if (key == "element") {
            // Only the first " | " divides, so later bars stay in the text. As rest is already
            // trimmed, "Name | " with nothing behind it has become "Name |" and is refused, so an
            // element cannot come without its meaning.
            size_t bar = rest.find(" | ");
            if (bar == string::npos) {
                why = where() + "an element without \" | \"";
                return false;
            }
            o.elements.push_back({trimmed(rest.substr(0, bar)), trimmed(rest.substr(bar + 3))});
        } else if (key == "example") {
            o.examples.push_back({rest, "", "", "", ""});
        } else if (key == "answers") {
            // "200 <Ok>true</Ok>" gives the status "200" and the rest as the answer. rest is
            // trimmed, so a blank in it has text on both sides: neither part can end up empty, and
            // a status that is set also tells that a second "answers" line is one too many.
            size_t space = rest.find(' ');
            if (o.examples.empty() || !o.examples.back().status.empty() || space == string::npos) {
                why = where() + "an answer without its example, or without a status";
                return false;
            }
            o.examples.back().status = rest.substr(0, space);
            o.examples.back().answer = trimmed(rest.substr(space + 1));
        } else if (key == "names") {
            size_t bar = rest.find(" | ");
            // The order within an example is fixed: example, answers, then at most one names line,
            // which belongs to the answer just above it.
            if (o.examples.empty() || o.examples.back().status.empty() || !o.examples.back().names.empty() ||
                bar == string::npos) {
                why = where() + "a name without its example's answer, or without \" | \"";
                return false;
            }
            o.examples.back().names = trimmed(rest.substr(0, bar));
            o.examples.back().names_text = trimmed(rest.substr(bar + 3));
        } else {
            why = where() + "an unknown line \"" + key + "\"";
            return false;
        }
    }
    return true;
}

struct table_row {
    string name;
    string handler;   // the function that serves it
    bool call_control = false;
};

// The rows of the dispatcher's request table.
bool read_table(const string& text, std::vector<table_row>& rows, string& why) {
    // The declaration is searched for as literal text, so a change to its spelling or spacing in
    // the dispatcher has to be made here as well.
    size_t at = text.find("const request_row request_table[] = {");
    if (at == string::npos) {
        why = "no request_table in the dispatcher";
        return false;
    }
    // The table ends at the first "};" that starts a line, so the rows themselves must not have
    // one in the first column.
    size_t end = text.find("\n};", at);
    string body = text.substr(at, end - at);
    // A row is a quoted name and two cells without commas or braces, each after a comma and a
    // blank. A row of another shape does not match and yields no table_row, so a new column or a
    // cell with a comma needs a change here.
    static const std::regex row(R"re(\{"(\w+)", ([^,{}]+), ([^,{}]+)\})re");
    static const std::regex wrapped(R"(\w+<(\w+)>)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        string management = trimmed(m[2]), call = trimmed(m[3]);
        table_row r{m[1], "", false};
        std::smatch w;
        // The first cell decides. {"Op", wrap<serve_op>, nullptr} gives the handler serve_op,
        // taken out of its wrapper; {"Op", nullptr, serve_op} gives the same handler with
        // call_control set. A first cell that is not wholly of the form name<name> is taken as it
        // stands.
        if (management != "nullptr") r.handler = std::regex_match(management, w, wrapped) ? w[1].str() : management;
        else {
            r.handler = call;
            r.call_control = true;
        }
        rows.push_back(r);
    }
    // Finding the table but no row is a failure too: the declaration is there, but its rows no
    // longer have the shape looked for.
    if (rows.empty()) why = "the request_table has no rows";
    return !rows.empty();
}

// The element names a handler's text reads, in the forms the handlers use.
std::set<string> names_read(const string& text) {
    // Each form captures the element name as its only group. An undocumented element is noticed
    // only if the handler reads it in one of these forms, so a new way of reading elements needs a
    // form here. Lower-casing the names lets main compare them without regard to case.
    static const std::regex forms[] = {
        std::regex(R"re(\b(?:c|e|n|name)(?:\.name)? == "(\w+)")re"),
        std::regex(R"re(\.name\.equals_nocase\("(\w+)"\))re"),
        std::regex(R"re(\b(?:csta_param_text|device_text)\([^;]*?, "(\w+)"\))re"),
        std::regex(R"re(_of_type\(content, "(\w+)")re"),
    };
    std::set<string> out;
    for (const std::regex& form : forms)
        for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it)
            out.insert(lower((*it)[1]));
    return out;
}

// Every string literal of the text, lower-cased.
std::set<string> literals_of(const string& text) {
    // A literal with a backslash in it does not match as a whole. This set is wider than that of
    // names_read on purpose of use: main asks it whether a documented element occurs at all, in
    // whatever way the handler uses the literal.
    static const std::regex literal(R"re("([^"\\]*)")re");
    std::set<string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
        out.insert(lower((*it)[1]));
    return out;
}

// The names of ids an example's request holds, in their order.
std::vector<string> names_held(const string& request) {
    // A name has one underscore, the one before ID. GROUP_ID is found, but nothing in MY_GROUP_ID,
    // since \b sees no boundary between an underscore and a letter. main's pattern for the names
    // that answers give has the same form; the two must change together.
    static const std::regex name(R"(\b[A-Z][A-Z0-9]*_ID\b)");
    // A vector searched for each match keeps the order of first appearance, which a set would
    // lose; a name held twice is listed once.
    std::vector<string> out;
    for (auto it = std::sregex_iterator(request.begin(), request.end(), name); it != std::sregex_iterator(); ++it)
        if (std::find(out.begin(), out.end(), it->str()) == out.end()) out.push_back(it->str());
    return out;
}

string ordinal(int n) {
    static const char* words[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
    return n >= 1 && n <= 6 ? words[n - 1] : std::to_string(n) + "th";
}

// The link's target is the "## " heading that main writes for the operation. Lower case is enough
// to form it, because names in the request table consist of word characters only.
string anchor(const string& operation) { return "[" + operation + "](#" + lower(operation) + ")"; }

// "Parent/Name" gives "Name"; a name without a slash comes back unchanged. Handlers compare the
// bare element name, so the parent serves the reader of the page only.
string last_part(const string& name) {
    size_t slash = name.rfind('/');
    return slash == string::npos ? name : name.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call exits with 2; unreadable input, a disagreement or a failed write exits with 1.
    if (argc != 3) {
        fprintf(stderr, "usage: %s <source dir> <markdown out>\n", argv[0]);
        return 2;
    }
    std::filesystem::path root(argv[1]);
    std::filesystem::path soap_dir = root / "src" / "integrations" / "soap";
    string why;
    std::vector<table_row> rows;
    // The table and the notes must both read before anything can be compared, so an error in
    // either ends the run at once. Later disagreements are collected and told together.
    if (!read_table(read_file(soap_dir / "soap_dispatch.cpp"), rows, why)) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    std::vector<operation_note> notes;
    if (!read_notes(root / "tools" / "soap_notes.txt", notes, why)) {
        fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    // The handlers' sources: the management requests' files and the call
    // control requests of the CTI unit.
    std::vector<source_file> files;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(soap_dir))
        if (e.path().extension() == ".cpp") paths.push_back(e.path());
    paths.push_back(root / "src" / "integrations" / "csta" / "csta_soap.cpp");
    // The order of a directory listing is unspecified; sorting gives the handlers' text the same
    // order on every run.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) files.push_back({p.filename().string(), definitions_of(read_file(p))});

    // Filled by all the checks down to the one exit below them, so that one build shows every
    // disagreement found.
    std::vector<string> problems;
    std::map<string, const table_row*> by_name;
    // The pointers lead into rows, which must not grow or move from here on.
    for (const table_row& r : rows) by_name[r.name] = &r;
    std::set<string> noted;
    for (const operation_note& o : notes) {
        string at = "tools/soap_notes.txt:" + std::to_string(o.line) + ": " + o.name + ": ";
        // A second block of the same name is reported and still checked like the first.
        if (!noted.insert(o.name).second) problems.push_back(at + "noted twice");
        auto r = by_name.find(o.name);
        if (r == by_name.end()) {
            problems.push_back(at + "no operation of the dispatcher's table");
            continue;
        }
        string text;
        for (const source_file& f : files) {
            // seen starts empty for each file, while text goes on growing over all of them. Text
            // still empty after the last file means that none gave anything for the handler.
            std::set<string> seen;
            reach(f, r->second->handler, seen, text);
        }
        if (text.empty()) {
            problems.push_back(at + "the handler " + r->second->handler + " is defined nowhere");
            continue;
        }
        std::set<string> literals = literals_of(text);
        std::set<string> documented;
        // From the notes to the source: each documented name must occur as a literal.
        // "Parent/Name" is looked up as "name", without its parent.
        for (const element_note& e : o.elements) {
            string name = lower(last_part(e.name));
            // The "*" entry has no literal to look for. It does not excuse other names either: an
            // element that names_read finds still needs a line of its own.
            if (name == "*") continue;
            documented.insert(name);
            if (!literals.count(name)) problems.push_back(at + "the element " + e.name + " is read nowhere in the handler");
        }
        // Ignored elements count as documented for the next check, but are not themselves looked
        // for in the source.
        for (const string& e : o.ignored) documented.insert(lower(last_part(e)));
        // From the source to the notes, the other direction: what the handler reads must be
        // documented or listed as ignored.
        for (const string& name : names_read(text))
            if (!documented.count(name)) problems.push_back(at + "the handler reads the element " + name + ", which is not documented");
        // The empty response is tested by itself, because find reports an empty string at position
        // 0 and would let it pass.
        if (o.response.empty() || text.find(o.response) == string::npos)
            problems.push_back(at + "the handler writes no answer element \"" + o.response + "\"");
        // Element lines are not required, as an operation may take none.
        if (o.does.empty() || o.answer.empty() || o.failure.empty() || o.examples.empty())
            problems.push_back(at + "a \"does\", \"answer\", \"failure\" or \"example\" line is missing");
        for (const example_note& x : o.examples)
            if (x.status.empty()) problems.push_back(at + "an example without its answer");
    }
    // Together with the lookup in by_name above, this makes the names in the notes and in the
    // table the same set.
    for (const table_row& r : rows)
        if (!noted.count(r.name)) problems.push_back("tools/soap_notes.txt: no block for the operation " + r.name);
    // The names of ids: each given by one answer that shows an id, and held
    // only by later examples; none given and never held.
    std::vector<id_name> ids;
    std::set<string> held;
    for (const operation_note& o : notes) {
        string at = "tools/soap_notes.txt:" + std::to_string(o.line) + ": " + o.name + ": ";
        for (size_t i = 0; i < o.examples.size(); i++) {
            const example_note& x = o.examples[i];
            // The request is checked before this example's own name is added, so an example cannot
            // hold the id that its own answer brings. An unknown name is reported and still counts
            // as held.
            for (const string& n : names_held(x.request)) {
                bool known = std::any_of(ids.begin(), ids.end(), [&](const id_name& d) { return d.name == n; });
                if (!known) problems.push_back(at + "an example holds " + n + ", which no earlier answer names");
                held.insert(n);
            }
            if (x.names.empty()) continue;
            static const std::regex form(R"([A-Z][A-Z0-9]*_ID)");
            // The number must not start with 0, so the <Index>0</Index> of a refusal is no id.
            // From <Index>17</Index> the group takes "17", and the first such element in the
            // answer counts.
            static const std::regex index(R"(<Index>([1-9][0-9]*)</Index>)");
            std::smatch m;
            // The tests run in order and only the first that fails is reported. A name that fails
            // is not added to ids, so later examples that hold it are reported as well.
            if (!std::regex_match(x.names, form))
                problems.push_back(at + "the name " + x.names + " is not capitals ending in _ID");
            else if (!std::regex_search(x.answer, m, index))
                problems.push_back(at + "the answer named " + x.names + " shows no id");
            else if (std::any_of(ids.begin(), ids.end(), [&](const id_name& d) { return d.name == x.names; }))
                problems.push_back(at + "the name " + x.names + " is given twice");
            else
                ids.push_back({x.names, x.names_text, o.name, int(i + 1), m[1].str()});
        }
    }
    for (const id_name& d : ids)
        if (!held.count(d.name)) problems.push_back("tools/soap_notes.txt: " + d.name + " is held by no example");
    // Nothing is written while a problem stands. The code below relies on this exit: from here on
    // each noted operation is in by_name, and each name a request holds is in ids.
    if (!problems.empty()) {
        for (const string& p : problems) fprintf(stderr, "%s: %s\n", argv[0], p.c_str());
        return 1;
    }

    string md;
    // This introduction is fixed text, kept here and not in the notes, and the checks above do not
    // cover it: when the server's general behaviour changes, it has to be edited by hand.
    md += "# SOAP reference\n"
          "\n"
          "Generated by `tools/soap_reference.cpp` from the request table of the SOAP dispatcher\n"
          "(`src/integrations/soap/soap_dispatch.cpp`) and the text of `tools/soap_notes.txt`; the build\n"
          "writes it to `build/soap.md` and fails while an operation of the table has no text or a\n"
          "documented request element is not the handler's; the test `soap_reference` fails while this\n"
          "file differs from the build's and while the daemon answers an example otherwise than shown.\n"
          "After a change: `cp build/soap.md docs/soap.md`.\n"
          "\n"
          "## Requests\n"
          "\n"
          "A request is `POST /` on a web port (`http://localhost:8080/`) with the content type\n"
          "`text/xml` or `application/xml` and a SOAP 1.1 envelope whose Body holds the operation's\n"
          "element (its local name in any letter case; several in one Body run in order, and the last\n"
          "one's answer is sent):\n"
          "\n"
          "```sh\n"
          "curl -s -H 'Content-Type: text/xml' http://localhost:8080/ --data-binary \\\n"
          "  '<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>'\\\n"
          "'<CountRegistrations><Domain>office.test</Domain></CountRegistrations></s:Body></s:Envelope>'\n"
          "```\n"
          "\n"
          "Who may ask: a client whose address an entry of the setting `soap_trusted_ip` matches\n"
          "(addresses and networks, blank-separated; the default \"localhost\" is this machine's loopback\n"
          "addresses), or whose Basic credentials (`curl -u name:password`) equal an entry of the form\n"
          "`name:password` there. Any other client's request is no SOAP request to the server: the web\n"
          "server answers it as a request for the page `/` (without a sign-in: `302` to\n"
          "`/welcome.htm`), never with a SOAP fault (the log says \"SOAP: Request from untrusted IP\n"
          "address ADDRESS\" from level 7).\n"
          "A trusted request without a session cookie acts as the system administrator, in the tenant\n"
          "its Host header names (`-H 'Host: annex.test'`: the call control operations below act on\n"
          "that tenant's extensions); with the cookie of a sign-in it acts with that session's rights:\n"
          "the management operations need a system administrator's session, the call control\n"
          "operations act for the session's tenant and, for a user's session, for the user's own\n"
          "extension only.\n"
          "\n"
          "The answers: a management operation answers 200 with its response element in the envelope\n"
          "`<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:quilm:soap\">\n"
          "<env:Body>…</env:Body></env:Envelope>`, and tells a refusal inside it (an index of 0, `<Ok>false</Ok>`\n"
          "or a missing element, as each says), never by a fault. A call control operation answers a\n"
          "document `<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope\n"
          "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\"\n"
          "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>…`: 200\n"
          "with its CSTA response, or 500 with a SOAP fault whose detail names the CSTA error\n"
          "(`<csta:CSTAErrorCode><csta:operation>invalidDeviceID</csta:operation></csta:CSTAErrorCode>`).\n"
          "That envelope's namespace lacks the trailing slash of SOAP 1.1's\n"
          "(`http://schemas.xmlsoap.org/soap/envelope/`, which the management answers carry): a strict\n"
          "SOAP 1.1 client refuses it as no SOAP 1.1 envelope (SOAP 1.1 calls another namespace a version\n"
          "mismatch), so a client of the call control operations reads the answer as XML, or compares\n"
          "the namespace without the slash.\n"
          "A Body without an operation of the list below (or one the session may not use) is answered\n"
          "200 with an empty body; a document whose root is no Envelope, 500 \"Not Implemented\". Each\n"
          "request is logged \"Receive SOAP request via HTTP interface: OPERATION\" (category SOAP, level\n"
          "5), with the request itself from level 7 on (passwords, PINs and encrypted settings as\n"
          "\"********\").\n"
          "\n"
          "The examples of each operation were answered, in this page's order, by a daemon started for\n"
          "the first time, sent from this machine without a session and with `Host: annex.test`;\n"
          "\"…\" stands for text that differs from run to run. They make a tenant of their own,\n"
          "`annex.test` (extensions 221 and 222, hunt group 330, conference room 530, paging group 830,\n"
          "trunk `uplink`, an address book entry, a booking), act on it alone and delete it at the end,\n"
          "and with it all they made there. Sent in order to a system that has other tenants, as the\n"
          "office of `docs/operator-guide.md`, they change nothing of those and answer as shown but for\n"
          "the ids of what they make (`<Index>`), which are others there. An example that needs such an\n"
          "id holds a name in its place: replace it with the `<Index>` that your system answered to the\n"
          "earlier example the name stands for.\n"
          "\n"
          "| Name | The id of | The `<Index>` answered to | On a first start |\n"
          "|---|---|---|---|\n";
    for (const id_name& d : ids)
        md += "| `" + d.name + "` | " + d.text + " | " + anchor(d.operation) + "'s " + ordinal(d.example) +
              " example | " + d.shown + " |\n";
    md += "\n"
          "## Operations\n"
          "\n";
    // The operations appear in the order of the notes, not of the table. The examples depend on
    // it, since later ones use what earlier ones made.
    for (const operation_note& o : notes) md += "- [" + o.name + "](#" + lower(o.name) + ")\n";
    for (const operation_note& o : notes) {
        // operator[] would add a null pointer for an unknown name; the checks above have ruled
        // that out.
        const table_row& r = *by_name[o.name];
        md += "\n## " + o.name + "\n\n" + o.does + " " +
              (r.call_control ? "Call control (CTI)." : "Management: a system administrator's.") + "\n\n";
        md += "| Request element | Meaning |\n|---|---|\n";
        for (const element_note& e : o.elements) {
            // "*" is shown as plain words and not as code, since it is no element name to send.
            string shown = e.name == "*" ? string("any other") : "`" + e.name + "`";
            md += "| " + shown + " | " + e.text + " |\n";
        }
        if (!o.ignored.empty()) {
            string list;
            // The separator carries the opening backquote of the next name: "A" and then "B" give
            // `A`, `B`.
            for (const string& e : o.ignored) list += (list.empty() ? "`" : ", `") + e + "`";
            md += "\nRead but not used: " + list + ".\n";
        }
        md += "\nAnswer: `" + o.response + "`: " + o.answer + "\n\nFailure: " + o.failure + "\n";
        for (const example_note& x : o.examples) {
            std::vector<string> names = names_held(x.request);
            if (!names.empty()) {
                string with;
                for (const string& n : names) {
                    // The search cannot end without a match: a held name that is not in ids was a
                    // problem, and main has returned by then. That is why the result is used
                    // without a test.
                    const id_name& d = *std::find_if(ids.begin(), ids.end(), [&](const id_name& i) { return i.name == n; });
                    with += string(with.empty() ? "" : ", and ") + "`" + n + "` with " + d.text +
                            " (the `<Index>` answered to " + anchor(d.operation) + "'s " + ordinal(d.example) +
                            " example)";
                }
                md += "\nReplace " + with + ":\n";
            }
            // The words after xml tell a request block from an answer block, and the answer's also
            // carry the status, as in "xml answer 200".
            md += "\n```xml request\n" + x.request + "\n```\n";
            md += "```xml answer " + x.status + "\n" + x.answer + "\n```\n";
        }
    }
    // Names noted twice have been refused, so the number of blocks is the number of different
    // operations.
    md += "\n" + std::to_string(notes.size()) + " operations.\n";
    // The page is complete in memory before this single write, so a run that found problems has
    // not touched the output file.
    if (!write_if_changed(argv[2], md)) {
        fprintf(stderr, "%s: could not write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
