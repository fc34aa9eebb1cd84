/*
 * Turns a key press into the action that fits the call's state. acd_caller_dtmf first drops keys
 * that must not count, then picks one branch by phase, and each branch passes on just the keys its
 * step understands; other keys end there without an effect. waiting_key serves the phases before
 * an agent has the call.
 */
#include "features/queues/queue_keys.h"
#include "config/account_hooks.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_actions.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_callbacks.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_outbound.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

bool is_digit_key(const str& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

void waiting_key(acd_call& view, const str& key) {
    str offer = acd_setting(view.queue, acds::offer_callback);
    // Tested before the digits, so a digit chosen as the callback key hides the action of its own
    // slot: with offer_callback "5", key 5 offers the callback and slot 5 is not consulted.
    if (!offer.empty() && key == offer) {
        acd_offer_callback(view);
    } else if (is_digit_key(key)) {
        // The character gives the slot number: '7' - '0' is 7. is_digit_key has ensured a single
        // digit, so the slot lies within 0 to 9.
        acd_digit_action(view, acd_slot_setting(acd_slot_column::act, key.at(0) - '0'),
                         acd_slot_setting(acd_slot_column::key, key.at(0) - '0'));
    } else if (key == "F") {
        str fax = acd_setting(view.queue, acds::keyf);
        if (!fax.empty()) view.redirect(fax, str("user"));
    }
}

}  // namespace

void acd_caller_dtmf(acd_call& view, const str& key, int leg) {
    // An unknown leg, 0, counts as not being an extension, so its keys are ignored once the call
    // is connected.
    bool from_extension = leg && legs.has_value(leg, leg_col::account);
    if (!from_extension && view.state() == acd_phase::connected) {
        view.log(8, format_text("Ignoring DTMF %s in state %s", {format_arg_str(key), format_arg_str(view.state_text())}));
        return;
    }
    // Any key that gets this far resets the count, even one that no branch below uses.
    cobjs.set(view.record, cobj_col::redirect_count, 0);
    acd_phase s = view.state();
    if (s == acd_phase::wc) {
        // The welcome prompt is cut short, so the entry announcement goes on with an empty prompt
        // instead of playing it again.
        if (key == acd_setting(view.queue, acds::cuco)) view.entry_announcement(str());
    } else if (acd_phase_before_agent(s)) {
        waiting_key(view, key);
    } else if (s == acd_phase::obs || s == acd_phase::obc || s == acd_phase::obp) {
        if ((key == "#" || key == "*") && from_extension) acd_outbound_number_done(view, key);
    } else if (s == acd_phase::suv1) {
        if (key.length() == 1 && key.at(0) >= '1' && key.at(0) <= '5') acd_survey_answer(view, key);
    } else if (s == acd_phase::cbreq) {
        if (key == "1" || key == "2" || key == "*") acd_callback_key(view, key);
    } else if (s == acd_phase::cbent) {
        if (is_digit_key(key) || key == "#" || key == "*") acd_callback_key(view, key);
    }
}
