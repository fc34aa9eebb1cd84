#include "provisioning/pnp_definitions.h"
#include "config/columns/pnp_parms.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include "util/text.h"
#include "util/xml.h"
#include "web/web_files.h"

namespace {

struct definition_store {
    std::map<int, pnp_definition_map> definitions;
    std::map<str, vendor_parameter> parameters;
    std::set<str> prefix_user_agents;
    std::map<int, std::set<str>> mwi_notify;
    std::set<str> include_names;
};

definition_store& store() {
    static definition_store s;
    return s;
}

const str trim_set(" \t\r\n");

str tenant_key(int tenant) { return tenant ? str(tenant) : str(); }


void read_parameter(int tenant, const xml_element& e, const pnp_definition& file, int_set& rows) {
    str name = e.attribute(str("name"));
    if (name.empty()) return;
    vendor_parameter p;
    p.textarea = e.attribute(str("textarea")).to_lower() == "true";
    for (const xml_element& c : xml_child_elements(e)) {
        str tag = c.tag_name().to_lower();
        if (tag == "value") p.default_value = c.content();
        else if (tag == "display") p.display = c.content();
    }
    p.vendor = file.vendor;
    if (tenant == 0) store().parameters[name] = p;
    int_set existing = pnp_parms::rows.find_all(pnp_parms::name, name, pnp_parms::domain, tenant_key(tenant));
    for (int row : existing) rows.erase(row);
    if (!existing.empty() || tenant != 0 || p.display.empty()) return;
    if (p.vendor.empty()) {
        LOG_AT(log_general, 2, 0,
               format_text("No vendor specified for parameter %s", {format_arg_str(p.display)}));
        return;
    }
    if (!storage_save_mongodb_url().empty() || setting_value(setting_rootdb_url).empty()) {
        int row = pnp_parms::rows.new_row(false);
        pnp_parms::rows.set(row, pnp_parms::name, name, false, false);
        pnp_parms::rows.set(row, pnp_parms::value, p.default_value, false, false);
        pnp_parms::rows.save_row(row, true);
    }
}

pnp_definition read_file_element(int tenant, const xml_element& e, int_set& rows) {
    pnp_definition d;
    d.encoding = e.attribute(str("encoding"));
    d.resolution = e.attribute(str("resolution"));
    d.category = e.attribute(str("category"));
    for (const xml_element& c : xml_child_elements(e)) {
        str tag = c.tag_name().to_lower();
        str v = c.content();
        if (tag == "pattern") {
            if (v.empty()) continue;
            str mac = c.attribute(str("mac"));
            d.patterns[v] = mac.empty() ? -1 : mac.to_int();
        } else if (tag == "vendor") {
            d.vendor = v;
        } else if (tag == "authenticate") {
            d.digest = v.to_lower() == "digest";
        } else if (tag == "user-agent") {
            d.user_agents.push_back(v);
        } else if (tag == "uamac") {
            d.uamac = v.to_int();
        } else if (tag == "uri-username") {
            d.uri_username = v;
        } else if (tag == "uri-password") {
            d.uri_password = v;
        } else if (tag == "macpos") {
            for (auto& [pattern, position] : d.patterns) position = v.to_int();
        } else if (tag == "log") {
            d.log = v.to_lower() == "true";
        } else if (tag == "postprocess") {
            d.postprocess = v.to_lower();
        } else if (tag == "anonymous") {
            d.anonymous = v.to_lower() == "true";
        } else if (tag == "protocol") {
            d.tftp = d.http = d.https = false;
            for (const str& item : str_split(v, ',', -1)) {
                str word = item.trim(trim_set).to_lower();
                if (word == "tftp") d.tftp = true;
                else if (word == "http") d.http = true;
                else if (word == "https") d.https = true;
            }
        } else if (tag == "parameter") {
            read_parameter(tenant, c, d, rows);
        }
    }
    return d;
}

}  // namespace

std::map<str, vendor_parameter>& pnp_parameter_definitions() { return store().parameters; }

void pnp_parse_definitions(int tenant, const str& text, bool reset, int_set& rows) {
    xml_element root(text, 1);
    if (root.tag_name() != "plug-and-play") return;
    definition_store& s = store();
    if (reset) {
        s.include_names.clear();
        s.prefix_user_agents.clear();
        s.definitions[tenant].clear();
        rows = pnp_parms::rows.find_all(pnp_parms::domain, tenant_key(tenant));
        if (tenant == 0) s.parameters.clear();
    }
    for (const xml_element& e : xml_child_elements(root)) {
        str tag = e.tag_name().to_lower();
        if (tag == "file") {
            str name = e.attribute(str("name"));
            pnp_definition d = read_file_element(tenant, e, rows);
            s.definitions[tenant].emplace(name, d);
        } else if (tag == "prefix-user-agent") {
            s.prefix_user_agents.insert(e.content().to_lower());
        } else if (tag == "mwi-notify") {
            s.mwi_notify[tenant].insert(e.content());
        } else if (tag == "include") {
            str name = e.content_raw();
            if (name.empty()) continue;
            s.include_names.insert(name);
            str included = tenant ? get_file_for_domain(name, tenant) : get_system_file(name);
            pnp_parse_definitions(tenant, included, false, rows);
        }
    }
    if (reset) pnp_parms::rows.delete_rows(rows);
}

void pnp_load_definitions(int tenant, const str& text) {
    int_set rows;
    pnp_parse_definitions(tenant, text, true, rows);
}

bool pnp_is_definitions_file(const str& name) {
    str file = setting_value(setting_pnp_description);
    return (!file.empty() && name == file) || store().include_names.count(name) != 0;
}

const pnp_definition_map* pnp_definitions_of(int tenant) {
    auto it = store().definitions.find(tenant);
    return it == store().definitions.end() ? nullptr : &it->second;
}

const pnp_definition_map* pnp_definitions_for(int tenant) {
    const pnp_definition_map* own = pnp_definitions_of(tenant);
    return own ? own : pnp_definitions_of(0);
}

bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool pnp_pattern_match(const str& file, const str& pattern, str& captured) {
    captured.clear();
    int i = 0, j = 0;
    auto upper = [](int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    while (i < file.length() && j < pattern.length()) {
        int p = pattern.at(j), f = file.at(i);
        if (p == '?') {
            captured += char(f);
        } else if (p == '#') {
            if (!is_hex_digit(f)) return false;
        } else if (p == '*') {
            str suffix = pattern.substr(j + 1);
            str rest = file.substr(i);
            if (suffix.length() > rest.length() || rest.right(suffix.length()) != suffix) return false;
            captured += rest.left(rest.length() - suffix.length());
            return true;
        } else if (upper(p) != upper(f)) {
            return false;
        }
        i++;
        j++;
    }
    return i == file.length() && j == pattern.length();
}

str path_tail_for_pattern(const str& path, const str& pattern) {
    int k = 0;
    for (int i = 0; i < pattern.length(); i++)
        if (pattern.at(i) == '/') k++;
    int seen = 0;
    for (int i = path.length() - 1; i >= 0; i--) {
        if (path.at(i) != '/') continue;
        if (++seen == k + 1) return path.substr(i + 1);
    }
    return path;
}

bool pnp_user_agent_match(const str& user_agent, const std::vector<str>& expressions) {
    if (expressions.empty()) return true;
    for (const str& e : expressions)
        if (!regex_find_match(user_agent, e, true).empty()) return true;
    return false;
}

bool pnp_definition_matches(const pnp_definition& d, const str& file, const str& user_agent) {
    str captured;
    for (const auto& [pattern, position] : d.patterns)
        if (pnp_pattern_match(file, pattern, captured) && pnp_user_agent_match(user_agent, d.user_agents)) return true;
    return false;
}

bool pnp_mwi_notify_match(int tenant, const str& user_agent) {
    auto& m = store().mwi_notify;
    auto it = m.find(tenant);
    if (it == m.end()) it = m.find(0);
    if (it == m.end()) return false;
    for (const str& e : it->second)
        if (!regex_find_match(user_agent, e, true).empty()) return true;
    return false;
}

std::vector<str> pnp_prefix_user_agents_sorted() {
    return std::vector<str>(store().prefix_user_agents.begin(), store().prefix_user_agents.end());
}

std::set<str> pnp_uri_password_names() {
    std::set<str> out;
    for (const auto& [tenant, map] : store().definitions)
        for (const auto& [name, d] : map)
            if (!d.uri_password.empty()) out.insert(d.uri_password);
    return out;
}

int pnp_definition_tenant_count() { return int(store().definitions.size()); }

int pnp_prefix_user_agent_count() { return int(store().prefix_user_agents.size()); }

str pnp_statistics_json() {
    int n = int(store().mwi_notify.size());
    if (n == 0) return str("{}");
    return format_text("{\"pnp_mwi_notify\":%d}", {format_arg_int(n)});
}

void pnp_definitions_clear() { store() = definition_store(); }
