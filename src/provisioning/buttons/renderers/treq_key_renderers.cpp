// Treq phones: fkey elements of the desk phones with SIP targets for lamp
// keys, idx elements of one handset on the multi-cell base, and quick-dial
// idx elements.
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/ipeis.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "provisioning/buttons/button_layouts.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "storage/table.h"

namespace {

struct fkey_head {
    str idx, context, label;
};

// `body` is already XML text.
str fkey(const fkey_head& h, const str& body) {
    return format_text("<fkey idx=\"%m\" context=\"%m\" label=\"%m\" perm=\"RW\">%s</fkey>",
                       {format_arg_str(h.idx), format_arg_str(h.context), format_arg_str(h.label), format_arg_str(body)});
}

str fkey_with_default(const fkey_head& h, const str& default_text, const str& body) {
    return format_text("<fkey idx=\"%m\" context=\"%m\" label=\"%m\" default_text=\"%m\" perm=\"RW\">%s</fkey>",
                       {format_arg_str(h.idx), format_arg_str(h.context), format_arg_str(h.label),
                        format_arg_str(default_text), format_arg_str(body)});
}

bool treq_label_shown() { return setting_value(setting_treqlabel) != "false"; }

str sip_body(const char* word, const str& target, const str* pickup) {
    str body = format_text("%s &lt;sip:%m;user=phone&gt;", {format_arg_cstr(word), format_arg_str(target)});
    if (pickup) body += format_text("|%m", {format_arg_str(*pickup)});
    return body;
}

str treq_blf_fkey(const fkey_head& h, const str& target) {
    str body = sip_body("blf", target, nullptr);
    return treq_label_shown() ? fkey_with_default(h, h.label, body) : fkey(h, body);
}

str treq_blf_pickup_fkey(const fkey_head& h, const str& target, const str& pickup) {
    str body = sip_body("blf", target, &pickup);
    return treq_label_shown() ? fkey_with_default(h, h.label, body) : fkey(h, body);
}

str keyevent(const fkey_head& h, const char* event) {
    return fkey(h, format_text("keyevent %s", {format_arg_cstr(event)}));
}

}  // namespace

str treq_buttons(int account, const str& mac, const str& base_url) {
    key_frame f = key_frame_for(account, mac);
    str at = str("@") + domain_name(f.tenant);
    str pickup = tenant_code(f.tenant, domains::code_pickup);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        const str& t = e.type;
        if (t == "local") continue;
        fkey_head h{e.number, e.identity.empty() ? str("active") : e.identity, button_label(account, f.tenant, e)};
        int target = 0;
        auto account_target = [&] { return url_encode(account_name(target)) + at; };
        str out;
        if (t == "private") {
            out = fkey(h, str("line"));
        } else if (t == "page") {
            paging_target p = paging_lookup(f.tenant, e.parameter);
            target = p.account;
            if (target == 0) out = str();
            else if (p.multicast) out = fkey(h, format_text("multicast %m", {format_arg_str(p.ip)}));
            else out = treq_blf_pickup_fkey(h, account_target(), pickup);
        } else if (t == "group") {
            out = treq_blf_fkey(h, url_encode(pickup) + at);
        } else if (t == "park") {
            target = account_find_by_alias(f.tenant, e.parameter);
            if (target > 0 && account_is_orbit(target)) {
                str body = sip_body("orbit", account_target(), nullptr);
                str short_name = users::rows.get(target, users::shortname);
                out = treq_label_shown() ? fkey_with_default(h, short_name.empty() ? h.label : short_name, body)
                                         : fkey(h, body);
            }
        } else if (is_account_type(t)) {
            target = account_find_by_alias(f.tenant, e.parameter);
            if (target > 0) out = treq_blf_pickup_fkey(h, account_target(), pickup);
        } else if (t == "speed") {
            out = fkey(h, format_text("speed %m", {format_arg_str(e.parameter)}));
        } else if (t == "minibrowser") {
            out = fkey(h, format_text("url %m/app/treq", {format_arg_str(base_url)}));
        } else if (t == "intercom" || t == "vm") {
            target = account_find_by_alias(f.tenant, e.parameter);
            str code = tenant_code(f.tenant, t == "intercom" ? domains::code_intercom : domains::code_govm);
            if (target > 0) out = treq_blf_fkey(h, url_encode(code) + account_target());
        } else if (t == "login" || t == "outbound") {
            str code = tenant_code(f.tenant, t == "login" ? domains::code_agent_toggle : domains::code_ob);
            out = treq_blf_fkey(h, url_encode(code) + url_encode(e.parameter) + at);
        } else if (t == "cell") {
            out = treq_blf_fkey(h, url_encode(tenant_code(f.tenant, domains::code_c3)) + at);
        } else if (t == "ldap") {
            out = keyevent(h, "F_DIRECTORY_SEARCH");
        } else if (t == "dnd") {
            out = keyevent(h, "F_DND");
        } else if (t == "redirect") {
            str suffix = e.parameter.empty() ? str() : str(":") + e.parameter;
            out = fkey(h, format_text("keyevent F_REDIRECT%m", {format_arg_str(suffix)}));
        } else if (t == "transfer") {
            out = keyevent(h, "F_TRANSFER");
        } else if (t == "hold") {
            out = keyevent(h, "F_HOLD");
        } else if (t == "mute") {
            out = keyevent(h, "F_MUTE");
        } else if (t == "redial") {
            out = keyevent(h, "F_REDIAL");
        } else if (t == "record") {
            out = keyevent(h, "F_REC");
        } else if (t == "url") {
            out = fkey(h, format_text("url %m", {format_arg_str(e.parameter)}));
        } else if (t == "dtmf") {
            out = fkey(h, format_text("dtmf %m", {format_arg_str(e.parameter)}));
        } else if (t == "treq") {
            out = fkey(h, format_text("%m", {format_arg_str(e.parameter)}));
        } else {
            out = fkey(h, str("none"));
        }
        entries.push_back(out);
    }
    return join_entries(entries);
}

str treq_w9_buttons(int account, const str& mac, int n) {
    int handset = ipeis::rows.find(ipeis::mac, mac, ipeis::user, str(account));
    if (handset <= 0) return str();
    int tenant = account_domain_id(account);
    button_layout layout;
    handset_button_layout(tenant, account, handset, layout);
    std::vector<str> entries;
    for (const button_entry& e : layout) {
        const str& t = e.type;
        if (t == "local") continue;
        auto with_value = [&](const char* feature, const str& value) {
            return format_text("<idx id=\"%m\"><feature>%s</feature><account>%d</account><value>%m</value></idx>",
                               {format_arg_str(e.number), format_arg_cstr(feature), format_arg_int(n), format_arg_str(value)});
        };
        auto plain = [&](const char* feature) {
            return format_text("<idx id=\"%m\"><feature>%s</feature><account>%d</account></idx>",
                               {format_arg_str(e.number), format_arg_cstr(feature), format_arg_int(n)});
        };
        if (t == "private") entries.push_back(with_value("keyline", button_label(account, tenant, e)));
        else if (t == "speed") entries.push_back(with_value("speed dial", e.parameter));
        else if (t == "vm") entries.push_back(plain("messages"));
        else if (t == "ldap") entries.push_back(plain("dir"));
        else if (t == "dnd") entries.push_back(plain("dnd"));
        else if (t == "dtmf") entries.push_back(with_value("dtmf", e.parameter));
        else if (t == "treq")
            entries.push_back(format_text("<idx id=\"%m\"><feature>%m</feature><account>%d</account><value>%m</value></idx>",
                                          {format_arg_str(e.number), format_arg_str(e.parameter), format_arg_int(n),
                                           format_arg_str(button_label(account, tenant, e))}));
        else if (t == "page" || t == "group" || is_account_type(t) || t == "intercom" || t == "login" ||
                 t == "outbound" || t == "cell" || t == "redirect" || t == "transfer" || t == "hold" || t == "mute" ||
                 t == "redial" || t == "record" || t == "url")
            continue;
        else entries.push_back(format_text("<idx id=\"%m\"><feature>unassigned</feature></idx>", {format_arg_str(e.number)}));
    }
    return join_entries(entries);
}

str treq_vz_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        str quick = e.type == "speed" ? e.parameter : str();
        entries.push_back(format_text("<idx id=\"%m\"><quick_dial>%m</quick_dial><label>%m</label></idx>",
                                      {format_arg_str(e.number), format_arg_str(quick),
                                       format_arg_str(button_label(account, f.tenant, e))}));
    }
    return join_entries(entries);
}
