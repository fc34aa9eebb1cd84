/*
 * Plays the prompts of a PlayMessage request into a call and notes the client's message
 * identifier. The prompt list is filtered first, then the kind of account decides who hears it:
 * the legs with the given Call-ID for an IVR node, the other parties for an extension. The
 * identifier goes into the message cell of the account's rows in csta_sessions, and a DTMF
 * termination sets a flag on the call object.
 */
#include "integrations/csta/csta_play.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/csta/csta_call_control.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "integrations/csta/csta_queries.h"
#include "storage/object_store.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// An empty list starts no playback, so a request whose prompts were all dropped still stores its
// message and gets its reply.
void play_on(int leg, const str& prompts) {
    if (!prompts.empty()) port_play_files(legs.get(leg, leg_col::port_key), prompts, true, false, str());
}

void arm_dtmf_stop(int tenant, int call, const str& termination) {
    // The caller has already lower-cased the value. The extension branch passes call 0 when it
    // found no leg, and nothing is set then.
    if (termination != "dtmfdigitdetected" || call <= 0) return;
    cobj_log(call, log_csta, 8, tenant, str("Termination set to DTMF"), str());
    cobjs.set(call, cobj_col::dtmf_handling, str("true"));
}

// The format in line must take the prompts, the message and the monitor id, in that order. Each
// monitor of the account gets the message, whichever session owns it, and an earlier one is
// overwritten.
void remember_message(int account, const str& prompts, const str& message, const char* line) {
    for (int m : csta_account_monitors(account)) {
        csta_log(5, account_domain_id(account),
                 format_text(line, {format_arg_str(prompts), format_arg_str(message), format_arg_int(m)}));
        csta_sessions.set(m, csta_session_col::message, message);
    }
}

}  // namespace

str csta_safe_prompts(int tenant, const str& prompts) {
    str out;
    for (const str& item : str_split_list(prompts, ' ')) {
        if (!path_item_safe(item)) {
            csta_log(4, tenant, format_text("PlayMessage prompt %s not played: outside the audio folders",
                                            {format_arg_str(item)}));
            continue;
        }
        // The blank is added only between kept items, so a dropped first item leaves no leading
        // blank: ../a b c becomes b c.
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

void csta_play_message(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str call_id, device;
    csta_param_connection(p, "overconnection", call_id, device);
    str prompts = csta_param_text(p, "extensions.playmessage");
    str message = csta_param_text(p, "messagetobeplayed");
    str termination = csta_param_text(p, "termination").to_lower();
    csta_log(8, tenant, format_text("CSTA PlayMessage (%s, %s, %s, %s)", {format_arg_str(device), format_arg_str(call_id),
                                                                          format_arg_str(prompts), format_arg_str(message)}));
    // The log line above shows the list as sent; from here on only the filtered list is used.
    prompts = csta_safe_prompts(tenant, prompts);
    int account = csta_permitted_device(tenant, accounts, device);
    str positive = csta_reply_frame(
        header,
        str("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PlayMessageResponse xmlns=\"") + csta_ns_ed3 + "\"/>",
        tenant);
    if (account > 0 && account_is_ivr_node(account)) {
        int_set found;
        // Several legs may bear the same Call-ID, also in calls of other tenants. Only those whose
        // call belongs to this tenant are kept, and an empty set is answered with invalidCallID.
        if (!call_id.empty())
            for (int leg : legs.find_all(leg_col::sip_call_id, call_id))
                if (cobjs.get(legs.get(leg, leg_col::call), cobj_col::domain) == tenant)
                    found.insert(leg);
        if (found.empty()) return void(reply = csta_framed_error(header, str("invalidCallID")));
        for (int leg : found) {
            play_on(leg, prompts);
            remember_message(account, prompts, message, "CSTA PlayMessage to IVR node: %s %s (%d)");
            arm_dtmf_stop(tenant, legs.get(leg, leg_col::call), termination);
        }
        return void(reply = positive);
    }
    if (account > 0 && account_is_extension(account)) {
        int leg = csta_connection_leg(tenant, call_id, device);
        int call = leg > 0 ? legs.get(leg, leg_col::call) : 0;
        if (leg > 0) {
            // The device's own leg is left out, so the prompts reach the other parties and not the
            // extension that asked for them.
            for (int other : cobj_active_legs(call))
                if (other != leg) play_on(other, prompts);
            // A leg that has barged into another call also talks to the parties there. The prompts
            // are therefore played to the active legs of the listened leg's call too, the listened
            // leg included.
            if (legs.get(leg, leg_col::listen_mode) == "barge" && legs.has_value(leg, leg_col::listened_leg)) {
                int target = legs.get(leg, leg_col::listened_leg);
                int target_call = target > 0 ? legs.get(target, leg_col::call) : 0;
                if (target_call > 0)
                    for (int other : cobj_active_legs(target_call)) play_on(other, prompts);
            }
        }
        // This stands outside the leg test: the message is stored for an extension even when no
        // matching connection was found.
        remember_message(account, prompts, message, "CSTA PlayMessage to extension: %s %s (%d)");
        arm_dtmf_stop(tenant, call, termination);
    }
    reply = positive;
}
