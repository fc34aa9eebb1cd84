#include "features/star_code_processor.h"
#include "calls/call_hangup.h"
#include "config/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "storage/object_store.h"

void star_code_process(int call_object, int leg, int, const str& code) {
    int tenant = cobjs.get(call_object, str("domain")).to_int();
    cobj_log(call_object, log_app, 8, tenant, format_text("Process star code %s", {format_arg_str(code)}), str());
    leg_hangup(call_object, leg, 404, str("Not Found"));
}
