// Tenants loaded on demand while a phone registers: a request for a host that
// no loaded tenant has waits while the replication database's tenant for that
// host is loaded, and then gets its registration policy.
#pragma once
#include "core/registry.h"

class str;
class callback_argument;
struct pending_registration;

// Both registered by the replication client (integrations); without them no
// tenant is loaded and the request is treated as one without a tenant.
// The name of the tenant the replication database has for the host; empty
// when none.
// Filled by the root database replication.
extern provider<str(const str& host)> tenant_name_for_host;
// Loads the tenant's tables (with its domains row) and then runs the callback.
// Filled by the root database replication.
extern provider<void(const str& tenant, const callback_argument& done)> tenant_load;

// True when a load of the host's tenant started for the pending request,
// whose policy then follows from tenant_loaded_continue.
bool registration_tenant_load(const pending_registration& pending, const str& host);
// Callback of tenant_load with the pending request as JSON text.
void tenant_loaded_continue(const str& json);
// The JSON form of the pending request, and back.
str pending_registration_json(const pending_registration& pending);
pending_registration pending_registration_from_json(const str& json);
