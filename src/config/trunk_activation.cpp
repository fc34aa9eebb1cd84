#include "config/trunk_activation.h"
#include "config/catalogue.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/random.h"

// The SIP layer registers both once its trunks exist; until then trunks are
// only rows.
provider<void(int, const str&, const trunk_row_values&)> trunk_load("trunk_load", provider_need::required);
provider<void(const str&)> trunk_remove("trunk_remove", provider_need::required);

namespace {

const str col_type("type");
const str value_true("true");

// The columns a runtime trunk is built from, in the order of trunk_row_values.
struct column_ref {
    column field;
    str trunk_row_values::*member;
};
const column_ref copied_columns[] = {
    {trunks::name, &trunk_row_values::name},
    {trunks::reg_display, &trunk_row_values::reg_display},
    {trunks::type, &trunk_row_values::type},
    {trunks::reg_registrar, &trunk_row_values::reg_registrar},
    {trunks::reg_user, &trunk_row_values::reg_user},
    {trunks::reg_pass, &trunk_row_values::reg_pass},
    {trunks::outbound_proxy, &trunk_row_values::outbound_proxy},
    {trunks::aadr, &trunk_row_values::aadr},
    {trunks::reg_keep, &trunk_row_values::reg_keep},
    {trunks::rfcrtp, &trunk_row_values::rfcrtp},
    {trunks::behind_nat, &trunk_row_values::behind_nat},
    {trunks::rtcpxr, &trunk_row_values::rtcpxr},
    {trunks::analog, &trunk_row_values::analog},
    {trunks::allow_ssrc_change, &trunk_row_values::allow_ssrc_change},
    {trunks::prack, &trunk_row_values::prack},
    {trunks::reinvite, &trunk_row_values::reinvite},
    {trunks::ice, &trunk_row_values::ice},
    {trunks::ignore_18x_sdp, &trunk_row_values::ignore_18x_sdp},
    {trunks::dtmf, &trunk_row_values::dtmf},
    {trunks::use_uuid, &trunk_row_values::use_uuid},
    {trunks::reregister_dns, &trunk_row_values::reregister_dns},
    {trunks::use_history, &trunk_row_values::use_history},
    {trunks::request_timeout, &trunk_row_values::request_timeout},
    {trunks::uuid, &trunk_row_values::uuid},
    {trunks::require, &trunk_row_values::require},
    {trunks::other_headers, &trunk_row_values::other_headers},
    {trunks::expires, &trunk_row_values::expires},
    {trunks::dir, &trunk_row_values::dir},
    {trunks::dis, &trunk_row_values::dis},
    {trunks::cid_update, &trunk_row_values::cid_update},
    {trunks::fraction, &trunk_row_values::fraction},
    {trunks::minimum, &trunk_row_values::minimum},
    {trunks::rtp_begin, &trunk_row_values::rtp_begin},
    {trunks::rtp_end, &trunk_row_values::rtp_end},
    {trunks::contact_hdr, &trunk_row_values::contact_hdr},
};

trunk_row_values row_values(int trunk) {
    trunk_row_values v;
    for (const column_ref& c : copied_columns) v.*c.member = trunks::rows.get(trunk, c.field);
    if (v.type == trunk_type_register || v.type == trunk_type_options) v.reg_account = trunks::rows.get(trunk, trunks::reg_account);
    v.concurrent_registration = trunks::rows.get(trunk, trunks::concurrent_registration) == value_true;
    v.sip_port = trunks::rows.get(trunk, trunks::sip_port).to_int();
    return v;
}

// Dial plan entries of a new North American plan: preference, pattern, replacement.
struct plan_entry {
    int preference;
    const char* pattern;
    const char* replacement;
};
const plan_entry nanpa_entries[] = {
    {100, "[2-9]11", "*"},
    {110, "xxxxxxxxxx", "*"},
    {130, "555xxxx", "555*"},
    {140, "011*", "011*"},
};

}  // namespace

void trunk_activate(int trunk) {
    str name = trunks::rows.get(trunk, trunks::name);
    int tenant = trunks::rows.get(trunk, trunks::domain).to_int();
    if (tenant <= 0 || !domains::rows.exists(tenant)) {
        LOG_AT(log_trunk, 1, 0, format_text("Trunk %s has no association with any tenant", {format_arg_str(name)}));
        return;
    }
    trunk_load(tenant, str(trunk), row_values(trunk));
}

void trunk_row_changed(const str&, int row) {
    if (trunks::rows.exists(row)) trunk_activate(row);
    else trunk_remove(str(row));
}

void trunks_activate_all() {
    // The registration state cells describe a running trunk; a new process
    // starts with none, and the files keep what the last save wrote.
    for (int id : trunks::rows.all_ids()) {
        trunks::rows.set(id, trunks::status, str(), false, false);
        trunks::rows.set(id, trunks::minor, str(), false, false);
        trunks::rows.set(id, trunks::staadr, str(), false, false);
        trunk_activate(id);
    }
    trunks::rows.set_change_callback(trunk_row_changed);
}

str uuid_v4_random() { return format_uuid_v4(random_bytes_string(16)); }

bool trunk_row_complete(int trunk, trunk_row_use use) {
    if (!trunks::rows.exists(trunk)) return false;
    bool changed = false;
    if (use == trunk_row_use::made && trunks::rows.get(trunk, trunks::uuid).empty()) {
        trunks::rows.set(trunk, trunks::uuid, uuid_v4_random(), false, false);
        changed = true;
    }
    // An empty From template marks a row that never got its header rules (a
    // save that sent none, a file of an older version); a row that has one
    // may leave the request URI or To empty on purpose (the call's own To).
    if (!trunks::rows.get(trunk, trunks::hf).empty()) return changed;
    static const struct {
        column cell;
        const char* value;
    } header_rules[] = {{trunks::hru, "{request-uri}"}, {trunks::hf, "{from}"}, {trunks::ht, "{to}"}};
    for (const auto& rule : header_rules) {
        if (!trunks::rows.get(trunk, rule.cell).empty()) continue;
        trunks::rows.set(trunk, rule.cell, str(rule.value), false, false);
        changed = true;
    }
    return changed;
}

void trunk_set_from_map(int trunk, column field, const std::map<str, str>& values, const str& key) {
    auto it = values.find(key);
    if (it != values.end()) trunks::rows.set(trunk, field, it->second, false, false);
}

void dial_plan_entry_add(int plan, int preference, int trunk, const str& pattern, const str& replacement) {
    int row = dial_plan_entry::rows.new_row(false);
    dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
    dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(preference), false, false);
    dial_plan_entry::rows.set(row, dial_plan_entry::trunk, str(trunk), false, false);
    dial_plan_entry::rows.set(row, dial_plan_entry::pattern, pattern, false, false);
    dial_plan_entry::rows.set(row, dial_plan_entry::replacement, replacement, true, true);
}

void dial_plan_create_default(int tenant, int trunk) {
    if (dial_plan::rows.find(dial_plan::domain, str(tenant)) != 0) return;
    int current = domains::rows.get(tenant, domains::default_dialplan).to_int();
    if (current > 0 && dial_plan::rows.exists(current)) return;
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    dial_plan::rows.set(plan, dial_plan::name, str("Default"), true, false);
    domains::rows.set(tenant, domains::default_dialplan, str(plan), true, false);
    if (domains::rows.get(tenant, domains::country_code) == "1") {
        dial_plan::rows.set(plan, dial_plan::glob, str("nanpa"), true, false);
        for (const plan_entry& e : nanpa_entries)
            dial_plan_entry_add(plan, e.preference, trunk, str(e.pattern), str(e.replacement));
        return;
    }
    dial_plan_entry_add(plan, 100, trunk, str("*"), str());
}

void dial_plan_delete(int plan) {
    dial_plan_entry::rows.delete_rows(dial_plan_entry::id, str(plan));
    dial_plan::rows.delete_row(plan);
}

void dial_plan_entry_delete(int entry) { dial_plan_entry::rows.delete_row(entry); }
