// The Panasonic family: flexible keys chosen by the prefix of their number,
// written as quoted text settings, as elements of the phone's own keys or as
// elements of the first key expansion module.
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "core/format.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"

namespace {

// A value of a name="value" line: no line break, no quote that would end it.
str quoted_value(const str& text) { return line_field(text).replace_all(str("\""), str()); }

int facility_of(int tenant, const button_entry& e, str& argument) {
    const str& t = e.type;
    if (t == "none") return 0;
    if (t == "speed") {
        argument = e.parameter;
        return 1;
    }
    if (t == "group" || t == "login" || t == "outbound") {
        argument = feature_code_target(tenant, e);
        return 2;
    }
    int target = account_find_by_alias(tenant, e.parameter);
    str name = target > 0 ? account_name(target) : str();
    if (target > 0 && t == "intercom") argument = tenant_code(tenant, domains::code_intercom) + name;
    else if (target > 0 && t == "vm") argument = tenant_code(tenant, domains::code_govm) + name;
    else argument = name;
    return 2;
}

}  // namespace

str panasonic_buttons(int account, const str& mac, const str& argument) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        if (!e.number.starts_with(argument)) continue;
        str index = e.number.substr(argument.length());
        int line = number_of(e.identity);
        if (line < 1) line = 1;
        str facility_argument;
        int facility = facility_of(f.tenant, e, facility_argument);
        str label = button_label(account, f.tenant, e);
        if (argument == "UT1X") {
            if (facility == 0) continue;
            str i = quoted_value(index);
            entries.push_back(format_text(
                "FLEX_BUTTON_FACILITY_ACT%s=\"%s\"\r\nFLEX_BUTTON_FACILITY_ARG%s=\"%s\"\r\nFLEX_BUTTON_LABEL%s=\"%s\"\r\n"
                "FLEX_BUTTON_LINE%s=\"%d\"\r\n",
                {format_arg_str(i), format_arg_cstr(facility == 1 ? "X_PANASONIC_IPTEL_ONETOUCH" : "X_PANASONIC_IPTEL_CONTACT"),
                 format_arg_str(i), format_arg_str(quoted_value(facility_argument)), format_arg_str(i),
                 format_arg_str(quoted_value(label)), format_arg_str(i), format_arg_int(line)}));
            continue;
        }
        const char* format =
            argument == "Flex"
                ? "<Button idx=\"%m\">\n  <FLEX_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%d</FLEX_BUTTON_FACILITY_ACT>\n"
                  "  <FLEX_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_FACILITY_ARG>\n"
                  "  <FLEX_BUTTON_LABEL perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_LABEL>\n"
                  "  <FLEX_BUTTON_LINE perm=\"RW\" access=\"AU\">%d</FLEX_BUTTON_LINE>\n</Button>\n"
                : "<Button idx=\"%m\">\n  <KEM1_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%d</KEM1_BUTTON_FACILITY_ACT>\n"
                  "  <KEM1_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_ARG>\n"
                  "  <KEM1_BUTTON_FACILITY_LABEL perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_LABEL>\n"
                  "  <KEM1_BUTTON_FACILITY_LINE perm=\"RW\" access=\"AU\">%d</KEM1_BUTTON_FACILITY_LINE>\n</Button>\n";
        entries.push_back(format_text(format, {format_arg_str(index), format_arg_int(facility),
                                               format_arg_str(facility_argument), format_arg_str(label),
                                               format_arg_int(line)}));
    }
    return join_entries(entries);
}
