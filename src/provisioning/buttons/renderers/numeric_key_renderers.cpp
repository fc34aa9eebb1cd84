// Families that take a numeric key-type code, a value, a label and a line:
// Yealink configuration lines, ALE setting elements and Htek P-code elements.
#include "core/format.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"

namespace {

enum class family { yealink, ale, htek };

struct numeric_key {
    int code = 0;
    str value;
};

struct code_row {
    const char* type;
    int yealink, ale, htek;
};

// The codes of every type whose value is the parameter or its feature-code
// target; page and the raw type are handled apart.
const code_row code_table[] = {
    {"private", 15, 60, 1},   {"attendant", 16, 59, 3}, {"hunt", 16, 59, 3},     {"queue", 16, 59, 3},
    {"extension", 16, 59, 3}, {"conference", 16, 6, 3}, {"flag", 16, 59, 3},     {"ivrnode", 16, 59, 3},
    {"coline", 16, 59, 3},    {"cell", 16, 59, 3},      {"park", 10, 17, 3},     {"prefix", 40, 0, 0},
    {"url", 17, 0, 0},        {"speed", 13, 1, 2},      {"intercom", 16, 21, 3}, {"vm", 16, 5, 3},
    {"ldap", 38, 38, 15},     {"dnd", 5, 5, 21},        {"redirect", 2, 2, 3},   {"dtmf", 11, 11, 0},
    {"login", 16, 59, 3},     {"outbound", 16, 59, 3},  {"record", 25, 25, 0},   {"group", 16, 16, 3},
};

numeric_key numeric_key_of(family fam, int tenant, const button_entry& e) {
    numeric_key k;
    k.value = e.parameter;
    const str& t = e.type;
    if (t == "page") {
        k.code = fam == family::yealink ? 16 : fam == family::ale ? 66 : 3;
        if (fam != family::htek) {
            paging_target p = paging_lookup(tenant, e.parameter);
            if (p.multicast) {
                if (fam == family::yealink) k.code = 24;
                k.value = p.ip;
            }
        }
        return k;
    }
    for (const code_row& r : code_table) {
        if (t != r.type) continue;
        k.code = fam == family::yealink ? r.yealink : fam == family::ale ? r.ale : r.htek;
        bool htek_plain = fam == family::htek && (t == "intercom" || t == "vm");
        if (!htek_plain) k.value = feature_code_target(tenant, e);
        return k;
    }
    return k;
}

str or_null(const str& text) { return text.empty() ? str("%NULL%") : text; }

str yealink_line(const char* format, const str& prefix, const str& value) {
    return format_text(format, {format_arg_str(line_field(prefix)), format_arg_str(line_field(value))});
}

str ale_key_id(const str& number) {
    std::vector<str> words;
    int from = 0;
    for (;;) {
        int blank = number.find(str(" "), from);
        if (blank < 0) break;
        words.push_back(number.substr(from, blank - from));
        from = blank + 1;
    }
    words.push_back(number.substr(from));
    if (words.size() == 1) return str("ProgramKey") + words[0];
    return str("Aom") + words[1] + str("ProgramKey") + words[0];
}

}  // namespace

str yealink_buttons(int account, const str& mac, const str& model) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        if (e.type == "local") continue;
        numeric_key k = numeric_key_of(family::yealink, f.tenant, e);
        str pickup, phonebook;
        if (e.type == "yealink") {
            auto items = raw_vendor_items(e.parameter);
            str value = raw_item(items, "value");
            k.value = value.empty() ? e.parameter : value;
            k.code = raw_item(items, "type").to_int();
            pickup = raw_item(items, "pickup");
            phonebook = raw_item(items, "phonebook");
        }
        if (pickup.empty()) pickup = e.pickup;
        int line = number_of(e.identity);
        if (line < 1) line = 1;
        if (model == "T38G" || model == "T32G") line--;
        str code = k.code == 0 ? str("null") : str(k.code);
        str out;
        out += yealink_line("%s.line = %s\n", e.number, k.code == 0 ? str("null") : str(line));
        out += yealink_line("%s.value = %s\n", e.number, or_null(k.value));
        out += yealink_line("%s.pickup_value = %s\n", e.number, or_null(pickup));
        out += yealink_line("%s.type = %s\n", e.number, code);
        out += yealink_line("%s.xml_phonebook = %s\n", e.number, or_null(phonebook));
        out += yealink_line("%s.label = %s\n", e.number, or_null(button_label(account, f.tenant, e)));
        entries.push_back(out);
    }
    return join_entries(entries);
}

str ale_buttons(int account, const str& mac, const str&) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        if (e.type == "local") continue;
        numeric_key k = numeric_key_of(family::ale, f.tenant, e);
        str id = ale_key_id(e.number);
        int line = number_of(e.identity);
        if (line < 1) line = 1;
        str out;
        out += format_text("<setting id=\"%mValue\" value=\"%m\" override=\"true\"/>\n",
                           {format_arg_str(id), format_arg_str(k.value)});
        out += format_text("<setting id=\"%mLabel\" value=\"%m\" override=\"true\"/>\n",
                           {format_arg_str(id), format_arg_str(button_label(account, f.tenant, e))});
        out += format_text("<setting id=\"%mType\" value=\"%d\" override=\"true\"/>\n",
                           {format_arg_str(id), format_arg_int(k.code)});
        out += format_text("<setting id=\"%mAccount\" value=\"%d\" override=\"true\"/>\n",
                           {format_arg_str(id), format_arg_int(line)});
        entries.push_back(out);
    }
    return join_entries(entries);
}

str htek_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        numeric_key k = numeric_key_of(family::htek, f.tenant, e);
        std::vector<str> fields;
        int from = 0;
        for (;;) {
            int comma = e.number.find(str(","), from);
            if (comma < 0) break;
            fields.push_back(e.number.substr(from, comma - from));
            from = comma + 1;
        }
        fields.push_back(e.number.substr(from));
        str name = fields[0];
        int p[7] = {0, 0, 0, 0, 0, 0, 0};
        for (size_t i = 1; i < fields.size() && i <= 6; i++) p[i] = number_of(fields[i]);
        int line = e.identity.empty() ? 0 : number_of(e.identity) - 1;
        if (line < 0) line = 0;
        str label = button_label(account, f.tenant, e);
        str code(k.code), mode("0"), account_text(line);
        auto element = [&](const char* suffix, int n, const str& value) {
            return format_text("<P%d para=\"%m.%s\">%m</P%d>\n", {format_arg_int(n), format_arg_str(name),
                                                                 format_arg_cstr(suffix), format_arg_str(value),
                                                                 format_arg_int(n)});
        };
        auto pickup = [&](int n) {
            return format_text("<P%d para=\"%m.PickupCode\" />\n", {format_arg_int(n), format_arg_str(name)});
        };
        str out;
        if (p[6] != 0) {
            out += element("Type", p[1], code);
            out += element("Mode", p[2], mode);
            out += element("Value", p[3], k.value);
            out += element("Label", p[4], label);
            out += element("Account", p[5], account_text);
            out += pickup(p[6]);
        } else {
            out += element("KeyType", p[1], code);
            out += element("Value", p[1] + 1, k.value);
            out += element("Label", p[1] + 2, label);
            out += element("Account", p[1] + 3, account_text);
            out += pickup(p[1] + 4);
        }
        entries.push_back(out);
    }
    return join_entries(entries);
}
