#include "features/queues/queue_outbound.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_login.h"
#include "sip/name_addr.h"
#include "storage/object_store.h"
#include "storage/disk_table.h"
#include "storage/table.h"

namespace {

const str col_user("user"), col_status("status"), col_number("number"), col_name("name");

void reject(acd_call& view, const str& prompt) {
    view.play(prompt, false);
    view.set_state(str("rejecting"));
}

void enter_queue_context(acd_call& view, int queue) {
    call_set_context(view.call, queue, str("acd"), 0);
    cobjs.set(view.call, str("ia"), str(queue));
}

}  // namespace

void acd_start_outbound_list(acd_call& view, int queue, int agent, bool start) {
    cobj_set_phase(view.call, str());
    enter_queue_context(view, queue);
    cobjs.set(view.call, str("wakeup"), str());
    view.queue = queue;
    view.tenant = account_domain_id(queue);
    str queue_name = account_name(queue);
    if (!acd_agent_logged_in(agent, queue)) {
        view.log(5, format_text("Caller %s is not logged into the agent group %s",
                                {format_arg_str(account_name(agent)), format_arg_str(queue_name)}));
        reject(view, str("$a/ex_permission.wav"));
        return;
    }
    int_set rows = outbounds.find_all(col_user, str(queue));
    if (rows.empty()) {
        view.log(5, format_text("No numbers found in the outbound list for user %s", {format_arg_str(queue_name)}));
        reject(view, str("$a/pb_ob_empty.wav"));
        return;
    }
    int entry = 0;
    for (int row : rows)
        if (outbounds.get(row, col_status) != "Ok") {
            entry = row;
            break;
        }
    if (entry == 0) {
        if (start) {
            view.log(5, format_text("Looks like all the outbound numbers are already called successfully for user %s",
                                    {format_arg_str(queue_name)}));
            reject(view, str("$a/pb_ob_no_pending.wav"));
        } else {
            view.log(5, format_text("Completed the outbound list for user %s", {format_arg_str(queue_name)}));
            reject(view, str("$a/pb_ob_all_completed.wav"));
        }
        return;
    }
    str number = outbounds.get(entry, col_number);
    view.log(5, format_text("Starting the outbound call to %s, agent %s",
                            {format_arg_str(number), format_arg_str(account_name(agent))}));
    int primary = view.leg;
    name_addr to = name_addr::from_text(legs.get(primary, str("to")));
    to.uri.set_user(account_normalize_phone_number(view.tenant, number));
    str name = outbounds.get(entry, col_name);
    if (!name.empty()) to.set_display_name(name);
    legs.set(primary, str("to"), to.to_text());
    cobj_dial_number(agent, account_dial_plan_id(agent), view.call, number);
    enter_queue_context(view, queue);
    view.set_state(str("obs"));
    cobjs.set(view.call, str("outbound"), str(entry));
}

void acd_outbound_number_done(acd_call& view, const str& key) {
    int row = cobjs.get(view.call, str("outbound")).to_int();
    if (key == "#" && row > 0 && outbounds.exists(row)) {
        outbounds.delete_row(row);
        acd_update_callback_notification(view.tenant, view.queue);
    }
    int other = cobj_other_leg(view.call, 0);
    if (other) leg_hangup(view.call, other, 486, str("Busy Here"));
    if (view.state == "obc" || view.state == "obp") {
        int agent = legs.get(view.leg, str("ext")).to_int();
        acd_start_outbound_list(view, view.queue, agent, false);
    }
}
