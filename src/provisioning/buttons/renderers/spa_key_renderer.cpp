// The SPA family: five elements per key named after its position on the
// phone or on an expansion module, the function text in the family's own
// "fnc=...;sub=...;ext=..." notation.
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "core/format.h"
#include "core/log.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "sip/phone_number_forms.h"
#include "util/text.h"

namespace {

struct spa_key {
    str label, extension{"Disabled"}, shared{"private"}, line_label, function, subscription, target;
};

// The working texts of the key; false for a key that writes nothing.
bool spa_key_of(int account, int tenant, const button_entry& e, spa_key& k) {
    const str& t = e.type;
    const str& p = e.parameter;
    k.label = e.label;
    bool default_label = k.label.empty();
    auto word = [&](const char* section, const char* item) {
        if (default_label) k.label = key_label_word(account, section, item);
    };
    auto watched = [&](const str& target) {
        k.function = str("blf+cp+sd");
        k.subscription = target;
        k.target = target;
    };
    if (t == "local") return false;
    if (t == "private") {
        k.extension = e.identity.empty() ? str("1") : e.identity;
        k.line_label = account_name(account);
        if (default_label) k.label = line_key_label(tenant, account, p, str("{name}"));
    } else if (t == "none") {
        k.function = str("inert");
    } else if (is_account_type(t) && t != "park") {
        watched(p);
        if (default_label) k.label = blf_key_label(tenant, p, str("{user-name}"));
    } else if (t == "page") {
        watched(p);
        if (default_label) k.label = blf_key_label(tenant, p, str("{user-name}"));
    } else if (t == "intercom") {
        watched(feature_code_target(tenant, e));
        if (default_label) k.label = blf_key_label(tenant, p, str("{user-name}"));
    } else if (t == "vm") {
        watched(feature_code_target(tenant, e));
        if (default_label) k.label = key_label_word(account, "g", "mailbox") + str(" ") + p;
    } else if (t == "group") {
        k.function = str("blf+cp+sd");
        k.subscription = tenant_code(tenant, domains::code_pickup);
        word("buttons", "group");
    } else if (t == "speed") {
        k.function = str("sd");
        k.target = phone_number_forms::domain_local_number(tenant, p);
        if (default_label) k.label = button_label(account, tenant, e);
    } else if (t == "login") {
        watched(feature_code_target(tenant, e));
        word("g", "login");
    } else if (t == "outbound") {
        watched(feature_code_target(tenant, e));
        word("menu", "outbound");
    } else if (t == "park") {
        k.function = str("prk");
        k.subscription = p;
        k.target = p;
        if (default_label) k.label = blf_key_label(tenant, p, str("{user-name}"));
    } else if (t == "redirect") {
        k.function = str("cfwd");
    } else if (t == "dnd" || t == "redial") {
        k.function = t;
    } else if (t == "cell") {
        watched(tenant_code(tenant, domains::code_c3));
        word("g", "cell");
    }
    if (t == "cisco") {
        std::vector<str> kept;
        for (const str& part : str_split(p, ';', -1)) {
            int eq = part.find('=');
            if (eq <= 0) continue;
            str name = part.substr(0, eq), value = part.substr(eq + 1);
            if (name == "sca") k.shared = value;
            else if (name == "lbl") k.line_label = value;
            else kept.push_back(part);
        }
        k.function = str_join(kept, ';');
    } else if (!k.function.empty()) {
        str f = str("fnc=") + k.function;
        if (!k.subscription.empty()) f += format_text(";sub=%s@$PROXY", {format_arg_str(k.subscription)});
        if (!k.target.empty()) f += format_text(";ext=%s@$PROXY", {format_arg_str(k.target)});
        k.function = f;
    }
    return true;
}

bool is_position(const str& text) { return !text.empty() && text.is_digits(); }

}  // namespace

str spa_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        spa_key k;
        if (!spa_key_of(account, f.tenant, e, k)) continue;
        std::vector<str> parts = str_split(e.number, '-', -1);
        // The position becomes part of element names.
        if (!is_position(parts[0]) || (parts.size() > 1 && !is_position(parts[1]))) {
            LOG_AT_WITH_DOMAIN(log_prov, 4, f.tenant,
                               format_text("Key %s left out: its position is not decimal digits", {format_arg_str(e.number)}));
            continue;
        }
        const str& a = parts[0];
        if (parts.size() == 1) {
            entries.push_back(format_text(
                "<Extension_%s_ ua=\"na\">%m</Extension_%s_>\n"
                "<Share_Call_Appearance_%s_ ua=\"na\">private</Share_Call_Appearance_%s_>\n"
                "<Short_Name_%s_ ua=\"na\">%m</Short_Name_%s_>\n"
                "<Line_Label_%s_ ua=\"na\">%m</Line_Label_%s_>\n"
                "<Extended_Function_%s_ ua=\"na\">%m</Extended_Function_%s_>",
                {format_arg_str(a), format_arg_str(k.extension), format_arg_str(a), format_arg_str(a), format_arg_str(a),
                 format_arg_str(a), format_arg_str(k.label), format_arg_str(a), format_arg_str(a),
                 format_arg_str(k.line_label), format_arg_str(a), format_arg_str(a), format_arg_str(k.function),
                 format_arg_str(a)}));
            continue;
        }
        const str& b = parts[1];
        str out;
        const char* names[] = {"Extension", "Share_Call_Appearance", "Short_Name", "Line_Label", "Key"};
        const str* values[] = {&k.extension, &k.shared, &k.label, &k.line_label, &k.function};
        for (int i = 0; i < 5; i++)
            out += format_text("<Unit_%s_%s_%s_ ua=\"na\">%m</Unit_%s_%s_%s_>",
                               {format_arg_str(b), format_arg_cstr(names[i]), format_arg_str(a), format_arg_str(*values[i]),
                                format_arg_str(b), format_arg_cstr(names[i]), format_arg_str(a)});
        entries.push_back(out);
    }
    return join_entries(entries);
}
