/*
 * Turns a set of chosen agents into ringing legs of one queued call. acd_ring_agents first settles
 * what holds for the whole call, such as the ring melody and the way the caller is presented, and
 * may hang up legs that still ring from before. It then takes one agent after another, narrows
 * down the devices, rings what is left and decides about cell phones from that remainder. New legs
 * carry the queue in leg_col::member_group, and the agents reached go to the group records at the
 * end. The helpers build the two addresses an agent is shown and book a cell phone leg on the
 * agent.
 */
#include "features/queues/queue_ringing.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_shared.h"
#include "calls/number_rewriting.h"
#include "calls/ring_devices.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/queue_settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_responses.h"
#include "features/queues/group_records.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <climits>

namespace {

// Without a provided handler the agent sees the call's From as it is, whatever text and mode say.
name_addr presented_caller(acd_call& view, int agent, const str& text, const str& mode) {
    if (caller_presentation_for_mode.provided())
        return caller_presentation_for_mode(view.tenant, view.call, agent, text, mode);
    return name_addr::from_text(view.record.from);
}

// The dialled user is looked up for this agent, so two agents may see different names on the same
// call. Without a match the display name of the To stays.
name_addr shown_callee(acd_call& view, int agent) {
    name_addr to = name_addr::from_text(view.record.to);
    str name = address_book_lookup(view.tenant, agent, to.uri.get_user());
    if (!name.empty()) to.display_name = name;
    return to;
}

// The leg gets its account before the count update runs, so the update can already find the leg
// under the agent.
void book_cell_leg(acd_call& view, int agent, int leg) {
    legs.set(leg, leg_col::account, agent);
    cobjs.add_id(view.record, cobj_col::accounts, agent);
    account_call_count_update(agent);
}

}  // namespace

int acd_ring_agents(acd_call& view, const int_set& agents) {
    view.log(8, format_text("Ringing %d agents", {format_arg_int(int(agents.size()))}));
    int call = view.call, queue = view.queue, tenant = view.tenant;
    int primary = view.record.primary_leg;
    str melody = acd_setting(queue, acds::melody);
    // The queue's own melody wins; otherwise the choice depends on whether the calling leg belongs
    // to an account.
    if (!melody.empty()) cobjs.set(view.record, cobj_col::ring_melody, melody);
    else cobj_choose_ring_melody(tenant, legs.get(primary, leg_col::account) > 0,
                                 legs.get(primary, leg_col::account), call);
    str mode = acd_setting_with_fallback(tenant, queue, acds::from_header, domains::from_header, setting_from_header);
    // The text of the dialled alias goes before the queue's display setting, so one queue can
    // announce itself differently per number dialled.
    str text = user_alias::rows.get(view.record.dialled_alias, user_alias::text);
    if (text.empty()) text = acd_setting(queue, acds::display);
    str user = name_addr::from_text(view.record.from).uri.get_user();
    str number = phone_number_forms::domain_global_number(tenant, user);
    // Kept here and written back after the loop, so a change to the column while legs are being
    // created does not outlast this call.
    str clip = view.record.anonymous;

    if (acd_setting(queue, acds::stage_behavior) == "cancel") {
        LOG_AT_WITH_DOMAIN(log_app, 8, tenant, str("Cancel ringing calls"));
        // Must come before the hangups: the count looks at agent legs that rang, and these are
        // about to end. False counts them without regard to how long they rang.
        acd_count_missed_calls(view, false);
        for (int leg : legs.find_all(leg_col::call, call))
            if (leg != primary) leg_hangup(call, leg, 487, str("Request Terminated"));
    }

    // An empty mode, "original" and "id" give false; another value, which makes presented_caller's
    // result a deliberate one, gives true and is passed on as keep_identity.
    bool presents = !mode.empty() && mode != "original" && mode != "id";
    bool no_cell_phones = acd_setting(queue, acds::ncf) == "true";
    str ppi = primary ? legs.get(primary, leg_col::preferred_identity) : str();
    int counted = 0;
    int_set rung;
    for (int agent : agents) {
        str name = account_name(agent);
        name_addr from = presented_caller(view, agent, text, mode);
        name_addr to = shown_callee(view, agent);
        if (!account_can_take_call(agent, true, false, legs.get(primary, leg_col::account) > 0 ? 1 : 0)) {
            view.log(8, format_text("Agent %s can not have more calls", {format_arg_str(name)}));
            continue;
        }
        registration_sets devices = account_call_registrations(agent);
        if (!devices.teams.empty() && domains::rows.get(tenant, domains::teams_in_acd) != "true") {
            cobj_log(call, log_app, 9, tenant,
                     format_text("Don't include Teams when calling %s", {format_arg_str(name)}), empty_str);
            // Dropped before device_left is worked out: an agent registered with nothing but Teams
            // then counts as having no device, and a cell_acd of "unreg" lets the cell phone ring
            // instead.
            devices.teams = int_set();
        }
        bool cell_allowed = true;
        if (!extension_cell_phone_enabled(agent, false)) {
            cobj_log(call, log_app, 8, tenant,
                     format_text("Extension %s is outside of working hours", {format_arg_str(name)}), empty_str);
            // Outside working hours the push targets go, including the contacts reached by web
            // push, and cell phones are barred below. Other registered contacts still ring.
            devices.push = int_set();
            devices.contacts.erase_all(devices.webrtc_push);
            cell_allowed = false;
        }
        bool counted_agent = false;
        // Runs once per cell phone row, so the flag keeps the total per agent: a desk phone and
        // two cell phones add 1 to counted, not 3.
        auto count_agent = [&]() {
            if (!counted_agent) counted++;
            counted_agent = true;
            cobj_mark_private(call, agent);
            rung.insert(agent);
        };
        bool device_left = !devices.empty();
        if (device_left) {
            // from and to are moved away here and must not be read further down; the next agent
            // gets freshly built ones.
            int_set created = ring_account_devices(devices, {.call_object = call,
                                                             .calling_leg = primary,
                                                             .from = std::move(from),
                                                             .to = std::move(to),
                                                             .preferred_identity = ppi,
                                                             .language_account = agent,
                                                             .called_account = agent,
                                                             .keep_identity = presents});
            if (!counted_agent) counted++;
            counted_agent = true;
            if (!created.empty()) {
                cobj_mark_private(call, agent);
                for (int leg : created) legs.set(leg, leg_col::member_group, queue);
                rung.insert(agent);
            }
        }
        str cell_acd = account_setting(agent, extensions::cell_acd);
        if (no_cell_phones) {
            view.log(8, str("Cell phone forking is turned off for this ACD"));
        } else if (!extension_call_precheck(agent, number)) {
            // "true" adds the cell phone next to the devices, "unreg" only when no device was
            // left, and other values leave it out.
            view.log(8, str("Cell phone forking is turned off for this user"));
        } else if (((cell_acd == "unreg" && !device_left) || cell_acd == "true") && cell_allowed) {
            bool placed = false;
            for (int row : cells::rows.find_all(cells::user, str(agent)).to_ordered_set()) {
                if (cells::rows.get(row, cells::out) == "false") continue;
                // Reset for each row, so a call that creates no leg cannot book the previous row's
                // leg again.
                int new_leg = 0;
                int result = place_outbound_call.provided()
                                 ? place_outbound_call(call, primary, queue, cells::rows.get(row, cells::number), INT_MIN,
                                                       true, new_leg)
                                 : 1;
                if (new_leg) {
                    book_cell_leg(view, agent, new_leg);
                    legs.set(new_leg, leg_col::member_group, queue);
                }
                if (result == 0 || result == 5) placed = true;
                count_agent();
            }
            // One update per agent after the last row, and none when no row returned 0 or 5.
            if (placed) dialog_state_schedule_update(agent);
        } else {
            view.log(8, format_text("Do not include the cell phone for agent %s, regs %d",
                                    {format_arg_str(name), format_arg_int(int(devices.contacts.size()))}));
        }
    }
    cobjs.set(view.record, cobj_col::anonymous, clip);
    ongroup_record_ringing(call, queue, rung, int_set());
    return counted;
}
