/*
 * Answers questions about calls and legs from the two stores, cobjs and legs, and hands the
 * answers to provider hooks of other areas. A port is resolved in steps, from its index to the leg
 * with that port key and on to the leg's call object, with 0 for a miss at either step.
 * call_facts_register fills the hooks, so it has to run before they are used.
 */
#include "calls/call_facts.h"
#include "calls/call_queries.h"
#include "calls/call_records.h"
#include "calls/fax_sending.h"
#include "config/call_hooks.h"
#include "core/str.h"
#include "media/media_event_handlers.h"
#include "media/packet_capture.h"
#include "net/snmp_agent.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/caller_id_rules.h"

// The port key is searched as decimal text; a negative index skips the search and counts as no
// leg.
int call_facts_port_leg(int index) { return index < 0 ? 0 : legs.find(leg_col::port_key, str(index)); }

int call_facts_port_call_object(int index) {
    int leg = call_facts_port_leg(index);
    return leg ? legs.get(leg, leg_col::call) : 0;
}

str call_facts_leg_registration(const str& key) {
    int row = legs.find(leg_col::port_key, key);
    return row ? legs.get(row, leg_col::registration) : str();
}

namespace {

str call_id_of(int call_object) { return cobjs.get(call_object, cobj_col::call_id); }

// The leg facts are filled only when the call has a primary leg; otherwise leg_trunk and leg_ext
// keep what the caller put there.
void ani_call_facts(int call, outbound_ani_call& out) {
    out.type = cobjs.get(call, cobj_col::app_name);
    out.flag = cobjs.get(call, cobj_col::special_kind);
    out.from = cobjs.get(call, cobj_col::from);
    out.ofrom = cobjs.get(call, cobj_col::original_from);
    out.group = cobjs.get(call, cobj_col::app_account);
    out.alias = cobjs.get(call, cobj_col::dialled_alias);
    int leg = cobjs.get(call, cobj_col::primary_leg);
    if (leg > 0) {
        out.leg_trunk = legs.get(leg, leg_col::trunk);
        out.leg_ext = legs.get(leg, leg_col::account);
    }
}

void store_sip_log(int leg, const str& log) { legs.set(leg, leg_col::sip_trace, log); }

}  // namespace

void call_facts_register() {
    cobj_tenant.provide(cobj_domain);
    cobj_call_id.provide(call_id_of);
    // Both clears empty the stores directly, not through cobj_delete or leg_remove, so the CDR
    // writing and notices of those do not run.
    call_objects_clear.provide([] { cobjs.clear(); });
    call_legs_clear.provide([] { legs.clear(); });
    outbound_ani_call_facts.provide(ani_call_facts);
    leg_sip_log_store.provide(store_sip_log);
    fax_call_progress.provide(fax_sending_progress);
    snmp_call_object_count.provide([] { return int64_t(cobjs.size()); });
    snmp_call_leg_count.provide([] { return int64_t(legs.size()); });
    snmp_trunk_leg_count.provide([](int trunk) { return int64_t(legs.count(leg_col::trunk, str(trunk))); });
}
