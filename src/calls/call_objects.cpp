#include "calls/call_objects.h"
#include "core/str.h"
#include "storage/table.h"
#include "calls/call_records.h"

void cobj_write_back::cell(cobj_field column, const str& value, const str& loaded) {
    if (value == loaded) return;
    cobjs.set(call, column, value);
    written = true;
}

cobj_write_back::~cobj_write_back() {
    if (written) table_row_changed(&cobjs, call);
}
