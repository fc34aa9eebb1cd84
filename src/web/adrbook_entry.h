// Writes one address-book entry from a form or a REST body: a new entry or an
// edit of one the writer owns, numbers kept as typed and normalised, speed
// codes kept unique, and the merged views that depend on it dropped.
#pragma once
#include "core/str.h"

class http_request;

struct adrbook_entry_values {
    str number, mobile, fax, first, last, type, cmc, comment, speed, email, company, position;
    bool dnc = false;
    str melody, category;
};

// Entry id "0" (or any text reading 0) adds a row of the tenant (without the
// shared flag, owned by the session's account); with the shared flag any entry
// of the tenant is edited (keeping its owner), without it only the session
// account's own; any other id writes nothing. Returns the row written, 0 when
// nothing was.
int adrbook_entry_save(http_request& connection, int tenant, bool shared, const str& entry_id,
                       const adrbook_entry_values& values);
