/*
 * Links an account to a locations row holding the eleven address texts a caller supplies. Because
 * rows are shared, the address cells of an existing row are not edited here; a changed address
 * moves the account to a matching or new row, and the old one is deleted once nothing refers to
 * it. Names, members and columns are tied together only by their index, so field_names, field()
 * and location_columns must keep the same order.
 */
#include "config/account_location.h"
#include "config/columns/domains.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/str.h"
#include "storage/table.h"

const char* const location_record::field_names[location_record::field_count] = {
    "name", "comment", "street", "apartment", "city", "state", "zip", "country", "callback", "latitude", "longitude"};

// i must be from 0 to field_count - 1, as it indexes the array directly.
str& location_record::field(int i) {
    str* fields[field_count] = {&name, &comment, &street, &apartment, &city, &state,
                                &zip,  &country, &callback, &latitude, &longitude};
    return *fields[i];
}

// The cast is sound because the other overload only picks a member and changes nothing; it keeps
// the order in one place.
const str& location_record::field(int i) const { return const_cast<location_record*>(this)->field(i); }

bool location_record::operator==(const location_record& o) const {
    for (int i = 0; i < field_count; i++)
        if (!(field(i) == o.field(i))) return false;
    return true;
}

location_record::location_record(int row) { location_record_fill(*this, row); }

namespace {

// The columns of the fields, in their order.
const column location_columns[location_record::field_count] = {
    locations::name, locations::comment, locations::street,   locations::apartment, locations::city,     locations::state,
    locations::zip,  locations::country, locations::callback, locations::latitude,  locations::longitude};

}  // namespace

void location_record_fill(location_record& record, int row) {
    bool exists = locations::rows.exists(row);
    for (int i = 0; i < location_record::field_count; i++)
        record.field(i) = exists ? locations::rows.get(row, location_columns[i]) : str();
}

namespace {

// A missing row reads as all empty and would match an empty record, so rows are checked or found
// before they get here.
bool row_matches(int row, const location_record& fields) { return location_record(row) == fields; }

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

void account_location_set(int tenant, int account, const location_record& fields) {
    if (tenant <= 0 || account <= 0 || !users::rows.exists(account)) return;
    int current = users::rows.get(account, users::location).to_int();
    // tenant_row guards against a cell that is empty, names a deleted row or points into another
    // tenant.
    if (tenant_row(tenant, current) && row_matches(current, fields)) {
        locations::rows.set(current, locations::timestamp, now_seconds(), true, true);
        return;
    }
    // The link must be cleared before release, which would otherwise find this account still using
    // the row and keep it. If account 14 also uses the row, it stays.
    users::rows.set(account, users::location, str(), true, true);
    release(tenant, current);
    // An all-empty record means no location, so the link stays cleared.
    if (fields == location_record()) return;
    int row = 0;
    for (int candidate : locations::rows.find_all(locations::domain, str(tenant)))
        if (row_matches(candidate, fields)) {
            row = candidate;
            break;
        }
    if (row == 0) {
        row = locations::rows.new_row(false);
        locations::rows.set(row, locations::domain, str(tenant), false, false);
        for (int i = 0; i < location_record::field_count; i++)
            locations::rows.set(row, location_columns[i], fields.field(i), false, false);
    }
    locations::rows.set(row, locations::timestamp, now_seconds(), true, true);
    // Linked last, when the row has its tenant and address.
    users::rows.set(account, users::location, str(row), true, true);
}
