// The families whose keys are plain lists: number and target, at most one
// test of the type. Also the table from key placeholder to renderer.
#include "core/format.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_render_common.h"
#include "provisioning/buttons/renderers/key_renderers.h"

namespace {

str line2(const char* format, const str& a, const str& b) {
    return format_text(format, {format_arg_str(line_field(a)), format_arg_str(line_field(b))});
}

str line3(const char* format, const str& a, const str& b, const str& c) {
    return format_text(format, {format_arg_str(line_field(a)), format_arg_str(line_field(b)), format_arg_str(line_field(c))});
}

struct placeholder_row {
    const char* name;
    key_renderer render;
};

const placeholder_row placeholder_table[] = {
    {"shandong-buttons", [](const key_render_input& i) { return shandong_buttons(i.account, i.mac); }},
    {"vtech-buttons2", [](const key_render_input& i) { return vtech_buttons2(i.account, i.mac); }},
    {"vtech-buttons3", [](const key_render_input& i) { return vtech_buttons3(i.account, i.mac); }},
    {"behnke-buttons", [](const key_render_input& i) { return behnke_buttons(i.account, i.mac); }},
    {"aei-buttons", [](const key_render_input& i) { return aei_buttons(i.account, i.mac); }},
    {"yealink-buttons", [](const key_render_input& i) { return yealink_buttons(i.account, i.mac, i.model); }},
    {"ale-buttons", [](const key_render_input& i) { return ale_buttons(i.account, i.mac, i.model); }},
    {"htek-buttons", [](const key_render_input& i) { return htek_buttons(i.account, i.mac); }},
    {"avaya-buttons", [](const key_render_input& i) { return avaya_buttons(i.account, i.mac, i.model); }},
    {"aastra-buttons", [](const key_render_input& i) { return aastra_buttons(i.account, i.mac); }},
    {"vtech-buttons", [](const key_render_input& i) { return vtech_buttons(i.account, i.mac); }},
    {"auerswald-buttons", [](const key_render_input& i) { return auerswald_buttons(i.account, i.mac); }},
    {"unify-buttons", [](const key_render_input& i) { return unify_buttons(i.account, i.mac); }},
    {"treq-buttons", [](const key_render_input& i) { return treq_buttons(i.account, i.mac, i.base_url); }},
    {"treq-w9-buttons", [](const key_render_input& i) { return treq_w9_buttons(i.account, i.mac, i.account_index); }},
    {"treq-vz-buttons", [](const key_render_input& i) { return treq_vz_buttons(i.account, i.mac); }},
    // Templates name the same quick-dial section by either word.
    {"treq-hd-buttons", [](const key_render_input& i) { return treq_vz_buttons(i.account, i.mac); }},
    {"spa-buttons", [](const key_render_input& i) { return spa_buttons(i.account, i.mac); }},
    {"maxwell-buttons", [](const key_render_input& i) { return maxwell_buttons(i.account, i.mac); }},
    {"fanvil1-buttons", [](const key_render_input& i) { return fanvil1_buttons(i.account, i.mac, i.argument); }},
    {"fanvil2-buttons",
     [](const key_render_input& i) { return fanvil2_buttons(i.account, i.mac, i.argument, i.base_url); }},
    {"grandstream-buttons", [](const key_render_input& i) { return grandstream_buttons(i.account, i.mac); }},
    {"grandstream2-buttons", [](const key_render_input& i) { return grandstream2_buttons(i.account, i.mac); }},
    {"grandstream-hp-buttons", [](const key_render_input& i) { return grandstream_hp_buttons(i.account, i.mac); }},
    {"panasonic-buttons", [](const key_render_input& i) { return panasonic_buttons(i.account, i.mac, i.argument); }},
    {"poly-edge-buttons", [](const key_render_input& i) { return poly_edge_buttons(i.accounts, i.mac); }},
    {"polycom-buttons", [](const key_render_input& i) { return polycom_buttons(i.account, i.mac); }},
    {"polycom-adrbook", [](const key_render_input& i) { return polycom_adrbook(i.account, i.mac); }},
    {"lines", [](const key_render_input& i) { return str(count_lines(i.account, i.mac)); }},
};

constexpr int placeholder_count = int(sizeof(placeholder_table) / sizeof(placeholder_table[0]));

}  // namespace

key_renderer key_placeholder_renderer(const str& name) {
    for (const placeholder_row& r : placeholder_table)
        if (name == r.name) return r.render;
    return nullptr;
}

const char* const* key_placeholder_names(int& count) {
    static const char* names[placeholder_count];
    for (int i = 0; i < placeholder_count; i++) names[i] = placeholder_table[i].name;
    count = placeholder_count;
    return names;
}

str shandong_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) entries.push_back(line2("pb_num%s=%s\n", e.number, e.parameter));
    return join_entries(entries);
}

str vtech_buttons2(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout)
        entries.push_back(line2("autodial_settings.cfg.autodial_%s=%s", e.number, e.parameter));
    return join_entries(entries);
}

str vtech_buttons3(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        entries.push_back(line2("pfk.%s.label = %s", e.number, button_label(account, f.tenant, e)));
        entries.push_back(line2("pfk.%s.quick_dial = %s", e.number, e.parameter));
    }
    return join_entries(entries);
}

str behnke_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        if (e.type == "none") continue;
        entries.push_back(line2("name_%s=%s", e.number, e.label));
        entries.push_back(line2("number_%s=%s", e.number, e.parameter));
        entries.push_back(line3("number_%s_%s=%s", e.number, e.number, e.parameter));
        entries.push_back(line2("schedule_number_%s=%s", e.number, e.parameter));
    }
    return join_entries(entries);
}

str aei_buttons(int account, const str& mac) {
    key_frame f = key_frame_for(account, mac);
    std::vector<str> entries;
    for (const button_entry& e : f.layout) {
        entries.push_back(format_text("[%s]", {format_arg_str(line_field(e.number))}));
        if (e.type == "speed") {
            entries.push_back(str("SWITCH=1"));
            entries.push_back(format_text("NAME=%s", {format_arg_str(line_field(e.label))}));
            entries.push_back(format_text("NUMBER=%s", {format_arg_str(line_field(e.parameter))}));
            int instance = e.identity.empty() ? 0 : number_of(e.identity) - 1;
            entries.push_back(format_text("INSTANCE=%d", {format_arg_int(instance)}));
        } else {
            entries.push_back(str("SWITCH=0"));
        }
        entries.push_back(str());
    }
    return join_entries(entries);
}
