// Bringing one tenant's services up from its rows: at start-up for every
// tenant, after a restore, and when a tenant arrives from elsewhere.
#pragma once

// Hotel-system scripts, provisioned devices and button layouts, the group
// cache, the integration scripts, the cloud storage providers and the chat
// index of the tenant, in that order.
void tenant_start(int tenant);
