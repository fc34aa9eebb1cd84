#include "script/integrations.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/integrations.h"
#include "config/groups.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "storage/table.h"
#include "util/json.h"
#include <duktape.h>
#include <map>

namespace {

using definition = std::map<str, str>;
std::map<str, definition> integration_definitions;
std::map<str, str> integration_prefixes;

struct integration_entry {
    str version;
    duk_context* ctx = nullptr;
};
std::map<int, std::map<str, integration_entry>> integration_contexts;

// The definition fields as the table's columns.
str row_field(int row, const str& field) {
    static const column columns[] = {integrations::name,     integrations::version,  integrations::dom_html,
                                     integrations::dom_css,  integrations::dom_js,   integrations::usr_html,
                                     integrations::usr_css,  integrations::usr_js,   integrations::code};
    for (const column& c : columns)
        if (field == str(c.text, c.length)) return integrations::rows.get(row, c);
    return str();
}

void script_line(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_script, level, tenant, text); }

// A stored row belongs to every tenant when its domain is empty, else only
// to the tenant it names: another tenant's integration is unknown here.
int stored_row(int tenant, const str& identifier) {
    for (int row : integrations::rows.find_all(integrations::identifier, identifier)) {
        str domain = integrations::rows.get(row, integrations::domain);
        if (domain.empty() || domain.to_int() == tenant) return row;
    }
    return 0;
}

bool known(int tenant, const str& identifier) {
    return integration_definitions.count(identifier) || stored_row(tenant, identifier) > 0;
}

str tenant_field(int tenant, const str& identifier, const str& field) {
    auto it = integration_definitions.find(identifier);
    if (it != integration_definitions.end()) {
        auto f = it->second.find(field);
        return f == it->second.end() ? str() : f->second;
    }
    int row = stored_row(tenant, identifier);
    return row ? row_field(row, field) : str();
}

struct init_args {
    int tenant;
    const str* label;
};

void init_body(duk_context* ctx, void* udata) {
    init_args* a = static_cast<init_args*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "oninit");
    if (!duk_is_function(ctx, -1)) return;
    duk_push_object(ctx);
    duk_push_object(ctx);
    duk_push_int(ctx, a->tenant);
    duk_put_prop_string(ctx, -2, "id");
    js_set_prop_str(ctx, -1, "address", domain_name(a->tenant));
    js_set_prop_str(ctx, -1, "name", domain_display_name(a->tenant));
    duk_put_prop_string(ctx, -2, "domain");
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, *a->label);
}

}  // namespace

void integration_definitions_load() {
    integration_definitions.clear();
    integration_prefixes.clear();
    json_value list = json_value::from_text(system_file_read(str("integrations.json")));
    if (list.type() != json_type_array) return;
    for (const json_value& item : list.array_items()) {
        if (item.type() != json_type_string) continue;
        str text = system_file_read(format_text("%s.json", {format_arg_str(item.text_value())}));
        if (!text.empty()) integration_definition_load(text);
    }
}

void integration_definition_load(const str& text) {
    json_value d = json_value::from_text(text);
    if (d.type() != json_type_object) return;
    str identifier = d.get_string(str("identifier"));
    if (identifier.empty()) return;
    static const char* const fields[][2] = {{"name", "name"},         {"version", "version"}, {"dom_html", "dom-html"},
                                            {"dom_css", "dom-css"},   {"dom_js", "dom-js"},   {"usr_html", "usr-html"},
                                            {"usr_css", "usr-css"},   {"usr_js", "usr-js"},   {"code", "code"}};
    definition& def = integration_definitions[identifier];
    for (const auto& f : fields) def[str(f[0])] = d.get_string(str(f[1]));
    str prefix = d.get_string(str("prefix"));
    if (!prefix.empty()) integration_prefixes[prefix] = identifier;
}

str integration_field(const str& identifier, const str& field) {
    auto it = integration_definitions.find(identifier);
    if (it != integration_definitions.end()) {
        auto f = it->second.find(field);
        return f == it->second.end() ? str() : f->second;
    }
    int row = integrations::rows.find(integrations::identifier, identifier);
    return row > 0 ? row_field(row, field) : str();
}

bool integration_is_builtin(const str& identifier) { return integration_definitions.count(identifier) > 0; }

std::vector<str> integration_builtin_identifiers() {
    std::vector<str> out;
    for (const auto& entry : integration_definitions) out.push_back(entry.first);
    return out;
}

str integration_builtin_field(const str& identifier, const str& field) {
    auto it = integration_definitions.find(identifier);
    if (it == integration_definitions.end()) return str();
    auto f = it->second.find(field);
    return f == it->second.end() ? str() : f->second;
}

str integration_by_prefix(int tenant, const str& prefix) {
    auto it = integration_prefixes.find(prefix);
    if (it != integration_prefixes.end()) return it->second;
    for (int row : integrations::rows.find_all(integrations::prefix, prefix)) {
        str domain = integrations::rows.get(row, integrations::domain);
        if (domain.empty() || domain.to_int() == tenant) return integrations::rows.get(row, integrations::identifier);
    }
    return str();
}

std::vector<str> integrations_for_domain(int tenant, const std::set<int>& accounts) {
    std::vector<str> out;
    if (!domains::rows.exists(tenant)) return out;
    json_value intpub = json_value::from_text(domains::rows.get(tenant, domains::intpub));
    if (intpub.type() != json_type_object) return out;
    std::map<str, const json_value*> members;
    for (const auto& m : intpub.object_members()) members[m.first] = &m.second;
    for (const auto& [identifier, value] : members) {
        if (!known(tenant, identifier)) continue;
        str group = value->get_string(str("group"));
        if (group.empty()) continue;
        bool include = group == "all" || accounts.empty();
        for (auto a = accounts.begin(); !include && a != accounts.end(); ++a)
            include = group_has_member(tenant, group.to_int(), *a);
        if (include) out.push_back(identifier);
    }
    return out;
}

duk_context* integration_context(int tenant, const str& identifier) {
    if (!known(tenant, identifier)) return nullptr;
    str version = tenant_field(tenant, identifier, str("version"));
    str name = format_text("%s.js", {format_arg_str(identifier)});
    auto& entries = integration_contexts[tenant];
    auto it = entries.find(identifier);
    if (it == entries.end()) {
        script_line(9, tenant, format_text("Reload integration %s", {format_arg_str(identifier)}));
        duk_context* ctx = js_new_context();
        if (!ctx) return nullptr;
        {
            js_entry entry(ctx);
            js_push_str(ctx, identifier);
            duk_put_global_string(ctx, "$intr");
        }
        entries[identifier] = integration_entry{version, ctx};
        js_load_file(ctx, str("intr.js"));
        js_load_text(ctx, name, tenant_field(tenant, identifier, str("code")));
        return ctx;
    }
    if (it->second.version != version) {
        script_line(9, tenant, format_text("Load integration %s", {format_arg_str(identifier)}));
        js_load_text(it->second.ctx, name, tenant_field(tenant, identifier, str("code")));
        it->second.version = version;
        return it->second.ctx;
    }
    script_line(9, tenant, format_text("No need to load integration %s", {format_arg_str(identifier)}));
    return it->second.ctx;
}

void integration_contexts_drop_domain(int tenant) {
    auto it = integration_contexts.find(tenant);
    if (it == integration_contexts.end()) return;
    std::map<str, integration_entry> entries;
    entries.swap(it->second);
    integration_contexts.erase(it);
    // Each heap goes once the callbacks still holding it have ended.
    for (auto& e : entries) js_context_unref(e.second.ctx, "Integration");
}

int integration_context_count() {
    int n = 0;
    for (const auto& t : integration_contexts) n += int(t.second.size());
    return n;
}

void js_hook_oninit(int tenant) {
    script_line(9, tenant, str("Initialize integrations"));
    for (const str& identifier : integrations_for_domain(tenant, {})) {
        script_line(9, tenant, str("Initialize integrations"));
        duk_context* ctx = integration_context(tenant, identifier);
        if (!ctx) continue;
        str label = format_text("Action oninit for %s", {format_arg_str(identifier)});
        resource_scope scope("hook", label);
        init_args a{tenant, &label};
        if (!js_protected(ctx, init_body, &a))
            LOG_AT(log_script, 1, 0, format_text("JavaScript threw error oninit for %s", {format_arg_str(identifier)}));
    }
}
