// The limits of what an operator or a client may store: one table for every
// write path (REST bodies, the web forms, CSV imports), so that a value too
// long for one path is too long for all of them.
#pragma once
#include <cstdint>

class str;

enum class field_limit {
    tenant_name,      // a DNS name: 253 bytes, labels of at most 63
    account_name,     // account numbers and aliases, in characters
    person_name,      // display, first and last names: valid UTF-8
    free_text,        // any other setting
    button_profile,   // the buttons of a phone, which carry whole layouts
    uploaded_file,    // a file whose own size no rule gives
    mac_address,      // 12 hex digits once the separators are gone
    json_document,    // a whole request body of a route that takes no file
};

// The most bytes (characters for account_name, which is ASCII) a value of
// the kind may hold.
int64_t field_limit_bytes(field_limit kind);
// Whether the value fits its kind: within the length, and valid UTF-8 for the
// kinds that are text a person reads.
bool field_limit_fits(field_limit kind, const str& value);
// The kind of a stored column: the name columns by name, anything else free text.
field_limit field_limit_of_column(const str& column);
// For a tenant name: every dot-separated label within 63 bytes and the whole
// within 253, besides the characters domain_name_is_valid allows.
bool tenant_name_fits(const str& name);
