#include "config/account_location.h"
#include "config/catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

const char* const location_fields[] = {"name", "comment", "street", "apartment", "city",     "state",
                                       "zip",  "country", "callback", "latitude", "longitude"};
const str col_location("location"), col_domain("domain"), col_default_location("default_location"),
    col_timestamp("timestamp");

str field_of(const std::map<str, str>& fields, const char* name) {
    auto it = fields.find(str(name));
    return it == fields.end() ? str() : it->second;
}

bool row_matches(int row, const std::map<str, str>& fields) {
    for (const char* f : location_fields)
        if (!(locations.get(row, str(f)) == field_of(fields, f))) return false;
    return true;
}

bool tenant_row(int tenant, int row) { return row > 0 && locations.exists(row) && locations.get(row, col_domain) == str(tenant); }

str now_seconds() { return str(long(usec_time::now().seconds())); }

// A row still named by an account or as a tenant's default stays: deleting it
// would take the address from the emergency calls of those.
void release(int tenant, int row) {
    if (!tenant_row(tenant, row)) return;
    if (!users.find_all(col_location, str(row)).empty()) return;
    if (!domains.find_all(col_default_location, str(row)).empty()) return;
    locations.delete_row(row);
}

}  // namespace

void account_location_set(int tenant, int account, const std::map<str, str>& fields) {
    if (tenant <= 0 || account <= 0 || !users.exists(account)) return;
    int current = users.get(account, col_location).to_int();
    if (tenant_row(tenant, current) && row_matches(current, fields)) {
        locations.set(current, col_timestamp, now_seconds(), true, true);
        return;
    }
    users.set(account, col_location, str(), true, true);
    release(tenant, current);
    bool empty = true;
    for (const char* f : location_fields)
        if (!field_of(fields, f).empty()) empty = false;
    if (empty) return;
    int row = 0;
    for (int candidate : locations.find_all(col_domain, str(tenant)))
        if (row_matches(candidate, fields)) {
            row = candidate;
            break;
        }
    if (row == 0) {
        row = locations.new_row(false);
        locations.set(row, col_domain, str(tenant), false, false);
        for (const char* f : location_fields) locations.set(row, str(f), field_of(fields, f), false, false);
    }
    locations.set(row, col_timestamp, now_seconds(), true, true);
    users.set(account, col_location, str(row), true, true);
}
