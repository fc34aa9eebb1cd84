// Compiled by the build's checks, never linked: with QUILM_CELL_BY_TEXT a call
// object's cell given by its text, as a misspelt one would be, must not
// compile, nor with QUILM_CELL_WRONG_TYPE a field given a value of another
// type than its own (a tenant's id as text); without either the same access
// by field, with values of the fields' types, must.
#include "calls/call_records.h"

int call_cell_read(int id) {
#if defined(QUILM_CELL_BY_TEXT)
    return cobjs.get(id, str("domian")).length();
#elif defined(QUILM_CELL_WRONG_TYPE)
    cobjs.set(id, cobj_col::domain, str("7"));
    return 0;
#else
    cobjs.set(id, cobj_col::domain, 7);
    legs.set(id, leg_col::start_time, usec_time::from_seconds(1));
    return cobjs.get(id, cobj_col::domain) + legs.get(id, leg_col::account) + cobjs.get(id, cobj_col::from).length() +
           int(legs.get(id, leg_col::start_time).v != 0);
#endif
}
