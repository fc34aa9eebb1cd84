// The intercom code rings only the idle desk phones of an extension (apps,
// phones on another call and excluded User-Agents are left out), with the
// intercom ring tone when exactly one remains; the cell-phone code rings the
// extension's cell phones instead of its registrations.
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_shared.h"
#include "calls/caller_id_updates.h"
#include "calls/caller_screening.h"
#include "calls/ring_devices.h"
#include "config/account_list.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/cells.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "features/call_handler.h"
#include "features/group/caller_presentation.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

// Besides bringing the call back to idle with one leg, this stores the text and resolves it to
// target. The target is 0 when no alias matches, and both users of this function test for that
// before going on.
void start_over(call_handler& v, const str& text) {
    cobj_set_phase(v.call, str());
    cobj_hangup_other_legs(v.call, v.leg, 486, str("Busy Here"));
    cobj_clear_callbacks(v.call, false);
    cobj_set_state(v.call, str("idle"));
    v.entered = text;
    v.redirect_to = str();
    v.recorded_name = str();
    v.selection = str();
    v.keys = str();
    v.transfer_back = str();
    v.loops = 0;
    v.target = account_find_by_alias(v.domain, text);
}

// A registration with a live leg of its Call-ID is on a call.
bool registration_busy(const str& call_id) {
    // Without this test an empty Call-ID could match a leg that carries no registration, and the
    // phone would count as busy.
    if (call_id.empty()) return false;
    return legs.find(leg_col::registration, call_id) != 0;
}

}  // namespace

// Tests the contacts one by one and returns a new set, leaving the given one as it is. The reasons
// for leaving a phone out are added to lines, so the caller does the logging; with a null pointer
// the same choice is made silently.
int_set intercom_registrations(const int_set& contacts, const str& entered, const str& excluded_agents,
                               std::vector<str>* lines) {
    int_set kept;
    auto note = [&](const str& line) {
        if (lines) lines->push_back(line);
    };
    for (int r : contacts) {
        str contact = registrations::rows.get(r, registrations::contact);
        if (registration_contact_is_webrtc(contact)) {
            note(format_text("Registration %s for extension %s is an app and will not be called during intercom",
                             {format_arg_str(contact), format_arg_str(entered)}));
            continue;
        }
        if (registration_busy(registrations::rows.get(r, registrations::callid))) {
            note(format_text(
                "Registration %s for extension %s has another call and will not be called during intercom",
                {format_arg_str(contact), format_arg_str(entered)}));
            continue;
        }
        str agent = registrations::rows.get(r, registrations::user_agent);
        str lower = agent.to_lower();
        bool excluded = false;
        // A registration without a User-Agent has nothing to compare and is kept.
        if (!lower.empty()) {
            for (int i = 0;; i++) {
                str fragment = excluded_agents.word(i, str(" ")).to_lower();
                if (fragment.empty()) break;
                // Both sides are in lower case and a part is enough: the fragment abc leaves out
                // the agent XABC/2. The first fragment that matches ends the search, so one line
                // is noted for each phone.
                if (lower.find(fragment) >= 0) {
                    note(format_text("User-Agent %s matches %s and will not be called during intercom",
                                     {format_arg_str(agent), format_arg_str(fragment)}));
                    excluded = true;
                    break;
                }
            }
        }
        if (!excluded) kept.insert(r);
    }
    return kept;
}

// Tests the target in order: it exists, can take a call, is not in DND and has contacts to ring.
// Each failure has its own outcome and returns, so the private mark and the caller presentation
// are set up only after these tests.
void call_handler::intercom(const str& text) {
    using p = call_handler_phase;
    start_over(*this, text);
    if (!target) {
        set_state(p::not_existing);
        return;
    }
    int caller = legs.get(leg, leg_col::account);
    if (!account_can_take_call(target, true, true, 1)) {
        log(5, format_text("Extension %s has already maximum number of calls", {format_arg_str(entered)}));
        destination_busy();
        return;
    }
    if (account_in_dnd(target, caller)) {
        destination_busy();
        return;
    }
    registration_sets sets = account_call_registrations(target);
    // Only registered contacts take part, so the other two sets are emptied before the test for
    // something to ring. An extension reachable only through those sets is unavailable here.
    sets.teams.clear();
    sets.push.clear();
    if (sets.contacts.empty()) {
        unavailable();
        return;
    }
    cobj_mark_private(call, target);
    str line_name = user_alias::rows.get(record.dialled_alias, user_alias::text);
    // The attendant's display name stands in when the dialled alias has no text of its own.
    if (line_name.empty() && attendant) line_name = attendants::rows.get(attendant, attendants::display);
    str mode = from_header_mode(caller, target);
    // Kept so that the cell can be written back after the devices have been rung, whatever the
    // steps in between do to it.
    str clip = record.anonymous;
    name_addr from = caller_presentation(domain, call, target, line_name, mode);
    name_addr to = caller_with_address_book_name(domain, target, name_addr::from_text(record.to));
    std::vector<str> lines;
    sets.contacts = intercom_registrations(sets.contacts, entered, setting_value(setting_no_intercom), &lines);
    for (const str& line : lines) log(9, line);
    if (sets.contacts.size() == 1) {
        cobjs.set(record, cobj_col::ring_melody, str("intercom"));
    } else {
        log(7, format_text("Extension %s has more than %d regs, not performing intercom",
                           {format_arg_str(entered), format_arg_int(int(sets.contacts.size()))}));
        // Only the melody differs from the other branch: with two contacts left, both still go to
        // ring_account_devices() below.
        cobj_choose_ring_melody(domain, caller != 0, target, call);
    }
    ring_account_devices(sets, {.call_object = call,
                                .calling_leg = leg,
                                .from = std::move(from),
                                .to = std::move(to),
                                .language_account = target,
                                .called_account = target});
    cobjs.set(record, cobj_col::anonymous, clip);
    set_state(p::noise);
}

// Makes the same early tests as intercom() but does not ask for a registration, so an extension
// without a registered phone can still be reached on its cell phones.
void call_handler::call_cell_phones(const str& text) {
    using p = call_handler_phase;
    start_over(*this, text);
    store_phase(p::noise);
    if (!target) {
        set_state(p::not_existing);
        return;
    }
    if (domain_canonical_to(domain)) {
        str to = account_name_addr(target, str());
        // The name and address of the target replace the dialled text in the record, and the
        // caller's leg is updated with the same value so that both agree.
        cobjs.set(record, cobj_col::to, to);
        leg_update_caller_id(legs.get(leg, leg_col::port_key), to);
    }
    int caller = legs.get(leg, leg_col::account);
    if (!account_can_take_call(target, true, false, caller ? 1 : 0)) {
        log(5, format_text("Extension %s has already maximum number of calls", {format_arg_str(entered)}));
        destination_busy();
        return;
    }
    if (account_in_dnd(target, caller)) {
        destination_busy();
        return;
    }
    int rung = 0;
    for (int row : cells::rows.find_all(cells::user, str(target))) {
        // Only the exact text false leaves a cell phone out; a row with an empty cell is still
        // called.
        if (cells::rows.get(row, cells::out) == "false") continue;
        // Only numbers for which a call was accepted are counted. If each one is refused, the
        // caller ends in the unavailable outcome below, just as with no cell phones at all.
        if (call_cell_number(cells::rows.get(row, cells::number))) rung++;
    }
    if (rung == 0) unavailable();
}

// A call that has ended and has no record any more is ignored; the function below does the same.
void call_handler_intercom_run(int call, const str& text) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    call_handler view(*record);
    view.intercom(text);
}

void call_handler_cell_phones_run(int call, const str& text) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    call_handler view(*record);
    view.call_cell_phones(text);
}
