// The Fanvil family in its two syntaxes: one XML element per key, or three
// text lines per key; both pick the keys of one key group by the third word
// of the key number.
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "provisioning/buttons/renderers/xml_fragments.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

enum class fanvil_form { xml, text };

struct fanvil_key {
    int type = 0;
    str value, title, icon{"Green"};
};

// "https://MAC:pass@host/app/fanvil" for the device; the parameter when the
// MAC has no device row.
str application_url(const str& mac, const str& base_url, const str& parameter) {
    str scheme, rest;
    if (base_url.starts_with("https://")) {
        scheme = str("https://");
        rest = base_url.substr(8);
    } else if (base_url.starts_with("http://")) {
        scheme = str("http://");
        rest = base_url.substr(7);
    }
    int row = macs::rows.find(macs::adr, mac);
    if (row <= 0) return parameter;
    return format_text("%s%s:%s@%s/app/fanvil", {format_arg_str(scheme), format_arg_str(mac),
                                                 format_arg_str(macs::rows.get(row, macs::pass)), format_arg_str(rest)});
}

// The line as the form writes it: a number in the XML form, the identity
// text in the text form.
str line_text(fanvil_form form, const button_entry& e) {
    if (form == fanvil_form::text) return e.identity.empty() ? str("1") : e.identity;
    int line = number_of(e.identity);
    return str(line < 1 ? 1 : line);
}

// Changes the defaults by the key's type.
void fanvil_key_of(fanvil_form form, int tenant, const str& mac, const str& base_url, const button_entry& e,
                   fanvil_key& k) {
    const str& t = e.type;
    const str& p = e.parameter;
    bool xml = form == fanvil_form::xml;
    str line = line_text(form, e);
    str pickup = tenant_code(tenant, domains::code_pickup);
    auto at = [&](const str& value, const char* suffix) { return value + str("@") + line + str(suffix); };
    int target = 0;
    bool watched = is_account_type(t) || t == "page";
    if (watched || t == "intercom" || t == "vm") {
        target = account_find_by_alias(tenant, p);
        if (target <= 0) return;
    }
    str name = target > 0 ? account_name(target) : str();
    if (t == "private") {
        k.type = 2;
        k.value = xml ? str("SIP") + line : str();
    } else if (t == "dtmf") {
        k.type = 4;
        k.value = p;
    } else if (t == "page" && paging_lookup(tenant, p).multicast) {
        k.type = 14;
        k.value = paging_lookup(tenant, p).ip + str(xml ? "/PCMU" : "/0");
    } else if (t == "park" && xml) {
        k.type = 1;
        k.value = at(name, "/c");
    } else if (watched) {
        k.type = 1;
        k.value = at(name, "/bc") + pickup + name;
    } else if (t == "group") {
        k.type = 1;
        k.value = at(pickup, "/bc");
    } else if ((t == "login" || t == "outbound") && xml) {
        k.type = 1;
        k.value = at(feature_code_target(tenant, e), "/c");
    } else if (t == "speed") {
        k.type = 1;
        k.value = at(p, "/f");
    } else if (t == "intercom") {
        k.type = 1;
        k.value = at(tenant_code(tenant, domains::code_intercom) + name, "/bc");
    } else if (t == "vm") {
        k.type = 1;
        k.value = at(tenant_code(tenant, domains::code_govm) + name, "/bc");
    } else if (t == "ldap") {
        k.type = 3;
        k.value = xml ? str("F_LDAPCONTACTS:") + line : str("F_LDAP@") + line;
    } else if (t == "record") {
        k.type = 3;
        k.value = str(xml ? "F_RECORD" : "F_REC");
    } else if (t == "minibrowser" && xml) {
        k.type = 21;
        k.value = application_url(mac, base_url, p);
    } else if (t == "fanvil") {
        for (const auto& [n, v] : raw_vendor_items(p)) {
            if (n == "type") k.type = v.to_int();
            else if (n == "value") k.value = v;
            else if (n == "title") k.title = v;
            else if (n == "icon" && xml) k.icon = v;
        }
    }
}

str without_colons(const str& text) { return text.replace_all(str(":"), str()); }

str fanvil_buttons(fanvil_form form, int account, const str& mac, const str& argument, const str& base_url) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        std::vector<str> words = str_split(e.number, ' ', -1);
        if (words.size() < 3 || words[2] != argument || e.type == "local") continue;
        const str& kind = words[0];
        const str& index = words[1];
        // The kind becomes an element name.
        if (form == fanvil_form::xml && !is_xml_name(kind)) {
            LOG_AT_WITH_DOMAIN(log_prov, 4, f.tenant,
                               format_text("Key %s left out: its key kind is no XML name", {format_arg_str(e.number)}));
            continue;
        }
        fanvil_key k;
        if (form == fanvil_form::xml) k.value = e.parameter;
        k.title = button_label(account, f.tenant, e);
        fanvil_key_of(form, f.tenant, mac, base_url, e, k);
        if (form == fanvil_form::xml) {
            entries.push_back(format_text(
                "<%s index=\"%m\">\n <Type>%d</Type>\n <Value>%m</Value>\n <Title>%m</Title>\n <ICON>%m</ICON>\n</%s>\n",
                {format_arg_str(kind), format_arg_str(index), format_arg_int(k.type), format_arg_str(k.value),
                 format_arg_str(k.title), format_arg_str(k.icon), format_arg_str(kind)}));
            continue;
        }
        str prefix = line_field(kind) + line_field(index);
        entries.push_back(format_text("%s Type         :%d\n%s Value        :%s\n%s Title        :%s",
                                      {format_arg_str(prefix), format_arg_int(k.type), format_arg_str(prefix),
                                       format_arg_str(line_field(k.value)), format_arg_str(prefix),
                                       format_arg_str(line_field(without_colons(k.title)))}));
    }
    return join_entries(entries);
}

}  // namespace

str fanvil2_buttons(int account, const str& mac, const str& argument, const str& base_url) {
    return fanvil_buttons(fanvil_form::xml, account, mac, argument, base_url);
}

str fanvil1_buttons(int account, const str& mac, const str& argument) {
    return fanvil_buttons(fanvil_form::text, account, mac, argument, str());
}
