/*
 * Refuses each queue callback: the call object is hung up first, then the failure is logged under
 * the tenant of the call's account. The row, timeout and flag go unread.
 */
#include "calls/queue_callback_calls.h"
#include "calls/call_originator.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

bool start_queue_callback(call_originator& call, const str& number, const str& queue_name, int, int, const str&) {
    cobj_hangup(call.call, 486, str("Busy Here"), false);
    LOG_AT_WITH_DOMAIN(log_app, 5, account_domain_id(call.account),
                       format_text("Queue %s: callback call to %s failed",
                                   {format_arg_str(queue_name), format_arg_str(number)}));
    return false;
}
