#include "config/call_objects.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "storage/table.h"
#include "config/call_records.h"

provider<void(int, int, int, int, const str&, const str&)> cobj_log("cobj_log", provider_need::required);
provider<void(int, int, const str&, bool)> cobj_hangup("cobj_hangup", provider_need::required);

void cobj_write_back::cell(cobj_field column, const str& value, const str& loaded) {
    if (value == loaded) return;
    cobjs.set(call, column, value);
    written = true;
}

cobj_write_back::~cobj_write_back() {
    if (written) table_row_changed(&cobjs, call);
}
