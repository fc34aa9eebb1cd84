#include "config/field_limits.h"
#include "core/str.h"
#include "util/text.h"

namespace {

struct limit_row {
    field_limit kind;
    int64_t bytes;
    bool utf8;   // the value must be valid UTF-8
};

const limit_row limits[] = {
    {field_limit::tenant_name, 253, false},         {field_limit::account_name, 64, false},
    {field_limit::person_name, 255, true},          {field_limit::free_text, 65536, true},
    {field_limit::button_profile, 1048576, true},   {field_limit::uploaded_file, 16777216, false},
    {field_limit::mac_address, 12, false},
};

const char* const person_name_columns[] = {"first_name", "last_name", "display_name", "display", "faxname",
                                           "position",   "name"};
const char* const button_columns[] = {"buttons", "button_profile", "btmpl"};

}  // namespace

int64_t field_limit_bytes(field_limit kind) {
    for (const limit_row& row : limits)
        if (row.kind == kind) return row.bytes;
    return 0;
}

bool field_limit_fits(field_limit kind, const str& value) {
    for (const limit_row& row : limits) {
        if (row.kind != kind) continue;
        if (int64_t(value.length()) > row.bytes) return false;
        if (kind == field_limit::tenant_name) return tenant_name_fits(value);
        return !row.utf8 || is_valid_utf8(value);
    }
    return false;
}

field_limit field_limit_of_column(const str& column) {
    for (const char* name : person_name_columns)
        if (column == name) return field_limit::person_name;
    for (const char* name : button_columns)
        if (column == name) return field_limit::button_profile;
    if (column == "alias") return field_limit::account_name;
    return field_limit::free_text;
}

bool tenant_name_fits(const str& name) {
    if (int64_t(name.length()) > field_limit_bytes(field_limit::tenant_name)) return false;
    int label = 0;
    for (int i = 0; i < name.length(); i++) {
        if (name.at(i) == '.') {
            label = 0;
            continue;
        }
        if (++label > 63) return false;
    }
    return true;
}
