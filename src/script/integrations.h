// A tenant's integrations: named scripts of their own, built in or stored in
// the table `integrations`, each running in a context of its own per tenant,
// switched on by the tenant's `intpub` and limited to a group of accounts.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <set>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;
// A number and a text, as the integration hooks keep a call: its tenant id
// and its identifier.
struct int_text_pair {
    int32_t number = 0;
    str text;
};

// The built-in definitions from "integrations.json" and the files it lists.
void integration_definitions_load();
void integration_definition_load(const str& text);
str integration_field(const str& identifier, const str& field);
// The built-in packages: whether one has the identifier, their identifiers in
// ascending order, and a field of one (empty when there is none). A built-in
// package's prefix is only in the prefix index, never one of its fields.
bool integration_is_builtin(const str& identifier);
std::vector<str> integration_builtin_identifiers();
str integration_builtin_field(const str& identifier, const str& field);
// The identifier serving the first path word for the tenant; empty when none.
str integration_by_prefix(int tenant, const str& prefix);
// The tenant's active integrations that concern the accounts, in identifier order.
std::vector<str> integrations_for_domain(int tenant, const std::set<int>& accounts);
// The integration's context for the tenant, made or reloaded as its version says.
duk_context* integration_context(int tenant, const str& identifier);
void integration_contexts_drop_domain(int tenant);
int integration_context_count();
// `oninit` of each integration the tenant switched on.
void js_hook_oninit(int tenant);
