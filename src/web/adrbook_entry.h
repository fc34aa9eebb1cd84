// Writes one address-book entry from a form or a REST body: a new entry or an
// edit of one the writer owns, numbers kept as typed and normalised, speed
// codes kept unique, and the merged views that depend on it dropped.
#pragma once
#include "core/str.h"
#include <cstdint>

class http_request;
struct event_origin;

// The fields of an entry, for the ones a writer sent.
enum adrbook_entry_field : uint32_t {
    adrbook_field_number = 1u << 0,
    adrbook_field_mobile = 1u << 1,
    adrbook_field_fax = 1u << 2,
    adrbook_field_first = 1u << 3,
    adrbook_field_last = 1u << 4,
    adrbook_field_type = 1u << 5,
    adrbook_field_cmc = 1u << 6,
    adrbook_field_comment = 1u << 7,
    adrbook_field_speed = 1u << 8,
    adrbook_field_email = 1u << 9,
    adrbook_field_company = 1u << 10,
    adrbook_field_position = 1u << 11,
    adrbook_field_dnc = 1u << 12,
    adrbook_field_melody = 1u << 13,
    adrbook_field_category = 1u << 14,
};
constexpr uint32_t adrbook_all_fields = (1u << 15) - 1;

struct adrbook_entry_values {
    str number, mobile, fax, first, last, type, cmc, comment, speed, email, company, position;
    bool dnc = false;
    str melody, category;
    // The fields the writer sent: an edit leaves the others as stored. A
    // form sends them all.
    uint32_t given = adrbook_all_fields;
};

// Entry id "0" (or any text reading 0) adds a row of the tenant (without the
// shared flag, owned by the session's account); with the shared flag any entry
// of the tenant is edited (keeping its owner), without it only the session
// account's own; any other id writes nothing. An edit writes only the fields
// given; a new entry has every field, those not given empty. The tenant's
// change log names the writer by the origin the caller found (a session's,
// or that of the request's Basic credentials). Returns the row written, 0
// when nothing was.
int adrbook_entry_save(http_request& connection, const event_origin& origin, int tenant, bool shared,
                       const str& entry_id, const adrbook_entry_values& values);
// The same for a personal entry of the owner, an account of the tenant whose
// settings form is saved (by its user or an administrator of the account).
int adrbook_entry_save_personal(const event_origin& origin, int tenant, int owner, const str& entry_id,
                                const adrbook_entry_values& values);
