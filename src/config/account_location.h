// An account's emergency location as the REST user settings and the scripts
// write it: the account's `location` cell names a `locations` row of its
// tenant, shared by every account (and the tenant's default) with the same
// eleven fields.
#pragma once
#include "core/str.h"

// The eleven texts of a `locations` row, in column order.
struct location_record {
    str name, comment, street, apartment, city, state, zip, country, callback, latitude, longitude;

    location_record() = default;
    // The row's columns (location_record_fill).
    explicit location_record(int row);

    static constexpr int field_count = 11;
    // The column names, in the order of the fields.
    static const char* const field_names[field_count];
    str& field(int i);
    const str& field(int i) const;
    bool operator==(const location_record& o) const;
};

// Each field from the column of its name of the row; empty for a column not
// set or a row that does not exist.
void location_record_fill(location_record& record, int row);

// An equal current location only gets a new timestamp; else the old row is
// released (deleted when no account's `location` and no tenant's
// `default_location` names it), an equal row of the tenant is linked or a new
// one made (none when every field is empty), and the account's `location`
// holds its id or nothing. The account_set_location provider.
void account_location_set(int tenant, int account, const location_record& fields);
