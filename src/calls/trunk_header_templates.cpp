/*
 * Fills a trunk's header template with the call's variables and returns the result as a name and
 * address. expand_header_template walks the template once, copying plain text and handing each
 * "{...}" to expansion, which inserts a value or opens and closes a condition. Two pieces of state
 * steer the output: depth, which suppresses text while it is not zero, and in_quotes, which
 * decides whether inserted values are escaped. trunk_header_from_template picks the template, logs
 * it and parses the expanded text.
 */
#include "calls/trunk_header_templates.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/name_addr.h"
#include "storage/table.h"

namespace {

const str tag_trim(" \t\r\n");

// Such bytes are left out of inserted values, since a line break would end the header in the
// middle.
bool line_breaking(int c) { return c == '\r' || c == '\n' || c == 0; }

void append_value(str& out, const str& value, bool in_quotes) {
    for (int i = 0; i < value.length(); i++) {
        int c = value.at(i);
        if (line_breaking(c)) continue;
        // Inside a quoted display name, the value Al "Bo" goes in as Al \"Bo\"; unescaped, its
        // first quote would end the name early.
        if (in_quotes && (c == '"' || c == '\\')) out.append_char('\\');
        out.append_char(char(c));
    }
}

struct expansion {
    const header_variables& variables;
    str out;
    // Counts the open conditions that do not hold; text and values are written only at 0.
    int depth = 0;
    bool in_quotes = false;

    void conditional(const str& keyword, const str& tag) {
        // The expected value is a single word, so a variable whose value contains a blank cannot
        // equal it. With no word given, the test is for an empty value.
        str name = tag.field(1, ' '), expected = tag.field(2, ' ');
        auto it = variables.find(name);
        str value;
        if (it == variables.end()) {
            LOG_AT(log_trunk, 6, 0,
                   format_text("Trunk header replacement variable not found in %s", {format_arg_str(tag)}));
        } else {
            value = it->second;
        }
        // An unknown variable counts as empty. The closing tag tests its condition anew, so it
        // must repeat the name and value of the opening one: with kind = b, "{if kind a}x{fi kind
        // a}" raises depth to 1, drops the x and returns to 0.
        bool equal = value == expected;
        if (keyword == "if" && !equal) depth++;
        else if (keyword == "fi" && !equal) depth--;
        else if (keyword == "ifn" && equal) depth++;
        else if (keyword == "fin" && equal) depth--;
    }

    // inner: the bytes between the braces as written.
    void tag(const str& inner) {
        str trimmed = inner.trim(tag_trim);
        str first = trimmed.field(0, ' ');
        // Conditions are handled before the depth test, because nested ones inside suppressed text
        // must still be counted for depth to come back to 0.
        if (first == "if" || first == "fi" || first == "ifn" || first == "fin") {
            conditional(first, trimmed);
            return;
        }
        if (depth != 0) return;
        auto it = variables.find(first);
        if (it == variables.end()) {
            // An unknown name goes out with its braces and original blanks, so braces that are not
            // a tag survive.
            out.append_char('{');
            out += inner;
            out.append_char('}');
            return;
        }
        append_value(out, it->second, in_quotes);
    }
};

}  // namespace

str expand_header_template(const header_variables& variables, const str& t) {
    expansion e{variables, str()};
    int n = t.length();
    int i = 0;
    while (i < n) {
        int c = t.at(i);
        if (c == '"') {
            // Toggled in suppressed text too, so a quoted part that is dropped as a whole leaves
            // the state as it was.
            e.in_quotes = !e.in_quotes;
            if (e.depth == 0) e.out.append_char('"');
            i++;
            continue;
        }
        if (c != '{') {
            if (e.depth == 0) e.out.append_char(char(c));
            i++;
            continue;
        }
        // The tag runs from the last "{" before the next "}"; the bytes from
        // an earlier "{" go out as they stand.
        int open = i, j = i + 1;
        bool closed = false;
        while (j < n) {
            int d = t.at(j);
            if (d == '{') {
                if (e.depth == 0) e.out += t.substr(open, j - open);
                open = j;
            } else if (d == '}') {
                // The tag sees the quote state at its own position; quotes between the braces do
                // not change it.
                e.tag(t.substr(open + 1, j - open - 1));
                i = j + 1;
                closed = true;
                break;
            }
            j++;
        }
        // Unterminated: the last "{" is dropped and what follows it is text.
        if (!closed) i = open + 1;
    }
    return e.out;
}

str trunk_header_from_template(int trunk, const header_variables& variables, const str& default_template,
                               column template_column) {
    str t = trunks::rows.get(trunk, template_column);
    if (t.empty()) t = default_template;
    // With neither a trunk template nor a default there is no header, and the caller gets an empty
    // text.
    if (t.empty()) return str();
    int tenant = trunks::rows.get(trunk, trunks::domain).to_int();
    bool global = log_enabled(log_trunk, 9);
    bool own = tenant > 0 && log_enabled_for_domain(log_trunk, 9, tenant);
    // The text is formatted only if at least one of the two logs takes it; when both are on, it is
    // written to both.
    if (global || own) {
        str text = format_text("Generating %s header using %s",
                               {format_arg_str(str(template_column.text, template_column.length)), format_arg_str(t)});
        if (global) log_message(log_trunk, 9, tenant, text);
        if (own) log_message_for_domain(log_trunk, 9, tenant, text, empty_str);
    }
    name_addr value = name_addr::from_text(expand_header_template(variables, t));
    // A template may leave out the scheme; it is filled in as "sip" before the value is written
    // out again from its parsed form.
    if (value.uri.get_scheme().empty()) value.uri.set_scheme(str("sip"));
    return value.to_text();
}
