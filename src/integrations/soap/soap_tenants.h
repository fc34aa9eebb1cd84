// The SOAP management requests on tenants and tenant-wide data: tenants made
// and deleted by name, credit added to an account or a tenant, and the plain
// registrations of an account, a tenant or the system counted.
#pragma once

class str;

str soap_create_domain(const str& content);
str soap_delete_domain(const str& content);
str soap_add_credit(const str& content);
str soap_count_registrations(const str& content);
