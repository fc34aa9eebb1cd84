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
    int call = view.call, target = view.target;
    if (domain_canonical_to(view.domain))
        cobjs.set(call, cobj_col::to, account_name_addr(target, str()));
    cobj_set_phase(call, str());
    str type = users::rows.get(target, users::type);
    view.call = 0;
    if (type == "attendants") {
        call_set_context(call, target, str("attendant"), view.alias);
        call_handler attendant_view(call, 0);
        attendant_view.call_extension_by_name(str(), true);
        return;
    }
    if (const char* context = account_type_call_context(type)) {
        call_set_context(call, target, str(context), type == "srvflags" ? 0 : view.alias);
        // An application that is not there yet: the caller hears that the
        // destination is not there.
        if (!call_dispatch_enter(call)) cobj_hangup(call, 404, str("Not Found"), false);
        return;
    }
}

}  // namespace

void call_handler::ring(int depth) {
    stop_fax_detection();
    if (!port.empty()) port_play_music(port, str(), str(), 0, -512);
    if (!target) {
        set_state(str("not_existing"));
        return;
    }
    extension_touch_lastcall(target);
    if (!account_is_extension(target)) {
        ring_other_type(*this);
        return;
    }
    int group = account_find_by_alias(domain, account_setting(target, str("cfg")));
    if (group && (account_is_hunt_group(group) || account_is_acd(group))) {
        log(6, format_text("Redirecting call to %s to group %s",
                           {format_arg_str(account_name(target)), format_arg_str(account_name(group))}));
        target = group;
        ring(depth + 1);
        return;
    }
    cobjs.set(call, cobj_col::dialplan, account_dial_plan_id(target));
    int caller = leg ? legs.get(leg, leg_col::ext) : 0;
    if (account_setting(target, str("euse")) == "mailbox" || account_setting(target, str("mb_enable")) == "fax" ||
        (domains::rows.get(domain, domains::mailbox_call) != "false" && target == caller)) {
        call_set_context(call, target, str("mailbox"), 0);
        to_mailbox(str("unconditional"), 0);
        return;
    }
    cobj_send_agent_connect(call, target);
    cobjs.set(call, cobj_col::ia, target);

    str no_answer_destination;
    if (forwarding_condition_met(call, domain, target, account_setting(target, str("cfn_times")), leg,
                                 account_setting(target, str("cfn_numbers"))))
        no_answer_destination = account_normalize_phone_number(domain, account_setting(target, str("cfn")));
    bool has_mailbox = account_has_voice_mailbox(target);
    int mailbox_timeout = has_mailbox ? extension_mailbox_timeout(target) : 0;

    if (extension_in_dnd(target, caller) && cobjs.get(call, cobj_col::override_dnd) != "true") {
        str forward = account_setting(target, str("dnd_forward"));
        if (!forward.empty()) redirect(forward, str("unconditional"));
        else destination_busy();
        return;
    }
    str cfa = applicable_forward("cfa");
    if (!cfa.empty()) {
        redirect(cfa, str("unconditional"));
        return;
    }

    registration_sets sets = account_call_registrations(target);
    if (sets.empty())
        log(7, format_text("Found no registrations for %s", {format_arg_str(account_name(target))}));
    else
        log(7, format_text("Found %s registrations for %s",
                           {format_arg_str(registrations_text(sets)), format_arg_str(account_name(target))}));
    bool cell_ok = true;
    if (!extension_cell_phone_enabled(target, true)) {
        log(8, format_text("Extension %s is outside of working hours", {format_arg_str(account_name(target))}));
        sets.push = int_set();
        sets.contacts.erase_all(sets.webrtc_push);
        cell_ok = false;
    }
    name_addr from_header = name_addr::from_text(cobjs.get(call, cobj_col::from));
    str caller_user = from_header.uri.get_user();
    str caller_number = caller_global_number(domain, caller_user);
    if (cell_ok) cell_ok = extension_call_precheck(target, caller_number);

    if (sets.contacts == sets.webrtc_push) {
        str cfd = account_normalize_phone_number(domain, account_setting(target, str("cfd")));
        if (!cfd.empty() && !forward_leads_to_caller(cfd)) {
            redirect(cfd, str("out-of-service"));
            return;
        }
        if (!cell_ok) {
            unavailable();
            return;
        }
    }
    if (!account_can_take_call(target, true, false, caller ? 1 : 0)) {
        destination_busy();
        return;
    }

    str policy = account_or_domain_setting(domain, target, str("anonymous"), str("anonymous"));
    if (policy == "all" && leg && !legs.get(leg, leg_col::trunk).empty()) {
        ask_caller_name();
        return;
    }
    if (!caller && call_is_spam(call, target, domain)) {
        if (policy == "true") {
            log(7, format_text("Block suspected SPAM caller %s", {format_arg_str(caller_user)}));
            blocked();
            return;
        }
        if (policy == "ask") {
            log(7, format_text("Ask suspected SPAM caller %s for name", {format_arg_str(caller_user)}));
            ask_caller_name();
            return;
        }
        if (policy == "mailbox") {
            if (has_mailbox) {
                log(7, format_text("Send suspected SPAM caller %s to mailbox", {format_arg_str(caller_user)}));
                to_mailbox(str("user-busy"), 0);
            } else {
                log(7, format_text("No mailbox for suspected SPAM caller %s, disconnecting", {format_arg_str(caller_user)}));
                refuse(str("busy"), 486, str("Busy Here"));
            }
            return;
        }
        if (policy == "reject") {
            log(7, format_text("Reject suspected SPAM caller %s", {format_arg_str(caller_user)}));
            notify_black_call(target, call, caller_user);
            set_state(str("blocked"));
            return;
        }
        if (cobjs.get(call, cobj_col::score) == "black") {
            log(7, format_text("Caller %s is on black list", {format_arg_str(caller_user)}));
            notify_black_call(target, call, caller_user);
            set_state(str("blocked"));
            return;
        }
    }

    registration_sets parallel;
    if (hunt_condition_met()) {
        for (const str& name : str_split_set(account_setting(target, str("hunt")), ' ')) {
            int member = account_find_by_alias(domain, name);
            if (!account_is_extension(member)) continue;
            registration_sets m = account_call_registrations(member);
            parallel.contacts.insert_all(m.contacts);
            parallel.teams.insert_all(m.teams);
            parallel.push.insert_all(m.push);
        }
    }
    if (has_mailbox) arm_timer(mailbox_timeout, str("mailbox"));
    if (!no_answer_destination.empty()) arm_timer(extension_cfn_timeout(target), str("extension"));
    else arm_timer(domain_noanswer_timeout(target), str("noanswer"));
    uint64_t devices = device_count(sets) + device_count(parallel);
    bool has_cell_phones = cells::rows.find(cells::user, str(target)) != 0;
    str cell_time = account_setting(target, str("cell_time"));
    if (cell_ok && has_cell_phones && devices > 0 && cell_time.to_int() > 0)
        arm_timer(cell_time.to_int(), str("cell"));
    if (caller) {
        autocallback::rows.delete_rows(autocallback::tuser, str(target), autocallback::fuser, str(caller));
        autocallback::rows.delete_rows(autocallback::tuser, str(caller), autocallback::fuser, str(target));
    }
    cobj_set_state(call, str("alerting"));

    if (!uri_user_not_account_or_number(domain, caller_user))
        account_set_setting(target, str("call_return"), from_header.to_text());
    str line_name = user_alias::rows.get(cobjs.get(call, cobj_col::il), user_alias::text);
    if (line_name.empty() && attendant) line_name = attendants::rows.get(attendant, attendants::display);
    str mode = from_header_mode(caller, target);
    str clip = cobjs.get(call, cobj_col::clip);
    name_addr from = caller_presentation(domain, call, target, line_name, mode);
    str to_user, to_display = account_display_name(target);
    if (alias) {
        str name = user_alias::rows.get(alias, user_alias::name);
        to_user = phone_number_forms::domain_local_number(domain, name);
        str text = user_alias::rows.get(alias, user_alias::text);
        if (!text.empty()) to_display = text;
    } else {
        to_user = account_name(target);
    }
    name_addr to = name_addr::from_uri(sip_uri::from_parts(str("sip"), to_user, domain_name(domain), str()));
    to.display_name = to_display;
    cobj_choose_ring_melody(domain, caller != 0, target, call);
    cobj_mark_private(call, target);

    int primary = cobj_primary_leg(call);
    str ppi = primary ? legs.get(primary, leg_col::ppi) : str();
    bool nothing_rings = ring_account_devices(sets, call, leg, from, to, ppi, target, target, 0, 0).empty();
    if (device_count(parallel) > 0) {
        str melody = cobjs.get(call, cobj_col::melody);
        str parallel_melody = account_or_domain_setting(domain, target, str("melodyh"), str("melodyh"));
        if (!parallel_melody.empty()) cobjs.set(call, cobj_col::melody, parallel_melody);
        bool divert = cobjs.get(call, cobj_col::diversion).empty();
        if (divert) call_set_diversion(call, target, str("unconditional"));
        if (!ring_account_devices(parallel, call, leg, from, to, ppi, target, target, 0, 0).empty())
            nothing_rings = false;
        if (divert) cobjs.set(call, cobj_col::diversion, str());
        cobjs.set(call, cobj_col::melody, melody);
    }
    if (cell_ok && !cell_time.empty() && (devices == 0 || cell_time.to_int() == 0)) {
        if (ring_cell_phones()) nothing_rings = false;
    }
    cobjs.set(call, cobj_col::clip, clip);
    if (nothing_rings) {
        log(5, str("Unable to call any device"));
        unavailable();
        return;
    }
    set_state(str(sets.push.empty() ? "noise" : "findapp"));
}
