// Families that name a key's function by a word: Avaya "SET PHONEKEY"
// commands, Aastra type/label/value/line lines and VTech "pfk" lines.
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/hoots.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "storage/table.h"
#include <map>

namespace {

// Double quotes and semicolons would end the command or its attribute list.
str avaya_clean_value(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c != '"' && c != ';') out += char(c);
    }
    return out;
}

str avaya_blf(const str& key, const str& attr1, const str& label) {
    return format_text("SET PHONEKEY \"key=%s;type=feature;name=blf;attr1=%s;label=%s;forced\"",
                       {format_arg_str(key), format_arg_str(line_field(avaya_clean_value(attr1))), format_arg_str(label)});
}

// The multicast zone of a paging group: its place among the tenant's groups
// of mode "multicast", by ascending account id.
int vtech_multicast_zone(int tenant, int group) {
    int count = 0;
    for (int account : accounts_find_active(str("domain"), str(tenant), str("type"), str("hoots"))) {
        if (account == group) break;
        int row = users::rows.get(account, users::id).to_int();
        if (hoots::rows.get(row, hoots::mode) != "multicast") continue;
        count++;
    }
    return count + 1;
}

}  // namespace

str avaya_buttons(int account, const str& mac, const str&) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        str key = line_field(e.number);
        str label = line_field(avaya_clean_value(button_label(account, f.tenant, e)));
        const str& t = e.type;
        if (t == "private") {
            entries.push_back(format_text("SET PHONEKEY \"key=%s;type=line;name=primary;attr1=1;label=%s;forced\"",
                                          {format_arg_str(key), format_arg_str(label)}));
        } else if (is_account_type(t)) {
            entries.push_back(avaya_blf(key, e.parameter, label));
        } else if (t == "page") {
            paging_target p = paging_lookup(f.tenant, e.parameter);
            if (p.account == 0) continue;
            if (!p.multicast) {
                entries.push_back(avaya_blf(key, e.parameter, label));
                continue;
            }
            str ip = line_field(p.ip);
            int colon = ip.find(':');
            str address = colon < 0 ? ip : ip.substr(0, colon);
            str rest = colon < 0 ? str() : ip.substr(colon + 1);
            int second = rest.find(':');
            str port = second < 0 ? rest : rest.substr(0, second);
            entries.push_back(format_text(
                "SET PHONEKEY \"key=%s;type=feature;name=sendmpage;attr1=%s;attr2=%s;label=%s;forced\"",
                {format_arg_str(key), format_arg_str(address), format_arg_str(port), format_arg_str(label)}));
        } else if (t == "speed") {
            entries.push_back(format_text("SET PHONEKEY \"key=%s;type=autodial;name=autodial;attr1=%s;label=%s;forced\"",
                                          {format_arg_str(key), format_arg_str(line_field(avaya_clean_value(e.parameter))),
                                           format_arg_str(label)}));
        } else if (t == "dnd") {
            entries.push_back(avaya_blf(key, tenant_code(f.tenant, domains::code_dndt), label));
        } else if (t == "redirect") {
            entries.push_back(avaya_blf(key, tenant_code(f.tenant, domains::code_cfat), label));
        } else if (t == "avaya") {
            entries.push_back(format_text("SET PHONEKEY \"key=%s;%s;label=%s;forced\"",
                                          {format_arg_str(key), format_arg_str(line_field(e.parameter)),
                                           format_arg_str(label)}));
        }
    }
    return join_entries(entries);
}

str aastra_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        if (t == "local") continue;
        str word, value = e.parameter, label = button_label(account, f.tenant, e);
        if (t == "private") word = str("line");
        else if (is_account_type(t) || t == "page" || t == "cell") word = str("blf");
        else if (t == "speed") word = str("speeddial");
        else if (t == "intercom" || t == "vm" || t == "login" || t == "outbound" || t == "group") {
            word = str("blf");
            value = feature_code_target(f.tenant, e);
        } else if (t == "dnd") word = str("dnd");
        else if (t == "mitel") {
            auto items = raw_vendor_items(e.parameter);
            for (const auto& [name, v] : items) {
                if (name == "type") word = v;
                else if (name == "label") label = v;
                else if (name == "value") value = v;
            }
        }
        int line = number_of(e.identity);
        if (line < 1) line = 1;
        str n = line_field(e.number), out;
        out += format_text("%s type: %s\n", {format_arg_str(n), format_arg_str(line_field(word))});
        out += format_text("%s label: %s\n", {format_arg_str(n), format_arg_str(line_field(label))});
        out += format_text("%s value: %s\n", {format_arg_str(n), format_arg_str(line_field(value))});
        out += format_text("%s line: %d\n", {format_arg_str(n), format_arg_int(line)});
        entries.push_back(out);
    }
    return join_entries(entries);
}

str vtech_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    str at = str("@") + domain_name(f.tenant);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        str feature;
        std::map<str, str> attributes;
        auto blf = [&](const str& target) {
            feature = str("busy lamp field");
            attributes[str("blf")] = target + at;
        };
        if (t == "private") feature = str("line");
        else if (is_account_type(t)) blf(e.parameter);
        else if (t == "page") {
            paging_target p = paging_lookup(f.tenant, e.parameter);
            if (p.account == 0) {
            } else if (p.multicast) {
                feature = str("multicast page");
                attributes[str("multicast_zone")] = str(vtech_multicast_zone(f.tenant, p.account));
            } else {
                blf(e.parameter);
            }
        } else if (t == "prefix") {
            feature = str("prefix dial");
            attributes[str("prefix")] = e.parameter + str("%N");
        } else if (t == "speed") {
            feature = str("quick dial");
            attributes[str("quick_dial")] = e.parameter;
        } else if (t == "intercom" || t == "vm" || t == "login" || t == "outbound" || t == "group") {
            blf(feature_code_target(f.tenant, e));
        } else if (t == "cell") {
            blf(tenant_code(f.tenant, domains::code_c3));
        } else if (t == "ldap") feature = str("dir");
        else if (t == "dnd") feature = str("dnd");
        else if (t == "redirect") feature = str("cfwd all");
        else if (t == "redial") feature = str("redial");
        else if (t == "dtmf") {
            feature = str("in call dtmf");
            attributes[str("incall_dtmf")] = e.parameter;
        } else if (t == "vtech") {
            int from = 0, n = e.parameter.length();
            while (from <= n) {
                int end = e.parameter.find(str(";"), from);
                if (end < 0) end = n;
                str item = e.parameter.substr(from, end - from);
                from = end + 1;
                int eq = item.find('=');
                if (eq < 0) continue;
                str name = item.substr(0, eq), value = item.substr(eq + 1);
                int more = value.find('=');
                if (more >= 0) value = value.substr(0, more);
                if (name == "feature") feature = value;
                else attributes[name] = value;
            }
        } else feature = str("unassigned");
        str num = line_field(e.number), out;
        out += format_text("pfk.%s.account = %s\n", {format_arg_str(num), format_arg_str(str(number_of(e.identity) + 1))});
        out += format_text("pfk.%s.feature = %s\n", {format_arg_str(num), format_arg_str(line_field(feature))});
        for (const auto& [name, value] : attributes)
            out += format_text("pfk.%s.%s = %s\n",
                               {format_arg_str(num), format_arg_str(line_field(name)), format_arg_str(line_field(value))});
        entries.push_back(out);
    }
    return join_entries(entries);
}
