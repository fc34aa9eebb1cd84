// The copy of the whole local state into the root database at start-up
// (--save-mongodb): the settings, one record per tenant in "domains", the
// rows of the replicated tables per tenant, the tenants' recordings and the
// system's audio folders. Tenants follow one another reply by reply.
#pragma once

class str;

// The ready callback of the start-up's connection.
void replicate_settings();
void replicate_next_domain(const str& context, const str& document);
void replicate_tenant_tables(int tenant);
// Every row of the table without an object id gets one.
void assign_object_ids(const str& table_name);
// The rows of the table the tenant owns, handed to the row write.
void replicate_table(const str& table_name, int tenant);
// Tests: the tenants still to copy.
int replication_queue_size();
