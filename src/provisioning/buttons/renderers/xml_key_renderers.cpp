// Families that take their keys as XML fragments: Auerswald key elements
// grouped into the sections the key numbers name, and Unify Item elements.
#include "core/format.h"
#include "core/log.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "provisioning/buttons/renderers/xml_fragments.h"
#include <map>

namespace {

enum class auerswald_kind { none, line, blf, speed, dnd, raw };

auerswald_kind kind_of(const str& t) {
    if (t == "private") return auerswald_kind::line;
    if (is_account_type(t) || t == "cell" || t == "intercom" || t == "vm" || t == "login" || t == "outbound" ||
        t == "group")
        return auerswald_kind::blf;
    if (t == "speed") return auerswald_kind::speed;
    if (t == "dnd") return auerswald_kind::dnd;
    if (t == "auerswald") return auerswald_kind::raw;
    return auerswald_kind::none;
}

// A fixed line of a key element at its depth (two blanks each).
struct indented {
    int depth;
    const char* text;
};

void put(str& out, int depth, const str& text) {
    out += str(' ', depth * 2);
    out += text;
    out += '\n';
}

void put_lines(str& out, const indented* lines, int n) {
    for (int i = 0; i < n; i++) put(out, lines[i].depth, str(lines[i].text));
}

str line_id_text(int id) { return format_text("<id>%d</id>", {format_arg_int(id)}); }

str key_head(const char* icon, const str& number, const str& label) {
    return format_text("<key info=\"\" icon=\"@drawable/%s\" keyNumber=\"%m\" label=\"%m\">",
                       {format_arg_cstr(icon), format_arg_str(number), format_arg_str(label)});
}

str line_element(const str& number, const str& label, int id) {
    str out;
    put(out, 0, key_head("line", number, label));
    put(out, 1, str("<templateName>@string/line_title</templateName>"));
    put(out, 1, str("<keyConfiguration>"));
    put(out, 2, str("<line>"));
    put(out, 3, line_id_text(id));
    put(out, 2, str("</line>"));
    put(out, 1, str("</keyConfiguration>"));
    put(out, 0, str("</key>"));
    return out;
}

str invite_element(const str& number, const str& label, const str& target, int id, bool subscribe) {
    str uri = format_text("<uri>%m</uri>", {format_arg_str(target)});
    str out;
    put(out, 0, key_head("invite", number, label));
    put(out, 1, str("<templateName>@string/speed_dial_title</templateName>"));
    put(out, 1, str("<keyConfiguration>"));
    put(out, 2, str("<function>"));
    put(out, 3, str("<invocations>"));
    put(out, 4, str("<invocation>"));
    put(out, 5, str("<invite>"));
    put(out, 6, uri);
    put(out, 6, str("<line>"));
    put(out, 7, line_id_text(id));
    put(out, 6, str("</line>"));
    put(out, 5, str("</invite>"));
    put(out, 4, str("</invocation>"));
    put(out, 3, str("</invocations>"));
    if (subscribe) {
        put(out, 3, str("<reactions>"));
        put(out, 4, str("<reaction>"));
        put(out, 5, str("<presence>"));
        put(out, 6, str("<subscribe type=\"dialog\">"));
        put(out, 7, uri);
        put(out, 7, str("<line>"));
        put(out, 8, line_id_text(id));
        put(out, 7, str("</line>"));
        put(out, 6, str("</subscribe>"));
        put(out, 5, str("</presence>"));
        put(out, 4, str("</reaction>"));
        put(out, 3, str("</reactions>"));
    }
    put(out, 2, str("</function>"));
    put(out, 1, str("</keyConfiguration>"));
    put(out, 0, str("</key>"));
    return out;
}

const indented dnd_body[] = {
    {1, "<templateName>@string/do_not_disturb_title</templateName>"},
    {1, "<keyConfiguration>"},
    {2, "<function>"},
    {3, "<invocations>"},
    {4, "<invocation>"},
    {5, "<setting path=\"/telephony/doNotDisturb/active\">"},
    {6, "<values>"},
    {7, "<value>true</value>"},
    {7, "<led ledColor=\"red\" />"},
    {6, "</values>"},
    {6, "<values>"},
    {7, "<value>false</value>"},
    {7, "<led ledColor=\"off\" />"},
    {6, "</values>"},
    {5, "</setting>"},
    {4, "</invocation>"},
    {3, "</invocations>"},
    {2, "</function>"},
    {1, "</keyConfiguration>"},
    {0, "</key>"},
};

str dnd_element(const str& number, const str& label) {
    str out;
    put(out, 0, key_head("dnd", number, label));
    put_lines(out, dnd_body, int(sizeof(dnd_body) / sizeof(dnd_body[0])));
    return out;
}

// The section and key number of a button: its first two blank-separated words.
bool section_of(const str& number, str& section, str& key) {
    int blank = number.find(str(" "));
    if (blank < 0) return false;
    section = number.substr(0, blank);
    str rest = number.substr(blank + 1);
    int next = rest.find(str(" "));
    key = next < 0 ? rest : rest.substr(0, next);
    return true;
}

str unify_item(const char* name, const str& index, const str& value) {
    return format_text("<Item name=\"%m\" index=\"%m\">%m</Item>\n",
                       {format_arg_cstr(name), format_arg_str(index), format_arg_str(value)});
}

}  // namespace

str auerswald_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::map<str, std::vector<str>> sections;
    for (const button_entry& e : f.layout) {
        str section, key;
        if (!section_of(e.number, section, key)) continue;
        if (!is_xml_name(section)) {
            LOG_AT_WITH_DOMAIN(log_prov, 4, f.tenant,
                               format_text("Key %s left out: its section is no XML name", {format_arg_str(e.number)}));
            continue;
        }
        sections[section];
        if (e.type == "local") continue;
        int id = number_of(e.identity);
        if (id < 1) id = 1;
        str label = button_label(account, f.tenant, e), element;
        switch (kind_of(e.type)) {
            case auerswald_kind::none: break;
            case auerswald_kind::line: element = line_element(key, label, id); break;
            case auerswald_kind::blf:
                element = invite_element(key, label, feature_code_target(f.tenant, e), id, true);
                break;
            case auerswald_kind::speed: element = invite_element(key, label, e.parameter, id, false); break;
            case auerswald_kind::dnd: element = dnd_element(key, label); break;
            case auerswald_kind::raw:
                if (is_one_xml_element(e.parameter)) element = e.parameter;
                else
                    LOG_AT_WITH_DOMAIN(log_prov, 4, f.tenant,
                                       format_text("Key %s left out: its key element is not one XML element",
                                                   {format_arg_str(e.number)}));
                break;
        }
        if (!element.empty()) sections[section].push_back(element);
    }
    std::vector<str> entries;
    for (const auto& [name, elements] : sections) {
        if (elements.empty()) entries.push_back(format_text("<%s />", {format_arg_str(name)}));
        else
            entries.push_back(format_text("<%s>\n%s</%s>", {format_arg_str(name), format_arg_str(join_entries(elements)),
                                                           format_arg_str(name)}));
    }
    return join_entries(entries);
}

str unify_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        const str& i = e.number;
        str out;
        if (t == "local") continue;
        if (t == "none") {
            out += unify_item("function-key-def", i, str("0"));
        } else if (t == "speed") {
            out += unify_item("function-key-def", i, str("1"));
            out += unify_item("key-label-unicode", i, button_label(account, f.tenant, e));
            out += unify_item("select-dial", i, e.parameter);
        } else if (is_account_type(t)) {
            out += unify_item("function-key-def", i, str("59"));
            out += unify_item("key-label-unicode", i, button_label(account, f.tenant, e));
            out += unify_item("blf-audible", i, str("false"));
            out += unify_item("blf-popup", i, str("false"));
            out += unify_item("stimulus-led-control-uri", i, e.parameter);
        } else if (t == "unify") {
            for (const auto& [name, value] : raw_vendor_items(e.parameter))
                out += format_text("<Item name=\"%m\" index=\"%m\">%m</Item>\n",
                                   {format_arg_str(name), format_arg_str(i), format_arg_str(value)});
        }
        entries.push_back(out);
    }
    return join_entries(entries);
}
