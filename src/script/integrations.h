// A tenant's integrations: named scripts of their own, each in a context of
// its own, that get the tenant's call records and call states.
#pragma once
#include <set>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;
class str;

// Forward reference, least form until the integrations are loaded: no tenant has an active integration yet.
std::vector<str> integrations_for_domain(int tenant, const std::set<int>& accounts);
// Forward reference, least form until the integrations are loaded: no integration has a context yet.
duk_context* integration_context(int tenant, const str& id);
