/*
 * Decides whether a value may be stored, by looking up its kind in a table of byte limits and
 * UTF-8 demands. A write path that knows just the column first turns its name into a kind with
 * field_limit_of_column, then asks field_limit_fits. Tenant names take a further test of their
 * label lengths. All tables are constant, so nothing is remembered between calls.
 */
#include "config/field_limits.h"
#include "core/str.h"
#include "util/text.h"
#include <cstring>

namespace {

struct limit_row {
    field_limit kind;
    int64_t bytes;
    bool utf8;   // the value must be valid UTF-8
};

// In the order of the kinds, so that a kind is its own index.
const limit_row limits[] = {
    {field_limit::tenant_name, 253, false},         {field_limit::account_name, 64, false},
    {field_limit::person_name, 255, true},          {field_limit::free_text, 65536, true},
    {field_limit::button_profile, 1048576, true},   {field_limit::uploaded_file, 16777216, false},
    {field_limit::mac_address, 12, false},          {field_limit::json_document, 2097152, false},
};
constexpr int limit_count = int(sizeof limits / sizeof limits[0]);

// Gives null for a number outside the table and for a row out of step with the enum, so a
// misplaced row makes field_limit_fits refuse the value instead of applying another kind's limit.
const limit_row* row_of(field_limit kind) {
    int i = int(kind);
    return i >= 0 && i < limit_count && limits[i].kind == kind ? &limits[i] : nullptr;
}

struct named_kind {
    const char* column;
    int length;
    field_limit kind;
};
// sizeof counts the closing zero byte, hence the minus one: "alias" gives 6 - 1 = 5.
#define named(text, kind) {text, int(sizeof text) - 1, field_limit::kind}
const named_kind named_columns[] = {
    named("first_name", person_name),       named("last_name", person_name),  named("display_name", person_name),
    named("display", person_name),          named("faxname", person_name),    named("position", person_name),
    named("name", person_name),             named("buttons", button_profile), named("button_profile", button_profile),
    named("btmpl", button_profile),         named("alias", account_name),
};
#undef named

// Texts with no byte of 0x80 or above are valid as they are: most settings.
bool ascii_only(const str& value) {
    const unsigned char* p = value.udata();
    int n = value.length(), i = 0;
    for (; i + 8 <= n; i += 8) {
        // Copying through memcpy allows any alignment. The mask tests the top bit of eight bytes
        // at once.
        uint64_t x;
        memcpy(&x, p + i, 8);
        if (x & 0x8080808080808080ull) return false;
    }
    for (; i < n; i++)
        if (p[i] & 0x80) return false;
    return true;
}

}  // namespace

int64_t field_limit_bytes(field_limit kind) {
    const limit_row* row = row_of(kind);
    return row ? row->bytes : 0;
}

bool field_limit_fits(field_limit kind, const str& value) {
    const limit_row* row = row_of(kind);
    if (!row || int64_t(value.length()) > row->bytes) return false;
    if (kind == field_limit::tenant_name) return tenant_name_fits(value);
    return !row->utf8 || ascii_only(value) || is_valid_utf8(value);
}

field_limit field_limit_of_column(const str& column) {
    // Every update asks for each member: length and first byte settle most.
    int n = column.length();
    const char* text = column.data();
    // The length is compared first, so an empty column name matches no row and its first byte is
    // not read.
    for (const named_kind& c : named_columns)
        if (c.length == n && c.column[0] == text[0] && memcmp(c.column, text, size_t(n)) == 0) return c.kind;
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
        // A label of 63 bytes passes and the 64th byte fails. Four labels of 63 with three dots
        // make 255 bytes and already fail the total of 253.
        if (++label > 63) return false;
    }
    return true;
}
