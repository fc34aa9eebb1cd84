/*
 * Holds the parsed key lists of phones, handsets and templates by row id, and the old button files
 * in three maps of their own. The three loaders differ in store, form and log text and share
 * load_into, which parses with button_layout_parse. The old files are read at the first
 * buttons_load_legacy and kept until buttons_legacy_reset. The stores are handed out by reference,
 * so a change made through one is seen by every user.
 */
#include "provisioning/buttons/button_records.h"
#include "config/columns/btmpl.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/row_file.h"
#include "storage/table.h"
#include "util/json.h"
#include <algorithm>
#include <set>

namespace {

// Tells that the old files were read, not that there were any: without the directories they are
// not looked for again until the reset.
bool legacy_loaded = false;

button_entry entry_of(const json_value& item, key_list_form form) {
    button_entry e;
    e.number = item.get_string(str("number"));
    e.type = item.get_string(str("type"));
    e.parameter = item.get_string(str("parameter"));
    e.pickup = item.get_string(str("pickup"));
    e.label = item.get_string(str("label"));
    e.identity = item.get_string(str("identity"));
    e.mode = item.get_string(str("mode"));
    if (form == key_list_form::phone_profile) {
        // Only a phone's own profile gets these values for a missing type or mode; templates and
        // handsets keep the field as read.
        if (!item.has_string(str("type"))) e.type = str("local");
        if (!item.has_string(str("mode"))) e.mode = str("1");
    }
    return e;
}

// Steps shared by the three loaders; the message names the row by `name_column`.
void load_into(std::map<int, button_layout>& store, table& rows, int row, const str& text, key_list_form form,
               const char* oversize, column domain_column, column name_column) {
    if (text.empty()) {
        // Empty text erases the row's entry, so a template without keys is no longer found and
        // devices turn to the model's defaults.
        store.erase(row);
        return;
    }
    if (text.length() > button_list_most_bytes) {
        int tenant = rows.get(row, domain_column).to_int();
        LOG_AT_WITH_DOMAIN(log_prov, 3, tenant,
                           format_text(oversize, {format_arg_str(rows.get(row, name_column)),
                                                  format_arg_int(text.length())}));
        // The earlier keys go too, unlike in buttons_model_defaults, where an oversized text
        // changes nothing.
        store.erase(row);
        return;
    }
    // The entry exists from here on even if the text yields no key. Such a template still counts
    // as held in device_layout.
    button_layout& layout = store[row];
    // Needed on a reload, since the parser appends to what is there.
    layout.clear();
    button_layout_parse(text, form, layout);
}

// The positive integer ids of "<id>.xml" files in the directory, ascending so
// that "later" means the same on every file system.
std::vector<int> row_ids(const str& directory) {
    std::vector<int> ids;
    std::vector<dir_entry> list;
    if (!is_directory(directory)) return ids;
    list_directory(list, directory);
    for (const dir_entry& e : list) {
        if (!e.name.ends_with(".xml")) continue;
        str stem = e.name.substr(0, e.name.length() - 4);
        bool digits = !stem.empty();
        for (int i = 0; i < stem.length(); i++)
            if (stem.at(i) < '0' || stem.at(i) > '9') digits = false;
        // "12.xml" gives 12, while "0.xml", ".xml" and "a1.xml" are passed over.
        if (digits && stem.to_int() > 0) ids.push_back(stem.to_int());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

str cell(const std::map<str, str>& row, const char* name) {
    auto it = row.find(str(name));
    return it == row.end() ? str() : it->second;
}

}  // namespace

std::map<int, button_layout>& mac_button_profiles() {
    static std::map<int, button_layout> store;
    return store;
}

std::map<int, button_layout>& ipei_button_profiles() {
    static std::map<int, button_layout> store;
    return store;
}

std::map<int, button_layout>& button_template_map() {
    static std::map<int, button_layout> store;
    return store;
}

void button_layout_parse(const str& text, key_list_form form, button_layout& out) {
    json_value doc = json_value::from_text(text);
    const json_value& list = doc.get_array(str("buttons"));
    if (list.type() != json_type_array) return;
    std::set<str> seen;
    for (const json_value& item : list.array_items()) {
        button_entry e = entry_of(item, form);
        // The first key of a number wins in the two unique forms: numbers 1, 2, 1 leave two keys
        // there and three in the plain form.
        if (form != key_list_form::plain && !seen.insert(e.number).second) continue;
        out.push_back(e);
    }
}

// An empty layout gives "[]". The format puts no quotes round the values, so %j has to supply them
// along with the escaping.
str button_layout_json(const button_layout& layout) {
    str out("[");
    bool first = true;
    for (const button_entry& e : layout) {
        if (!first) out += ',';
        first = false;
        out += format_text("{\"number\":%j,\"type\":%j,\"parameter\":%j,\"pickup\":%j,\"label\":%j,\"identity\":%j,"
                           "\"mode\":%j}",
                           {format_arg_str(e.number), format_arg_str(e.type), format_arg_str(e.parameter),
                            format_arg_str(e.pickup), format_arg_str(e.label), format_arg_str(e.identity),
                            format_arg_str(e.mode)});
    }
    out += ']';
    return out;
}

void mac_buttons_profile_load(int row, const str& buttons) {
    load_into(mac_button_profiles(), macs::rows, row, buttons, key_list_form::phone_profile,
              "Button profile for MAC %s has %d bytes", macs::domain, macs::adr);
}

void ipei_buttons_profile_load(int row, const str& buttons) {
    load_into(ipei_button_profiles(), ipeis::rows, row, buttons, key_list_form::plain_unique,
              "Button profile for IPEI %s has %d bytes", ipeis::domain, ipeis::adr);
}

void buttons_template_profile(int row, const str& buttons) {
    load_into(button_template_map(), btmpl::rows, row, buttons, key_list_form::plain_unique, "Button template %s has %d bytes",
              btmpl::domain, btmpl::name);
}

std::map<int, button_layout>& old_profiles() {
    static std::map<int, button_layout> m;
    return m;
}

std::map<int, int>& old_assignments() {
    static std::map<int, int> m;
    return m;
}

std::map<int, std::map<str, int>>& old_defaults() {
    static std::map<int, std::map<str, int>> m;
    return m;
}

void buttons_load_legacy() {
    if (legacy_loaded) return;
    // Set before the reading, so a later call returns at once whatever was found.
    legacy_loaded = true;
    for (int id : row_ids(str("buttons"))) {
        std::map<str, str> row = row_file_parse(load_file(row_file_path(str("buttons"), id)));
        int profile = cell(row, "profile").to_int();
        // Each file holds a single key, and one that names no list is dropped.
        if (profile <= 0) continue;
        button_entry e;
        e.number = cell(row, "number");
        e.type = cell(row, "type");
        e.parameter = cell(row, "parameter");
        e.label = cell(row, "label");
        e.pickup = cell(row, "prefix");
        // Files come in ascending id, so a list's keys stand in the order of their ids.
        old_profiles()[profile].push_back(e);
    }
    for (int id : row_ids(str("button_lists"))) {
        std::map<str, str> row = row_file_parse(load_file(row_file_path(str("button_lists"), id)));
        // One file serves twice, as its user's list and as the tenant's list of that name. A later
        // id overwrites: files 4 and 9 for the same user leave 9.
        old_assignments()[cell(row, "user").to_int()] = id;
        old_defaults()[cell(row, "domain").to_int()][cell(row, "name")] = id;
    }
}

void buttons_legacy_reset() {
    legacy_loaded = false;
    // The maps must be emptied along with the flag, since the next load appends and would
    // otherwise double every key.
    old_profiles().clear();
    old_assignments().clear();
    old_defaults().clear();
}
