#include "clients/email_texts.h"
#include "core/escape.h"
#include "core/str.h"
#include "util/template_variables.h"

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
