// Ringing the extension the call handler holds a call for: group redirect,
// mailbox-only modes, do-not-disturb, forward-all, working hours, forwarding
// without a device, call limits, the anonymous and SPAM policy, then every
// device, the parallel extensions and the cell phones at once, with the
// timers that later move an unanswered call on. Other account types go to
// their own application.
#include "calls/call_dispatch.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_shared.h"
#include "calls/caller_screening.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/autocallback.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "features/call_busy.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "features/group/caller_presentation.h"
#include "features/call_handler_internal.h"
#include "features/call_outcomes.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

uint64_t device_count(const registration_sets& s) { return s.contacts.size() + s.teams.size() + s.push.size(); }

str registrations_text(const registration_sets& s) {
    std::vector<str> parts;
    if (!s.contacts.empty()) parts.push_back(format_text("%d SIP", {format_arg_int(int(s.contacts.size()))}));
    if (!s.push.empty()) parts.push_back(format_text("%d FCM", {format_arg_int(int(s.push.size()))}));
    if (!s.teams.empty()) parts.push_back(format_text("%d Teams", {format_arg_int(int(s.teams.size()))}));
    return str_join_with(parts, str(", "));
}

// A target that is no extension is served by its own call application.
void ring_other_type(call_handler& view) {
    int call = view.call, target = view.target, alias = view.alias;
    if (domain_canonical_to(view.domain))
        cobjs.set(view.record, cobj_col::to, account_name_addr(target, str()));
    cobj_set_phase(call, str());
    str type = users::rows.get(target, users::type);
    view.hand_off();
    if (type == "attendants") {
        call_set_context(call, target, str("attendant"), alias);
        if (call_object* record = cobjs.record(call)) {
            call_handler attendant_view(*record);
            attendant_view.call_extension_by_name(str(), true);
        }
        return;
    }
    if (const char* context = account_type_call_context(type)) {
        call_set_context(call, target, str(context), type == "srvflags" ? 0 : alias);
        // An application that is not there yet: the caller hears that the
        // destination is not there.
        if (!call_dispatch_enter(call)) cobj_hangup(call, 404, str("Not Found"), false);
        return;
    }
}

// What ringing an extension finds out on the way, for the steps after.
struct ring_plan {
    int caller = 0;   // the calling extension; 0 for an outside caller
    str no_answer_destination;
    bool has_mailbox = false;
    int mailbox_timeout = 0;
    registration_sets sets;       // the target's own devices
    registration_sets parallel;   // the devices of its parallel extensions
    bool cell_ok = true;          // its cell phones may ring now
    name_addr from_header;
    str caller_user;
    str cell_time;
    uint64_t devices = 0;
};

// The parties a ringing device sees, and the call's clip to restore after.
struct ring_parties {
    name_addr from;
    name_addr to;
    str clip;
};

// An extension that forwards to a hunt group or queue ("cfg"): the group is
// rung instead; true then.
bool redirected_to_group(call_handler& h, int depth) {
    int group = account_find_by_alias(h.domain, account_setting(h.target, extensions::cfg));
    if (!group || (!account_is_hunt_group(group) && !account_is_acd(group))) return false;
    h.log(6, format_text("Redirecting call to %s to group %s",
                         {format_arg_str(account_name(h.target)), format_arg_str(account_name(group))}));
    h.target = group;
    h.ring(depth + 1);
    return true;
}

// An extension that is a mailbox only, takes faxes, or calls itself where the
// tenant sends that to the mailbox: the call goes to the mailbox; true then.
bool mailbox_takes_call(call_handler& h, int caller) {
    int target = h.target;
    if (account_setting(target, extensions::euse) != "mailbox" && account_setting(target, extensions::mb_enable) != "fax" &&
        (domains::rows.get(h.domain, domains::mailbox_call) == "false" || target != caller))
        return false;
    call_set_context(h.call, target, str("mailbox"), 0);
    h.to_mailbox(str("unconditional"), 0);
    return true;
}

// Where an unanswered call goes on: the no-answer forward when its
// condition holds, and the mailbox with its timeout.
void plan_no_answer(call_handler& h, ring_plan& p) {
    int target = h.target;
    if (forwarding_condition_met(h.call, h.domain, target, account_setting(target, extensions::cfn_times), h.leg,
                                 account_setting(target, extensions::cfn_numbers)))
        p.no_answer_destination = account_normalize_phone_number(h.domain, account_setting(target, extensions::cfn));
    p.has_mailbox = account_has_voice_mailbox(target);
    p.mailbox_timeout = p.has_mailbox ? extension_mailbox_timeout(target) : 0;
}

// Do-not-disturb (its forward or busy) and forward-all take the call before
// any device rings; true when one did.
bool forwarded_at_once(call_handler& h, const ring_plan& p) {
    if (extension_in_dnd(h.target, p.caller) && h.record.override_dnd != "true") {
        str forward = account_setting(h.target, extensions::dnd_forward);
        if (!forward.empty()) h.redirect(forward, str("unconditional"));
        else h.destination_busy();
        return true;
    }
    str cfa = h.applicable_forward(call_forward_always);
    if (cfa.empty()) return false;
    h.redirect(cfa, str("unconditional"));
    return true;
}

// Finds the target's devices (none to push outside working hours) and
// whether its cell phones may ring for this caller; reads the caller's From.
void find_devices(call_handler& h, ring_plan& p) {
    int target = h.target;
    p.sets = account_call_registrations(target);
    if (p.sets.empty())
        h.log(7, format_text("Found no registrations for %s", {format_arg_str(account_name(target))}));
    else
        h.log(7, format_text("Found %s registrations for %s",
                             {format_arg_str(registrations_text(p.sets)), format_arg_str(account_name(target))}));
    if (!extension_cell_phone_enabled(target, true)) {
        h.log(8, format_text("Extension %s is outside of working hours", {format_arg_str(account_name(target))}));
        p.sets.push = int_set();
        p.sets.contacts.erase_all(p.sets.webrtc_push);
        p.cell_ok = false;
    }
    p.from_header = name_addr::from_text(h.record.from);
    p.caller_user = p.from_header.uri.get_user();
    str caller_number = caller_global_number(h.domain, p.caller_user);
    if (p.cell_ok) p.cell_ok = extension_call_precheck(target, caller_number);
}

// An extension without a device to ring (only browsers woken by push) goes
// to its "cfd" forward or is unavailable; one at its call limit is busy.
// True when the call was dealt with.
bool dealt_with_before_ringing(call_handler& h, const ring_plan& p) {
    if (p.sets.contacts == p.sets.webrtc_push) {
        str cfd = account_normalize_phone_number(h.domain, account_setting(h.target, extensions::cfd));
        if (!cfd.empty() && !h.forward_leads_to_caller(cfd)) {
            h.redirect(cfd, str("out-of-service"));
            return true;
        }
        if (!p.cell_ok) {
            h.unavailable();
            return true;
        }
    }
    if (!account_can_take_call(h.target, true, false, p.caller ? 1 : 0)) {
        h.destination_busy();
        return true;
    }
    return false;
}

// The anonymous and SPAM policy: a trunk caller asked for a name, a suspected
// SPAM caller blocked, asked, sent to the mailbox or rejected, a black-listed
// one blocked. True when the policy took the call.
bool screened_out(call_handler& h, const ring_plan& p) {
    using ph = call_handler_phase;
    int call = h.call, target = h.target;
    const str& caller_user = p.caller_user;
    str policy = account_or_domain_setting(h.domain, target, extensions::anonymous, domains::anonymous);
    if (policy == "all" && h.leg && !legs.get(h.leg, leg_col::trunk).empty()) {
        h.ask_caller_name();
        return true;
    }
    if (p.caller || !call_is_spam(call, target, h.domain)) return false;
    if (policy == "true") {
        h.log(7, format_text("Block suspected SPAM caller %s", {format_arg_str(caller_user)}));
        h.blocked();
        return true;
    }
    if (policy == "ask") {
        h.log(7, format_text("Ask suspected SPAM caller %s for name", {format_arg_str(caller_user)}));
        h.ask_caller_name();
        return true;
    }
    if (policy == "mailbox") {
        if (p.has_mailbox) {
            h.log(7, format_text("Send suspected SPAM caller %s to mailbox", {format_arg_str(caller_user)}));
            h.to_mailbox(str("user-busy"), 0);
        } else {
            h.log(7, format_text("No mailbox for suspected SPAM caller %s, disconnecting", {format_arg_str(caller_user)}));
            h.refuse(ph::busy, 486, str("Busy Here"));
        }
        return true;
    }
    if (policy == "reject") {
        h.log(7, format_text("Reject suspected SPAM caller %s", {format_arg_str(caller_user)}));
        notify_black_call(target, call, caller_user);
        h.set_state(ph::blocked);
        return true;
    }
    if (h.record.spam_score == "black") {
        h.log(7, format_text("Caller %s is on black list", {format_arg_str(caller_user)}));
        notify_black_call(target, call, caller_user);
        h.set_state(ph::blocked);
        return true;
    }
    return false;
}

// The devices of the extensions that ring in parallel ("hunt"), when the
// hunt condition holds.
void find_parallel(call_handler& h, ring_plan& p) {
    if (!h.hunt_condition_met()) return;
    for (const str& name : str_split_set(account_setting(h.target, extensions::hunt), ' ')) {
        int member = account_find_by_alias(h.domain, name);
        if (!account_is_extension(member)) continue;
        registration_sets m = account_call_registrations(member);
        p.parallel.contacts.insert_all(m.contacts);
        p.parallel.teams.insert_all(m.teams);
        p.parallel.push.insert_all(m.push);
    }
}

// Arms the timers that move an unanswered call on: mailbox, no-answer
// forward or the tenant's no-answer, and the cell phones' delay; counts the
// devices.
void arm_ring_timers(call_handler& h, ring_plan& p) {
    int target = h.target;
    if (p.has_mailbox) h.arm_timer(p.mailbox_timeout, str("mailbox"));
    if (!p.no_answer_destination.empty()) h.arm_timer(extension_cfn_timeout(target), str("extension"));
    else h.arm_timer(domain_noanswer_timeout(target), str("noanswer"));
    p.devices = device_count(p.sets) + device_count(p.parallel);
    bool has_cell_phones = cells::rows.find(cells::user, str(target)) != 0;
    p.cell_time = account_setting(target, extensions::cell_time);
    if (p.cell_ok && has_cell_phones && p.devices > 0 && p.cell_time.to_int() > 0)
        h.arm_timer(p.cell_time.to_int(), str("cell"));
}

// The call alerts: pending callbacks between caller and target end, and the
// target's "call_return" remembers a caller it can call back.
void start_alerting(call_handler& h, ring_plan& p) {
    int call = h.call, target = h.target, caller = p.caller;
    if (caller) {
        autocallback::rows.delete_rows(autocallback::tuser, str(target), autocallback::fuser, str(caller));
        autocallback::rows.delete_rows(autocallback::tuser, str(caller), autocallback::fuser, str(target));
    }
    cobj_set_state(call, str("alerting"));
    if (!uri_user_not_account_or_number(h.domain, p.caller_user))
        account_set_setting(target, extensions::call_return, p.from_header.to_text());
}

// The From and To the devices see (line name, presentation mode, the alias
// dialled), the ring melody and privacy; keeps the clip from before.
ring_parties ring_parties_of(call_handler& h, const ring_plan& p) {
    int call = h.call, target = h.target, domain = h.domain;
    ring_parties parties;
    str line_name = user_alias::rows.get(h.record.dialled_alias, user_alias::text);
    if (line_name.empty() && h.attendant) line_name = attendants::rows.get(h.attendant, attendants::display);
    str mode = h.from_header_mode(p.caller, target);
    parties.clip = h.record.anonymous;
    parties.from = caller_presentation(domain, call, target, line_name, mode);
    str to_user, to_display = account_display_name(target);
    if (h.alias) {
        str name = user_alias::rows.get(h.alias, user_alias::name);
        to_user = phone_number_forms::domain_local_number(domain, name);
        str text = user_alias::rows.get(h.alias, user_alias::text);
        if (!text.empty()) to_display = text;
    } else {
        to_user = account_name(target);
    }
    parties.to = name_addr::from_uri(sip_uri::from_parts(str("sip"), to_user, domain_name(domain), str()));
    parties.to.display_name = to_display;
    cobj_choose_ring_melody(domain, p.caller != 0, target, call);
    cobj_mark_private(call, target);
    return parties;
}

// Rings the target's devices, the parallel extensions' (with their melody
// and a diversion) and the cell phones when no device rings them later;
// true when anything rings.
bool ring_everything(call_handler& h, const ring_plan& p, ring_parties& parties) {
    int call = h.call, target = h.target, leg = h.leg;
    int primary = cobj_primary_leg(call);
    str ppi = primary ? legs.get(primary, leg_col::preferred_identity) : str();
    const ring_request ring{.call_object = call,
                            .calling_leg = leg,
                            .from = parties.from,
                            .to = parties.to,
                            .preferred_identity = ppi,
                            .language_account = target,
                            .called_account = target};
    bool nothing_rings = ring_account_devices(p.sets, ring).empty();
    if (device_count(p.parallel) > 0) {
        str melody = h.record.ring_melody;
        str parallel_melody = account_or_domain_setting(h.domain, target, extensions::melodyh, domains::melodyh);
        if (!parallel_melody.empty()) cobjs.set(h.record, cobj_col::ring_melody, parallel_melody);
        bool divert = h.record.diversion.empty();
        if (divert) call_set_diversion(call, target, str("unconditional"));
        if (!ring_account_devices(p.parallel, ring).empty()) nothing_rings = false;
        if (divert) cobjs.set(h.record, cobj_col::diversion, str());
        cobjs.set(h.record, cobj_col::ring_melody, melody);
    }
    if (p.cell_ok && !p.cell_time.empty() && (p.devices == 0 || p.cell_time.to_int() == 0)) {
        if (h.ring_cell_phones()) nothing_rings = false;
    }
    return !nothing_rings;
}

}  // namespace

void call_handler::ring(int depth) {
    using ph = call_handler_phase;
    stop_fax_detection();
    if (!port.empty()) port_play_music(port, str(), str(), 0, -512);
    if (!target) {
        set_state(ph::not_existing);
        return;
    }
    extension_touch_lastcall(target);
    if (!account_is_extension(target)) {
        ring_other_type(*this);
        return;
    }
    if (redirected_to_group(*this, depth)) return;
    cobjs.set(record, cobj_col::dial_plan, account_dial_plan_id(target));
    ring_plan p;
    p.caller = leg ? legs.get(leg, leg_col::account) : 0;
    if (mailbox_takes_call(*this, p.caller)) return;
    cobj_send_agent_connect(call, target);
    cobjs.set(record, cobj_col::handling_account, target);
    plan_no_answer(*this, p);
    if (forwarded_at_once(*this, p)) return;
    find_devices(*this, p);
    if (dealt_with_before_ringing(*this, p) || screened_out(*this, p)) return;
    find_parallel(*this, p);
    arm_ring_timers(*this, p);
    start_alerting(*this, p);
    ring_parties parties = ring_parties_of(*this, p);
    bool rings = ring_everything(*this, p, parties);
    cobjs.set(record, cobj_col::anonymous, parties.clip);
    if (!rings) {
        log(5, str("Unable to call any device"));
        unavailable();
        return;
    }
    set_state(p.sets.push.empty() ? ph::noise : ph::findapp);
}
