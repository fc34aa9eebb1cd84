// The originator's outgoing fax call.
#include "calls/call_originator.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "core/log.h"
#include "storage/object_store.h"

bool call_originator::start_fax(const str& destination, const std::vector<str>&, int limit) {
    kind = str("fax");
    answer_limit = limit;
    first_party = destination;
    second_party = str();
    presented_number = str();
    cobjs.set(call, str("flag"), str("fax"));
    // Without the page encoder nothing could be sent: the call must not ring.
    LOG_AT_WITH_DOMAIN(log_app, 3, account_domain_id(account), str("Fax sending is not available"));
    hang_up();
    return false;
}
