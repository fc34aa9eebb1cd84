#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/caller_id_updates.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

// The account a leg acts for: its extension, else the account of its call.
int leg_account(int leg) {
    int account = legs.get(leg, str("ext")).to_int();
    if (!account) account = cobjs.get(legs.get(leg, str("ref")).to_int(), str("iu")).to_int();
    return account;
}

bool is_queue_agent(int queue, int account) {
    str list = acds.get(users.get(queue, users_id).to_int(), str("all_agents"));
    for (const str& word : str_split(list, ' ', -1))
        if (!word.empty() && word.to_int() == account) return true;
    return false;
}

}  // namespace

void connect_leg_ports(const str& key_a, const str& key_b, bool answer) {
    connect_call_ports(key_a, key_b);
    if (!answer) return;
    for (const str& key : {key_b, key_a}) {
        int leg = legs.find(str("id"), key);
        if (leg) leg_set_code_and_play(leg, key, str(), false, false, false, str(), 200, str("Ok"), false);
    }
}

void cobj_after_connect(int call_object, int leg, int other_leg) {
    if (!legs.exists(leg) || !legs.exists(other_leg) || !cobj_exists(call_object)) return;
    int former = legs.get(leg, str("ref")).to_int();
    legs.set(leg, str("ref"), str(call_object));
    str key = legs.get(leg, str("id"));
    str other_key = legs.get(other_leg, str("id"));
    leg_update_caller_id(key, leg_remote_party(other_leg));
    leg_update_caller_id(other_key, leg_remote_party(leg));
    connect_leg_ports(key, other_key, false);
    leg_set_state(other_leg, str("connected"));
    leg_set_state(leg, str("connected"));
    cobj_set_state(call_object, str("connected"));
    if (former && former != call_object && cobj_exists(former)) {
        int tenant = cobjs.get(former, str("domain")).to_int();
        cobj_log(former, log_general, 7, tenant, str("Drop call after successful connect"), str());
        cobj_hangup(former, 486, str("Busy Here"), false);
    }
}

bool connect_code_allowed(int leg, int target_leg) {
    if (!legs.exists(leg) || !legs.exists(target_leg) || leg == target_leg) return false;
    int own_call = legs.get(leg, str("ref")).to_int();
    int target_call = legs.get(target_leg, str("ref")).to_int();
    if (own_call == target_call) return false;
    int tenant = cobjs.get(target_call, str("domain")).to_int();
    if (!tenant || cobjs.get(own_call, str("domain")).to_int() != tenant) return false;
    int account = leg_account(leg);
    int owner = cobjs.get(target_call, str("iu")).to_int();
    if (!account || !owner) return false;
    if (account_is_acd(owner)) {
        if (is_queue_agent(owner, account) || group_permission_for(tenant, account, owner, str("acd"))) return true;
        LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                           format_text("ACD %s: Missing permission for %s to connect to call",
                                       {format_arg_str(account_name(owner)), format_arg_str(account_name(account))}));
        return false;
    }
    return account == owner || group_permission_for(tenant, account, owner, str("pickup"));
}
