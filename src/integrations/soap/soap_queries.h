// The read-only SOAP management requests: an account's registrations and
// subscriptions listed, a tenant's registrations counted, and the ids of a
// memory table's rows found by column values, with paging from either end.
#pragma once

class str;

str soap_get_registrations(const str& content);
str soap_get_registration_count(const str& content);
str soap_db_search(const str& content);
