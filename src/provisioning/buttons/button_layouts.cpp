/*
 * Works out the keys of a phone or handset when they are asked for; between calls only the
 * templates' declarations and the script's answers are kept here. device_layout takes the row's
 * own profile if it has keys, otherwise the model's defaults with the template laid over them, and
 * turns to the legacy list only for a phone still without keys. buttons_model_layout prefers what
 * a template of the tenant declares to what the script gives. Labels are expanded on the caller's
 * copy, so the shared stores keep their placeholders.
 */
#include "provisioning/buttons/button_layouts.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/btmpl.h"
#include "config/columns/cells.h"
#include "config/columns/extensions.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/template_variables.h"

namespace {

str model_key(const str& vendor, const str& model) { return vendor + str(" ") + model; }

// The pointer leads into the layout and holds only until that layout is changed; nullptr when no
// key has the number.
const button_entry* first_with_number(const button_layout& layout, const str& number) {
    for (const button_entry& e : layout)
        if (e.number == number) return &e;
    return nullptr;
}

// Each "default" entry replaced by the first source key of its number; the
// count of replacements.
int fill_defaults(button_layout& layout, const button_layout& source) {
    int replaced = 0;
    for (button_entry& e : layout) {
        if (e.type != "default") continue;
        const button_entry* found = first_with_number(source, e.number);
        // A number the source lacks leaves the entry in the layout, still with type "default".
        if (!found) continue;
        // The whole entry is taken, label and identity included: a "default" key 3 becomes an
        // exact copy of the source's key 3.
        e = *found;
        replaced++;
    }
    return replaced;
}

// Each template key replaces the first layout entry of its number; keys
// whose number the layout lacks are not added.
void overlay_template(button_layout& layout, const button_layout& keys) {
    for (const button_entry& key : keys)
        for (button_entry& e : layout)
            if (e.number == key.number) {
                e = key;
                // Only the first entry of a number is replaced; a later duplicate in the layout
                // keeps its old content.
                break;
            }
}

void clear_model_cache() { model_button_cache().clear(); }

// A device's table and the columns its layout reads: the phones' and the
// handsets' tables have them alike.
struct device_table {
    // A reference to the table itself, so the struct can be built in the call and costs no copy of
    // the rows.
    table& rows;
    column adr, vendor, model, templ;
};

// The steps of a phone and of a handset once the device's row is known.
void device_layout(int tenant, int account, const device_table& t, int row, const std::map<int, button_layout>& profiles,
                   bool legacy, button_layout& layout) {
    str adr = t.rows.get(row, t.adr), vendor = t.rows.get(row, t.vendor), model = t.rows.get(row, t.model);
    int templ = t.rows.get(row, t.templ).to_int();
    const auto& templates = button_template_map();
    auto held = templates.find(templ);
    auto own = profiles.find(row);
    // A profile that was stored but parsed to no keys counts as none, and the device goes on to
    // the defaults.
    if (own != profiles.end() && !own->second.empty()) {
        layout = own->second;
        int replaced = 0;
        if (held != templates.end()) {
            // A held template is the only source for the "default" keys, even when it lacks some
            // of the numbers; the model's defaults are not asked then.
            replaced = fill_defaults(layout, held->second);
        } else {
            LOG_AT_WITH_DOMAIN(log_prov, 7, tenant,
                               format_text("Load model defaults for %s %s/%s",
                                           {format_arg_str(adr), format_arg_str(vendor), format_arg_str(model)}));
            button_layout defaults;
            buttons_model_layout(tenant, vendor, model, defaults);
            replaced = fill_defaults(layout, defaults);
        }
        LOG_AT_WITH_DOMAIN(log_prov, 9, tenant,
                           format_text("Found a button profile for %s with %d entries and %s defaults",
                                       {format_arg_str(adr), format_arg_int(int(own->second.size())),
                                        format_arg_str(str(replaced))}));
        buttons_expand_labels(tenant, account, layout);
        return;
    }
    button_layout defaults;
    buttons_model_layout(tenant, vendor, model, defaults);
    // Appends, so the caller must pass an empty layout to get just these keys; the branch for an
    // own profile overwrites instead.
    layout.insert(layout.end(), defaults.begin(), defaults.end());
    // The template only replaces keys here. With defaults 1 and 2 and a template holding 2 and 7,
    // the result is the default 1 and the template's 2; without defaults the layout stays empty.
    if (held != templates.end()) overlay_template(layout, held->second);
    buttons_expand_labels(tenant, account, layout);
    // The legacy list is a last resort: for phones only, when nothing above gave a key, and with
    // the setting on.
    if (!legacy || !layout.empty() || setting_value(setting_migrate_buttons) != "true") return;
    LOG_AT_WITH_DOMAIN(log_prov, 7, tenant,
                       format_text("Migrating buttons for %s %s/%s",
                                   {format_arg_str(adr), format_arg_str(vendor), format_arg_str(model)}));
    button_layout_parse(buttons_legacy_profile(tenant, account, vendor, model), key_list_form::plain, layout);
    // Expanded again because the legacy keys came after the first expansion, which had an empty
    // layout to work on; no label is expanded twice.
    buttons_expand_labels(tenant, account, layout);
}

}  // namespace

std::map<int, std::map<str, model_default_entry>>& model_defaults() {
    static std::map<int, std::map<str, model_default_entry>> m;
    return m;
}

std::map<str, button_layout>& model_button_cache() {
    static std::map<str, button_layout> m;
    return m;
}

void buttons_model_defaults(int tenant, int template_id, const str& defaults) {
    auto& map = model_defaults()[tenant];
    // Tested before anything is erased, so a refused text leaves the template's earlier
    // declarations in force.
    if (defaults.length() > button_list_most_bytes) {
        LOG_AT_WITH_DOMAIN(log_prov, 3, tenant,
                           format_text("Model default for %s has %d bytes",
                                       {format_arg_str(btmpl::rows.get(template_id, btmpl::name)),
                                        format_arg_int(defaults.length())}));
        return;
    }
    // Drops the template's old declarations first, so models it no longer names fall back to the
    // script. This also runs for an empty text and for one that is no array, which then declare
    // nothing.
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.template_id == template_id) it = map.erase(it);
        else ++it;
    }
    if (defaults.empty()) return;
    json_value doc = json_value::from_text(defaults);
    if (doc.type() != json_type_array) return;
    for (const json_value& item : doc.array_items()) {
        str key = model_key(item.get_string(str("vendor")), item.get_string(str("model")));
        LOG_AT_WITH_DOMAIN(log_prov, 8, tenant, format_text("Set defaults for %s", {format_arg_str(key)}));
        // A model named without a "buttons" object gets no entry, so it keeps the script's
        // defaults.
        if (!item.has_object(str("buttons"))) continue;
        model_default_entry entry;
        entry.template_id = template_id;
        const json_value& list = item.get_object(str("buttons")).get_array(str("buttons"));
        for (const json_value& b : list.array_items()) entry.numbers.push_back(b.get_string(str("number")));
        // One entry per model in a tenant: if two templates declare the same model, the one loaded
        // last holds it. Removing that one does not bring the other's declaration back until the
        // other is loaded again.
        map[key] = entry;
    }
}

// Pass an empty layout: a cached answer overwrites it, but a fresh one is appended to it and the
// sum is what gets cached. The cache key has no tenant, since the script is asked by vendor and
// model alone.
void buttons_script_defaults(const str& vendor, const str& model, button_layout& layout) {
    str key = model_key(vendor, model);
    auto& cache = model_button_cache();
    auto cached = cache.find(key);
    if (cached != cache.end()) {
        layout = cached->second;
        return;
    }
    button_layout_parse(js_get_buttons(vendor, model), key_list_form::plain, layout);
    // Stored before any label is expanded, so one account's name cannot reach another's phone. An
    // empty answer is cached too and spares further script calls.
    cache[key] = layout;
}

void buttons_model_layout(int tenant, const str& vendor, const str& model, button_layout& layout) {
    if (vendor.empty() || model.empty()) return;
    auto domain = model_defaults().find(tenant);
    if (domain != model_defaults().end()) {
        auto entry = domain->second.find(model_key(vendor, model));
        if (entry != domain->second.end()) {
            auto held = button_template_map().find(entry->second.template_id);
            // A declaration whose template holds no keys still rules out the script, so the model
            // gets no default keys.
            if (held == button_template_map().end()) return;
            for (const str& number : entry->second.numbers) {
                const button_entry* key = first_with_number(held->second, number);
                // The keys follow the order of the declared numbers, and numbers the template
                // lacks are passed over: 5, 1, 9 against a template with 1 and 5 gives 5, then 1.
                if (key) layout.push_back(*key);
            }
            return;
        }
    }
    buttons_script_defaults(vendor, model, layout);
}

void buttons_expand_labels(int tenant, int account, button_layout& layout) {
    std::map<str, str> variables;
    str cell_number;
    int_set rows = cells::rows.find_all(cells::user, str(account));
    // With several cells for the account, the front row of the set gives the number; with none,
    // the variable is set to empty text.
    if (!rows.empty()) cell_number = phone_number_forms::domain_local_number(tenant, cells::rows.get(rows.front(), cells::number));
    variables[str("cell")] = cell_number;
    variables[str("account")] = account > 0 ? account_name(account) : str();
    for (button_entry& e : layout)
        if (!e.label.empty()) e.label = expand_template_variables(e.label, variables);
}

str buttons_legacy_profile(int tenant, int account, const str& vendor, const str& model) {
    buttons_load_legacy();
    int list = 0;
    auto assigned = old_assignments().find(account);
    // An assignment from the old files comes before the account's own profile setting.
    if (assigned != old_assignments().end()) list = assigned->second;
    else list = account_setting(account, extensions::profile).to_int();
    // Only when neither names a list does the tenant's default count, found under the model's old
    // name as the script gives it.
    if (list == 0) {
        str old_name = js_old_model_name(vendor, model);
        auto domain = old_defaults().find(tenant);
        if (!old_name.empty() && domain != old_defaults().end()) {
            auto named = domain->second.find(old_name);
            if (named != domain->second.end()) list = named->second;
        }
    }
    auto keys = old_profiles().find(list);
    if (keys == old_profiles().end() || keys->second.empty()) return str();
    // The script receives an object with the key numbers as member names, such as {"1": {"type":
    // ...}}, not the array form the other key lists use.
    json_value object = json_value::from_text(str("{}"));
    for (const button_entry& e : keys->second) {
        json_value key = json_value::from_text(str("{}"));
        key.set_string(str("type"), e.type);
        key.set_string(str("parameter"), e.parameter);
        key.set_string(str("pickup"), e.pickup);
        key.set_string(str("label"), e.label);
        key.set_string(str("identity"), e.identity);
        key.set_string(str("mode"), e.mode);
        object.set_member(e.number, key);
    }
    return js_upgrade_buttons(tenant, json_value::to_text(object), vendor, model);
}

void device_button_layout(int tenant, int account, const str& mac, button_layout& layout) {
    int row = macs::rows.find(macs::adr, mac);
    // The layout is left as it was when the MAC is unknown or the account is no extension.
    if (row <= 0 || !account_is_extension(account)) return;
    // Phones allow the legacy step; handsets pass false for it below.
    device_layout(tenant, account, {macs::rows, macs::adr, macs::vendor, macs::model, macs::templ}, row,
                  mac_button_profiles(), true, layout);
}

void handset_button_layout(int tenant, int account, int handset, button_layout& layout) {
    device_layout(tenant, account, {ipeis::rows, ipeis::adr, ipeis::vendor, ipeis::model, ipeis::templ}, handset,
                  ipei_button_profiles(), false, layout);
}

str buttons_for_mac_json(int tenant, int account, int template_id, const str& mac) {
    // Only the tenant's own phone and templates: another tenant's keys carry
    // its names and numbers.
    int row = macs::rows.find(macs::adr, mac);
    if (row <= 0 || macs::rows.get(row, macs::domain).to_int() != tenant) return str("false");
    button_layout layout;
    auto held = button_template_map().find(template_id);
    // A template of another tenant is treated like an unknown one, and the model's defaults are
    // shown instead. The phone's own profile plays no part here.
    if (held != button_template_map().end() && btmpl::rows.get(template_id, btmpl::domain).to_int() == tenant)
        layout = held->second;
    else buttons_model_layout(tenant, macs::rows.get(row, macs::vendor), macs::rows.get(row, macs::model), layout);
    buttons_expand_labels(tenant, account, layout);
    return button_layout_json(layout);
}

str model_default_buttons_json(int tenant, const str& vendor, const str& model) {
    button_layout layout;
    // Asks for the script's keys directly, passing over what the tenant's templates declare for
    // the model.
    buttons_script_defaults(vendor, model, layout);
    // Account 0 stands for no account, so {account} is replaced by empty text.
    buttons_expand_labels(tenant, 0, layout);
    return button_layout_json(layout);
}

// Without this subscription the cache would go on giving the keys of the old script after a
// change.
void button_layouts_start() { js_model_script_changed.subscribe(clear_model_cache); }
