// The originator's outgoing fax call.
#include "calls/call_originator.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "core/format.h"
#include "core/log.h"

bool call_originator::send_fax(const str& destination, const std::vector<str>&, int) {
    cobj_hangup(call, 486, str("Busy Here"), false);
    LOG_AT_WITH_DOMAIN(log_app, 5, account_domain_id(account),
                       format_text("Fax: Calling %s failed", {format_arg_str(destination)}));
    return false;
}
