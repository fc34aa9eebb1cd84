#include "clients/email_texts.h"
#include "core/escape.h"
#include "core/str.h"
#include "util/template_variables.h"

bool parse_email_address(const str& text, str& display_name, str& address) {
    str t = text.trim(str(" \t\r\n"));
    display_name.clear();
    address.clear();
    int open = t.find('<');
    str candidate = t;
    if (open >= 0) {
        int close = t.find(str(">"), open);
        if (close < 0) return false;
        candidate = t.substr(open + 1, close - open - 1).trim(str(" \t"));
        display_name = t.left(open).trim(str(" \t")).trim('"');
    }
    int at = candidate.find('@');
    if (at <= 0 || at != candidate.rfind('@') || at + 1 >= candidate.length()) return false;
    for (int i = 0; i < candidate.length(); i++) {
        int c = candidate.at(i);
        if (c <= ' ' || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' || c == 0x7f) return false;
    }
    address = candidate;
    return true;
}

str format_email_address(const str& display_name, const str& address) {
    if (display_name.empty()) return address;
    return display_name + " <" + address + ">";
}

str normalize_email_address(const str& text) {
    str name, address;
    if (!parse_email_address(text, name, address)) return str();
    return format_email_address(name, address);
}

str email_render_template(const str& template_text, int, const std::map<str, str>& variables) {
    std::map<str, str> escaped;
    for (const auto& [name, value] : variables) escaped[name] = xml_escape(value);
    return expand_template_variables(template_text, escaped);
}

str html_extract_title(const str& html) {
    int open = html.find(str("<title>"));
    if (open < 0) return str();
    int from = open + 7;
    int close = html.find(str("</title>"), from);
    if (close < 0) return str();
    return html.substr(from, close - from);
}
