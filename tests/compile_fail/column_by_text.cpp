// Compiled by the build's checks, never linked: with QUILM_COLUMN_BY_TEXT a
// column given by its text, as a misspelt one would be, must not compile;
// without it the same access by named column must.
#include "config/columns/users.h"
#include "storage/table.h"

int named_column_read(int id) {
#ifdef QUILM_COLUMN_BY_TEXT
    return users::rows.get(id, str("domian")).length();
#else
    return users::rows.get(id, users::domain).length();
#endif
}
