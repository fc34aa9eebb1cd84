// The tenant's feature (star) codes: one column of domains per code, and the
// code each new tenant starts with. The star-code features give the codes their
// meaning; this unit only knows the columns and their defaults.
#pragma once

#include "storage/column.h"

class str;

// One code column of domains with its default; an empty default means a new
// tenant has no code for that feature.
struct feature_code_column {
    column field;
    const char* default_code;
};

// The 64 code columns in the order domains declares them.
int feature_code_column_count();
const feature_code_column& feature_code_column_at(int index);
// The default of a code column; empty for a column without a default or one
// that is not a code column.
str feature_code_default(const str& column);

// Writes every code that has a default into the tenant's row and saves the row
// once at the end. Columns without a default are left as they are.
void domain_set_default_codes(int tenant);
