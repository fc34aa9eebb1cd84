/*
 * Writes one log line under the call's domain and then hangs up with 404 Not Found; the value of
 * the code selects nothing.
 */
#include "calls/star_code_least.h"
#include "calls/call_queries.h"
#include "config/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

void starcode_process_code(int call_object, const str& code) {
    cobj_log(call_object, log_app, 8, cobj_domain(call_object),
             format_text("Process star code %s", {format_arg_str(code)}), empty_str);
    cobj_hangup(call_object, 404, str("Not Found"), false);
}
