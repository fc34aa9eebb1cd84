#include "integrations/soap/soap_calls.h"
#include "calls/call_queries.h"
#include "calls/refer_handling.h"
#include "config/endpoints.h"
#include "core/int_set.h"
#include "integrations/soap/soap_requests.h"
#include "calls/call_records.h"
#include <set>

str soap_refer_call(const str& content) {
    str user, destination;
    // The two names are compared as written, letter case included.
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name == "User") user = c.value;
        else if (c.name == "Destination") destination = c.value;
    }
    // A mistyped tenant names no account: the call of an account of the
    // default tenant is not moved instead.
    int account = soap_account_at(user);
    if (account > 0) {
        std::set<int> active = account_active_legs(account).to_ordered_set();
        if (!active.empty()) {
            csta_transfer_request request;
            request.leg = legs.get(*active.begin(), leg_col::port_key);
            request.target = destination;
            handle_transfer_request(request);
        }
    }
    return soap_response("sns:ReferCallResponse", str());
}
