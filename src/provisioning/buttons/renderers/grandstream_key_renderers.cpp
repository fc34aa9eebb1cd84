// The Grandstream family: every key as four numbered P-values (key mode,
// account, label, value) with the key mode in one of eight numberings, and the
// named items of the second syntax, with the hospitality keys apart.
#include "config/columns/domains.h"
#include "core/format.h"
#include "core/log.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "util/text.h"

namespace {

// "-" of the mode table: the row does not apply in that numbering.
constexpr int no_row = -1000;

enum key_class { multicast_page, watched, dtmf, ldap, speed, line, record, transfer, other, class_count };

// Columns: modes 1, 2, 3, 4 and 8, 5, 6, 7.
const int mode_table[class_count][7] = {
    {23, 13, 23, 13, no_row, 23, 13}, {11, 1, 11, 1, 1, 11, 1},          {15, 5, 15, 5, 5, 15, 5},
    {21, 11, 21, 11, 21, 21, 11},     {10, no_row, 10, 0, no_row, 10, 0}, {no_row, no_row, 0, no_row, no_row, 0, no_row},
    {no_row, no_row, 24, 14, no_row, 24, 14}, {18, 8, 18, 8, 8, 18, 8},  {0, 0, -1, -1, 0, -1, -1},
};

int mode_column(int mode) {
    switch (mode) {
        case 1: return 0;
        case 2: return 1;
        case 3: return 2;
        case 4: case 8: return 3;
        case 5: return 4;
        case 6: return 5;
        case 7: return 6;
        default: return -1;
    }
}

bool is_watched(const str& t) {
    return is_account_type(t) || t == "page" || t == "intercom" || t == "vm" || t == "dnd" || t == "login" ||
           t == "outbound" || t == "cell";
}

int key_mode_of(const button_entry& e, bool multicast) {
    int column = mode_column(number_of(e.mode));
    if (column < 0) return 0;
    const str& t = e.type;
    bool applies[class_count] = {multicast, is_watched(t), t == "dtmf", t == "ldap", t == "speed", t == "private",
                                 t == "record", t == "transfer", true};
    for (int c = 0; c < class_count; c++)
        if (applies[c] && mode_table[c][column] != no_row) return mode_table[c][column];
    return 0;
}

str value_of(int tenant, const button_entry& e, const paging_target& page) {
    const str& t = e.type;
    if (page.multicast) return page.ip;
    if (is_account_type(t) || t == "page" || t == "speed" || t == "dtmf") return e.parameter;
    if (t == "intercom" || t == "vm" || t == "login" || t == "outbound") return feature_code_target(tenant, e);
    if (t == "redirect") return tenant_code(tenant, domains::code_cfat) + e.parameter;
    if (t == "dnd") return tenant_code(tenant, domains::code_dndt);
    if (t == "cell") return tenant_code(tenant, domains::code_c3);
    return str();
}

paging_target multicast_page_of(int tenant, const button_entry& e) {
    if (e.type != "page") return paging_target();
    return paging_lookup(tenant, e.parameter);
}

// The raw items "name=value" split at every "=": only the second part is the
// value.
struct raw_grandstream {
    str type, account, label, icon;
    bool has_label = false;
};

raw_grandstream raw_items_of(const str& parameter) {
    raw_grandstream r;
    for (const str& item : str_split(parameter, ';', -1)) {
        std::vector<str> parts = str_split(item, '=', -1);
        if (parts.size() < 2) continue;
        if (parts[0] == "type") {
            r.type = parts[1];
        } else if (parts[0] == "account") {
            r.account = parts[1];
        } else if (parts[0] == "label") {
            r.label = parts[1];
            r.has_label = true;
        } else if (parts[0] == "icon") {
            r.icon = parts[1];
        }
    }
    return r;
}

int item_account(const button_entry& e) {
    int n = number_of(e.identity);
    return n >= 0 ? n + 1 : n;
}

str full_item(const button_entry& e, const str& mode, const str& description, const str& value) {
    return format_text("<item name=\"pks.%m\">\n  <part name=\"keyMode\">%m</part>\n  <part name=\"account\">Account%d</part>\n"
                       "  <part name=\"description\">%m</part>\n  <part name=\"value\">%m</part>\n</item>\n",
                       {format_arg_str(e.number), format_arg_str(mode), format_arg_int(item_account(e)),
                        format_arg_str(description), format_arg_str(value)});
}

str icon_item(const button_entry& e, const str& mode, const str& description, const str& icon, const str& value) {
    return format_text("<item name=\"pks.%m\">\n  <part name=\"keyMode\">%m</part>\n  <part name=\"account\">Account%d</part>\n"
                       "  <part name=\"description\">%m</part>\n  <part name=\"icon\">%m</part>\n"
                       "  <part name=\"value\">%m</part>\n</item>\n",
                       {format_arg_str(e.number), format_arg_str(mode), format_arg_int(item_account(e)),
                        format_arg_str(description), format_arg_str(icon), format_arg_str(value)});
}

str mode_only_item(const button_entry& e, const char* mode) {
    return format_text("<item name=\"pks.%m\">\n  <part name=\"keyMode\">%s</part>\n</item>\n",
                       {format_arg_str(e.number), format_arg_cstr(mode)});
}

str record_item(const button_entry& e, const str& description) {
    return format_text("<item name=\"pks.%m\">\n  <part name=\"keyMode\">Record</part>\n  <part name=\"account\">Account%d</part>\n"
                       "  <part name=\"description\">%m</part>\n</item>\n",
                       {format_arg_str(e.number), format_arg_int(item_account(e)), format_arg_str(description)});
}

}  // namespace

str grandstream_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        std::vector<str> words = str_split(e.number, ' ', -1);
        int p[4];
        for (int i = 0; i < 4; i++) p[i] = size_t(i) < words.size() ? number_of(words[size_t(i)]) : i == 0 ? 0 : p[i - 1] + 1;
        // The numbers become element names; P0 and below name no setting.
        if (p[0] < 1 || p[1] < 1 || p[2] < 1 || p[3] < 1) {
            LOG_AT_WITH_DOMAIN(log_prov, 4, f.tenant,
                               format_text("Key %s left out: its P-value numbers are not all above 0", {format_arg_str(e.number)}));
            continue;
        }
        int line = number_of(e.identity);
        int account_number = line > 0 ? line - 1 : line;
        int key_mode = 0;
        str value;
        if (e.type == "grandstream") {
            for (const str& item : str_split(e.parameter, ';', -1)) {
                std::vector<str> parts = str_split(item, '=', -1);
                if (parts.size() < 2) continue;
                if (parts[0] == "type") key_mode = number_of(parts[1]);
                else if (parts[0] == "account") value = parts[1];
            }
        } else if (e.type == "group") {
            int mode = number_of(e.mode);
            key_mode = mode == 1 || mode == 3 ? 11 : 1;
            value = tenant_code(f.tenant, domains::code_pickup);
        } else {
            paging_target page = multicast_page_of(f.tenant, e);
            key_mode = key_mode_of(e, page.multicast);
            value = value_of(f.tenant, e, page);
        }
        entries.push_back(format_text("<P%d>%d</P%d>\n<P%d>%d</P%d>\n<P%d>%m</P%d>\n<P%d>%m</P%d>",
                                      {format_arg_int(p[0]), format_arg_int(key_mode), format_arg_int(p[0]),
                                       format_arg_int(p[1]), format_arg_int(account_number), format_arg_int(p[1]),
                                       format_arg_int(p[2]), format_arg_str(button_label(account, f.tenant, e)),
                                       format_arg_int(p[2]), format_arg_int(p[3]), format_arg_str(value),
                                       format_arg_int(p[3])}));
    }
    return join_entries(entries);
}

str grandstream2_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        int tenant = f.tenant;
        str label = button_label(account, tenant, e);
        if (t == "grandstream") {
            raw_grandstream r = raw_items_of(e.parameter);
            entries.push_back(full_item(e, r.type, r.has_label ? r.label : label, r.account));
        } else if (t == "local") {
            entries.push_back(mode_only_item(e, "None"));
        } else if (t == "private") {
            entries.push_back(mode_only_item(e, "Line"));
        } else if (t == "group") {
            entries.push_back(full_item(e, str("BLF"), label, tenant_code(tenant, domains::code_pickup)));
        } else if (t == "page" && multicast_page_of(tenant, e).multicast) {
            entries.push_back(full_item(e, str("MulticastPaging"), label, multicast_page_of(tenant, e).ip));
        } else if (is_account_type(t) || t == "page" || t == "intercom" || t == "login" || t == "outbound" ||
                   t == "redirect" || t == "dnd" || t == "cell") {
            entries.push_back(full_item(e, str("BLF"), label, value_of(tenant, e, paging_target())));
        } else if (t == "vm") {
            entries.push_back(full_item(e, str("VoiceMail"), label, feature_code_target(tenant, e)));
        } else if (t == "speed") {
            entries.push_back(full_item(e, str("SpeedDial"), label, e.parameter));
        } else if (t == "dtmf") {
            entries.push_back(full_item(e, str("DialDTMF"), label, e.parameter));
        } else if (t == "record") {
            entries.push_back(record_item(e, label));
        } else {
            entries.push_back(mode_only_item(e, "None"));
        }
    }
    return join_entries(entries);
}

str grandstream_hp_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        str label = button_label(account, f.tenant, e);
        if (t == "grandstream") {
            raw_grandstream r = raw_items_of(e.parameter);
            entries.push_back(icon_item(e, r.type, r.has_label ? r.label : label, r.icon, r.account));
        } else if (t.starts_with("gs-hp-")) {
            entries.push_back(icon_item(e, str("SpeedDial"), label, t.substr(6).to_upper(), e.parameter));
        } else if (t == "dtmf") {
            entries.push_back(full_item(e, str("DialDTMF"), label, e.parameter));
        } else {
            entries.push_back(mode_only_item(e, "None"));
        }
    }
    return join_entries(entries);
}
