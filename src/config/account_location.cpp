#include "config/account_location.h"
#include "config/catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

const char* const location_fields[] = {"name", "comment", "street", "apartment", "city",     "state",
                                       "zip",  "country", "callback", "latitude", "longitude"};

str field_of(const std::map<str, str>& fields, const char* name) {
    auto it = fields.find(str(name));
    return it == fields.end() ? str() : it->second;
}

bool row_matches(int row, const std::map<str, str>& fields) {
    for (const char* f : location_fields)
        if (!(locations::rows.get(row, column_named(locations::rows, str(f))) == field_of(fields, f))) return false;
    return true;
}

bool tenant_row(int tenant, int row) { return row > 0 && locations::rows.exists(row) && locations::rows.get(row, locations::domain) == str(tenant); }

str now_seconds() { return str(long(usec_time::now().seconds())); }

// A row still named by an account or as a tenant's default stays: deleting it
// would take the address from the emergency calls of those.
void release(int tenant, int row) {
    if (!tenant_row(tenant, row)) return;
    if (!users::rows.find_all(users::location, str(row)).empty()) return;
    if (!domains::rows.find_all(domains::default_location, str(row)).empty()) return;
    locations::rows.delete_row(row);
}

}  // namespace

void account_location_set(int tenant, int account, const std::map<str, str>& fields) {
    if (tenant <= 0 || account <= 0 || !users::rows.exists(account)) return;
    int current = users::rows.get(account, users::location).to_int();
    if (tenant_row(tenant, current) && row_matches(current, fields)) {
        locations::rows.set(current, locations::timestamp, now_seconds(), true, true);
        return;
    }
    users::rows.set(account, users::location, str(), true, true);
    release(tenant, current);
    bool empty = true;
    for (const char* f : location_fields)
        if (!field_of(fields, f).empty()) empty = false;
    if (empty) return;
    int row = 0;
    for (int candidate : locations::rows.find_all(locations::domain, str(tenant)))
        if (row_matches(candidate, fields)) {
            row = candidate;
            break;
        }
    if (row == 0) {
        row = locations::rows.new_row(false);
        locations::rows.set(row, locations::domain, str(tenant), false, false);
        for (const char* f : location_fields) locations::rows.set(row, column_named(locations::rows, str(f)), field_of(fields, f), false, false);
    }
    locations::rows.set(row, locations::timestamp, now_seconds(), true, true);
    users::rows.set(account, users::location, str(row), true, true);
}
