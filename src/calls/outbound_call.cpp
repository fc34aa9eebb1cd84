#include "calls/outbound_call.h"
#include "config/catalogue.h"
#include "storage/object_store.h"
#include "storage/table.h"

namespace {

const str col_is("is"), col_if("if"), col_i1("i1"), col_i2("i2"), col_i3("i3"), col_i5("i5"), col_i6("i6");

}  // namespace

outbound_call::outbound_call(int call_object, int leg) : cobj_id(call_object), leg_id(leg) {
    if (leg_id == 0) leg_id = cobjs.get(cobj_id, str("leg")).to_int();
    port = legs.get(leg_id, str("id"));
    account_id = cobjs.get(cobj_id, str("iu")).to_int();
    loaded_is = cobjs.get(cobj_id, col_is);
    loaded_if = cobjs.get(cobj_id, col_if);
    loaded_i1 = cobjs.get(cobj_id, col_i1);
    loaded_i2 = cobjs.get(cobj_id, col_i2);
    loaded_i3 = cobjs.get(cobj_id, col_i3);
    loaded_i5 = cobjs.get(cobj_id, col_i5);
    loaded_i6 = cobjs.get(cobj_id, col_i6);
    domain_id = cobjs.get(cobj_id, str("domain")).to_int();
    state = loaded_is;
    prompts = loaded_if;
    extension = loaded_i1;
    pin = loaded_i2;
    number = loaded_i3.field(0, ' ');
    more_numbers = loaded_i3.fields_from(1, ' ');
    max_duration = loaded_i5;
    digits = loaded_i6;
}

outbound_call::~outbound_call() {
    if (!cobjs.exists(cobj_id)) return;
    bool written = false;
    auto write = [&](const str& column, const str& value, const str& loaded) {
        if (value == loaded) return;
        cobjs.set(cobj_id, column, value);
        written = true;
    };
    write(col_is, state, loaded_is);
    write(col_if, prompts, loaded_if);
    write(col_i1, extension, loaded_i1);
    write(col_i2, pin, loaded_i2);
    write(col_i3, more_numbers.empty() ? number : number + " " + more_numbers, loaded_i3);
    write(col_i5, max_duration, loaded_i5);
    write(col_i6, digits, loaded_i6);
    if (written) table_row_changed(&cobjs, cobj_id);
}
