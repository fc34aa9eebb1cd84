#include "integrations/contacts/vcard.h"

namespace {

std::vector<str> split(const str& text, const str& separator) {
    std::vector<str> out;
    int at = 0;
    for (;;) {
        int next = text.find(separator, at);
        if (next < 0) {
            out.push_back(text.substr(at));
            return out;
        }
        out.push_back(text.substr(at, next - at));
        at = next + separator.length();
    }
}

// A part "name=value" (the "=" after the first byte) as a parameter.
void add_param(std::vector<std::pair<str, str>>& params, const str& part) {
    int eq = part.find(str("="), 1);
    if (eq < 1) return;
    params.push_back({part.substr(0, eq).to_upper(), part.substr(eq + 1)});
}

}  // namespace

vcard::vcard() : version("4.0") {}

vcard::vcard(const str& text) : version("4.0") { parse(text); }

void vcard::clear() {
    properties.clear();
    version = str("4.0");
}

void vcard::parse(const str& text) {
    clear();
    std::vector<str> lines;
    for (const str& line : split(text, str("\r\n"))) {
        if (!line.empty() && (line.at(0) == ' ' || line.at(0) == '\t') && !lines.empty()) lines.back() += line.substr(1);
        else lines.push_back(line);
    }
    bool begun = false, ended = false;
    for (const str& line : lines) {
        int colon = line.find(':');
        if (colon <= 0) continue;
        std::vector<str> parts = split(line.substr(0, colon), str(";"));
        str name = parts[0].to_upper();
        str value = line.substr(colon + 1);
        if (name == "BEGIN") {
            if (value.to_upper() == "VCARD") begun = true;
            continue;
        }
        if (name == "END") {
            if (value.to_upper() == "VCARD") ended = true;
            continue;
        }
        if (!begun || ended) continue;
        vcard_property p;
        p.name = name;
        p.value = value;
        for (size_t i = 1; i < parts.size(); i++) add_param(p.params, parts[i]);
        properties.push_back(p);
    }
}

str vcard::property_line(const vcard_property& property) {
    str line = property.name;
    for (const auto& param : property.params) line += ";" + param.first + "=" + param.second;
    line += ":" + property.value;
    if (line.length() <= 75) return line;
    str out;
    int at = 0, n = line.length();
    bool first = true;
    while (at < n) {
        int room = first ? 75 : 74;
        int end = at + room < n ? at + room : n;
        // The piece ends before a continuation byte (10xxxxxx) never.
        while (end < n && end > at && (line.at(end) & 0xC0) == 0x80) end--;
        if (!first) out += "\r\n ";
        out += line.substr(at, end - at);
        at = end;
        first = false;
    }
    return out;
}

str vcard::to_text() const {
    str out = "BEGIN:VCARD\r\nVERSION:" + version;
    for (const vcard_property& p : properties) {
        if (p.name == "BEGIN" || p.name == "END" || p.name == "VERSION") continue;
        out += "\r\n" + property_line(p);
    }
    return out + "\r\nEND:VCARD";
}

bool vcard::has(const str& name) const {
    str wanted = name.to_upper();
    for (const vcard_property& p : properties)
        if (p.name == wanted) return true;
    return false;
}

str vcard::get(const str& name) const {
    str wanted = name.to_upper();
    for (const vcard_property& p : properties)
        if (p.name == wanted) return p.value;
    return str();
}

void vcard::set(const str& name, const str& value) {
    str wanted = name.to_upper();
    for (vcard_property& p : properties)
        if (p.name == wanted) p.value = value;
}

void vcard::add(const str& name, const str& value) { properties.push_back({name.to_upper(), {}, value}); }

void vcard::add(const str& name, const str& value, const std::vector<std::pair<str, str>>& params) {
    properties.push_back({name.to_upper(), params, value});
}

void vcard::add(const str& name, const str& value, const str& param_text) {
    vcard_property p{name.to_upper(), {}, value};
    for (const str& part : split(param_text, str(";"))) add_param(p.params, part);
    properties.push_back(p);
}

bool vcard::has_param(const str& name, const str& param) const {
    str wanted = name.to_upper(), wanted_param = param.to_upper();
    for (const vcard_property& p : properties) {
        if (p.name != wanted) continue;
        for (const auto& pr : p.params)
            if (pr.first == wanted_param) return true;
    }
    return false;
}

str vcard::get_param(const str& name, const str& param) const {
    str wanted = name.to_upper(), wanted_param = param.to_upper();
    for (const vcard_property& p : properties) {
        if (p.name != wanted) continue;
        for (const auto& pr : p.params)
            if (pr.first == wanted_param) return pr.second;
    }
    return str();
}
