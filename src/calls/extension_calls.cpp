#include "calls/extension_calls.h"
#include "calls/ring_devices.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "storage/object_store.h"

int extension_call_ring(int call_object, int account) {
    int calling_leg = cobjs.get(call_object, str("leg")).to_int();
    name_addr from = name_addr::from_text(cobjs.get(call_object, str("from")));
    name_addr to = name_addr::from_text(account_name_addr(account, str()));
    int_set started = ring_account_devices(account_call_registrations(account), call_object, calling_leg, from, to,
                                           str(), account, account, 0, 0);
    int count = int(started.size());
    if (count == 0) cobj_hangup(call_object, 480, str("Temporarily Unavailable"), false);
    return count;
}
