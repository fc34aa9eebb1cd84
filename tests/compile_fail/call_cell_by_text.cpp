// Compiled by the build's checks, never linked: with QUILM_CELL_BY_TEXT a call
// object's cell given by its text, as a misspelt one would be, must not
// compile; without it the same access by field must.
#include "calls/call_records.h"

int call_cell_read(int id) {
#ifdef QUILM_CELL_BY_TEXT
    return cobjs.get(id, str("domian")).length();
#else
    return cobjs.get(id, cobj_col::domain).length() + legs.get(id, leg_col::ext).length();
#endif
}
