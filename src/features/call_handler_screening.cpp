// A screened caller has said its name and pressed "#": the extension is rung
// as for a plain call, and whoever answers first hears the name and decides.
#include "calls/call_legs.h"
#include "calls/call_shared.h"
#include "calls/caller_screening.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/lookup.h"
#include "core/format.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "features/group/caller_presentation.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// Marks a timeout as not to be armed. The timeouts further down are compared with it by equality,
// so a new timeout must use this same constant when it has nothing to arm.
constexpr int no_timer = 100000;

void add_sets(registration_sets& into, const registration_sets& more) {
    into.contacts.insert_all(more.contacts);
    into.teams.insert_all(more.teams);
    into.push.insert_all(more.push);
}

}  // namespace

// Both early exits call unavailable() before they return false, so the caller has nothing left to
// refuse. True means that the timers are armed, the devices were handed the call and the phase has
// moved to ask3.
bool call_handler::ring_screened_caller() {
    registration_sets sets = account_call_registrations(target);
    str caller_number = caller_global_number(domain, call_caller_user(call));
    bool cell_ok = true;
    if (!extension_cell_phone_enabled(target, true)) {
        // Outside working hours the push targets go, and so do the contacts also listed in
        // webrtc_push. Other contacts still ring, while cell_ok turns off both the delayed and the
        // immediate cell call.
        log(8, format_text("Extension %s is outside of working hours", {format_arg_str(account_name(target))}));
        sets.push = int_set();
        sets.contacts.erase_all(sets.webrtc_push);
        cell_ok = false;
    } else {
        cell_ok = extension_call_precheck(target, caller_number);
    }
    // Having no registration is not enough to give up: with cell_ok true the call goes on, since
    // the extension may still be reached on a cell phone.
    if (sets.empty() && !cell_ok) {
        log(5, str("Registration lost while anonymous call intercept"));
        unavailable();
        return false;
    }
    registration_sets parallel;
    if (hunt_condition_met()) {
        // Names that do not resolve to an extension of the domain are skipped. The hunted devices
        // stay in a set of their own because they ring in a second pass with another melody and a
        // diversion.
        for (const str& name : str_split_set(account_setting(target, extensions::hunt), ' ')) {
            int member = account_find_by_alias(domain, name);
            if (account_is_extension(member)) add_sets(parallel, account_call_registrations(member));
        }
    }
    int caller = legs.get(leg, leg_col::account);
    if (!account_can_take_call(target, true, false, caller ? 1 : 0)) {
        log(5, str("Extension has too many calls to complete anonymous intercept"));
        unavailable();
        return false;
    }
    cobj_mark_private(call, target);
    str cfn = account_normalize_phone_number(domain, account_setting(target, extensions::cfn));
    if (!forwarding_condition_met(call, domain, target, account_setting(target, extensions::cfn_times), leg,
                                  account_setting(target, extensions::cfn_numbers)))
        cfn = str();
    int mailbox = extension_mailbox_timeout(target);
    if (mailbox < 0) mailbox = no_timer;
    int forward = cfn.empty() ? no_timer : extension_cfn_timeout(target);
    int noanswer = cfn.empty() ? domain_noanswer_timeout(target) : no_timer;
    // Mailbox wins over noanswer, and the forward timer is independent of both. With a mailbox
    // timeout of 20 and a forward timeout of 15, both are armed; with mailbox -1 and no cfn, only
    // noanswer can be.
    if (mailbox != no_timer) arm_timer(mailbox, str("mailbox"));
    else if (noanswer != no_timer) arm_timer(noanswer, str("noanswer"));
    if (forward != no_timer) arm_timer(forward, str("extension"));
    // Only contacts count here, not teams or push entries. This number decides whether the cells
    // wait for their timer or are called at once.
    uint64_t devices = sets.contacts.size() + parallel.contacts.size();
    bool has_cells = cells::rows.find(cells::user, str(target)) != 0;
    str cell_time = account_setting(target, extensions::cell_time);
    // With cell_time "10" and two contacts the cells wait for the timer; with no contact, or with
    // "0", they are called at the end of this method. An empty cell_time means neither.
    if (cell_ok && has_cells && !cell_time.empty() && devices != 0 && cell_time.to_int() > 0)
        arm_timer(cell_time.to_int(), str("cell"));
    cobj_set_state(call, str("alerting"));

    str line_name = user_alias::rows.get(record.dialled_alias, user_alias::text);
    if (line_name.empty() && attendant) line_name = attendants::rows.get(attendant, attendants::display);
    str mode = from_header_mode(caller, target);
    // Kept so that the record's value can be put back after ringing, whatever the steps in between
    // do to it.
    str clip = record.anonymous;
    name_addr from = caller_presentation(domain, call, target, line_name, mode);
    name_addr to = name_addr::from_uri(sip_uri::from_parts(str("sip"), account_name(target), domain_name(domain), str()));
    to.display_name = account_display_name(target);
    cobj_choose_ring_melody(domain, caller != 0, target, call);
    int primary = cobj_primary_leg(call);
    str ppi = primary ? legs.get(primary, leg_col::preferred_identity) : str();
    // The from and to values are moved in here, so use them only through ring afterwards. Both
    // ringing passes share it, which keeps target as the called account for hunted devices too.
    const ring_request ring{.call_object = call,
                            .calling_leg = leg,
                            .from = std::move(from),
                            .to = std::move(to),
                            .preferred_identity = ppi,
                            .language_account = target,
                            .called_account = target};
    ring_account_devices(sets, ring);
    if (!parallel.empty()) {
        str melody = record.ring_melody;
        str parallel_melody = account_or_domain_setting(domain, target, extensions::melodyh, domains::melodyh);
        // Melody and diversion are changed on the call record only around this pass, after the
        // extension's own devices were rung. Both must be restored afterwards, or later steps
        // would see the values meant for the hunted devices.
        if (!parallel_melody.empty()) cobjs.set(record, cobj_col::ring_melody, parallel_melody);
        bool divert = record.diversion.empty();
        if (divert) call_set_diversion(call, target, str("unconditional"));
        ring_account_devices(parallel, ring);
        // Clears only a diversion set above; one that the call already carried is left alone.
        if (divert) cobjs.set(record, cobj_col::diversion, str());
        cobjs.set(record, cobj_col::ring_melody, melody);
    }
    cobjs.set(record, cobj_col::anonymous, clip);
    if (cell_ok && has_cells && !cell_time.empty() && (devices == 0 || cell_time.to_int() == 0)) {
        for (int row : cells::rows.find_all(cells::user, str(target)))
            if (cells::rows.get(row, cells::out) != "false") call_cell_number(cells::rows.get(row, cells::number));
    }
    set_state(call_handler_phase::ask3);
    return true;
}
