/*
 * Gives one call event a working view of a mailbox call and decides the state in which a call
 * starts. The constructor binds references to the state kept for the call, handlers change that
 * state through them, and the destructor publishes the differences or drops them when the call was
 * handed on. initial_state separates the owner's path (PIN, name request, login) from the caller's
 * (greeting, greeting without recording, full notice). The enter functions look the record up, put
 * the mailbox into a view as its owner and pass it to the engine, and mailbox_call_start registers
 * two of them with the dialling.
 */
#include "features/voicemail/mailbox_call.h"
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "clients/recording_locations.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/call_hooks.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "features/email_notifications.h"
#include "features/voicemail/mailbox_engine.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/message_records.h"
#include "features/voicemail/voicemail_messages.h"
#include "storage/table.h"
#include "util/json.h"
#include "calls/call_records.h"
#include <map>

namespace {


// The count at the last almost-full notice per mailbox: a caller who calls
// again and again must not send the owner one e-mail and SMS per call.
std::map<int, int>& notice_counts() {
    // Held in memory only, so after a restart the first call that finds a warning due notifies
    // again.
    static std::map<int, int> m;
    return m;
}

// An empty setting warns at every count. A percentage is compared by cross-multiplication in 64
// bits, so nothing is rounded; a plain integer is the number of free places at which the notice
// starts. With a limit of 20, "80%" is due from 16 messages (1600 >= 1600) and "3" from 17 (3 + 17
// >= 20). Any other text gives no warning.
bool warning_due(const str& warn, int count, int limit) {
    if (warn.empty()) return true;
    if (warn.ends_with("%")) return int64_t(count) * 100 >= int64_t(warn.to_int()) * limit;
    if (warn.is_integer()) return int64_t(warn.to_int()) + count >= limit;
    return false;
}

}  // namespace

namespace {

// Indexed by the value of mailbox_phase, so the entries must stand in the order of the enum; the
// empty first one belongs to other.
const str mailbox_phase_texts[] = {
    str(),
    str("announcement"), str("announcement2"), str("announcement3"), str("anorec"), str("annfax"), str("full"),
    str("record"), str("after_recording"), str("thanks"), str("thanks2"), str("fax"),
    str("ask_pin"), str("wait_pin"), str("wrong_pin"), str("multiple"),
    str("name_greet"), str("menu"), str("read_messages"), str("read_short"), str("read_env"), str("read_content"),
    str("next_message"), str("call_back"), str("message_deleted"), str("greet_list"), str("starcode"),
    str("name_prerec"), str("name_rec"), str("name_postrec"), str("name_play"),
    str("greet_prerec"), str("greet_rec"), str("greet_postrec"), str("greet_play"),
    str("pin_greet"), str("pin_enter"), str("pin_verify"), str("rec1"), str("rec2"),
    str("move_mailbox"), str("move_confirm"), str("move_rec1"), str("move_rec2"), str("move_mb2"),
    str("mm1"), str("mm2"), str("mm3"), str("cc1"), str("cc2")};
// Stops the build when a phase is added to only one of the two lists. Two swapped entries pass it,
// and would store one state under the other's name.
static_assert(sizeof mailbox_phase_texts / sizeof mailbox_phase_texts[0] == size_t(mailbox_phase::cc2) + 1);

// The record's cells of a mailbox_state, in published's order.
const cobj_field state_columns[6] = {cobj_col::app_cell1, cobj_col::app_cell2, cobj_col::app_cell3,
                                     cobj_col::app_cell4, cobj_col::app_cell5, cobj_col::app_cell6};

bool state_cell(const void* state, const call_object& record, int n, str& out) {
    if (n < 1 || n > 6) return false;
    const mailbox_state& s = *static_cast<const mailbox_state*>(state);
    return call_app_kept_text(s.published[n - 1], record.*state_columns[n - 1].member, out);
}

// A write by name reloads all six working values from published, so a change that an event has
// made and not yet published is overwritten along with the cell written.
bool set_state_cell(void* state, int n, const str& value) {
    if (n < 1 || n > 6) return false;
    mailbox_state& s = *static_cast<mailbox_state*>(state);
    s.published[n - 1] = value;
    s.unpublish();
    return true;
}

}  // namespace

mailbox_phase mailbox_phase_of(const str& text) {
    return call_app_phase_of<mailbox_phase>(mailbox_phase_texts, text);
}

const str& mailbox_phase_text(mailbox_phase phase) { return mailbox_phase_texts[int(phase)]; }

bool mailbox_phase_greets(mailbox_phase phase) {
    switch (phase) {
    case mailbox_phase::announcement:
    case mailbox_phase::announcement2:
    case mailbox_phase::announcement3:
    case mailbox_phase::anorec:
    case mailbox_phase::annfax:
    case mailbox_phase::full: return true;
    default: return false;
    }
}

bool mailbox_phase_takes_pin(mailbox_phase phase) {
    switch (phase) {
    case mailbox_phase::ask_pin:
    case mailbox_phase::wait_pin:
    case mailbox_phase::wrong_pin:
    case mailbox_phase::pin_greet:
    case mailbox_phase::pin_enter:
    case mailbox_phase::pin_verify: return true;
    default: return false;
    }
}

const call_app_state_kind mailbox_state::kind{state_cell, set_state_cell, call_app_destroy<mailbox_state>};

mailbox_state::mailbox_state(const call_object& record) {
    for (int i = 0; i < 6; i++) published[i] = record.*state_columns[i].member;
    unpublish();
}

void mailbox_state::unpublish() {
    message_list = published[0];
    digits = published[1];
    counts = published[2];
    message = published[3].to_int();
    play_speed = published[4];
    pin_failures = published[5].to_int();
}

// message_list to pin_failures are references into the kept state, so kept must stay declared
// before them in the class: members initialise in the order of declaration, not of this list.
mailbox_call::mailbox_call(call_object& record_, int leg_id)
    : record(record_), cobj(record_.row), leg(leg_id), prompt_text(record_.app_prompts),
      kept(call_app_state_of<mailbox_state>(record_)), message_list(kept->message_list), digits(kept->digits),
      counts(kept->counts), message(kept->message), play_speed(kept->play_speed), pin_failures(kept->pin_failures) {
    if (leg == 0) leg = record.primary_leg;
    port = leg ? legs.get(leg, leg_col::port_key) : str();
    owner = record.app_account;
}

// cobj decides whether anything is published: code that hands the call on sets it to 0. A nonzero
// cobj is looked up again, because the event may have ended the call.
mailbox_call::~mailbox_call() {
    call_object* live = cobj ? cobjs.record(cobj) : nullptr;
    if (!live) {
        // Handed away or gone: this event's changes of i1..i6 are dropped, as
        // the next application starts from those cells as they were ("is" and
        // "if" were written when they changed).
        kept->unpublish();
        return;
    }
    // While the state still belongs to the call's application, updating published is enough, since
    // reads by name are answered from there. Otherwise the record's own cells have to be written.
    bool still_held = kept.held_by(live->app);
    const str now[6] = {message_list, digits, counts, str(message), play_speed, str(pin_failures)};
    // The order the cells were always written in: i1..i4, i6, i5.
    for (int i : {0, 1, 2, 3, 5, 4}) {
        if (now[i] == kept->published[i]) continue;
        kept->published[i] = now[i];
        // Another application took the call during the event: its cells get
        // what the event changed.
        if (!still_held) cobjs.set(*live, state_columns[i], now[i]);
    }
    // Between events only a mailbox call keeps the state; other calls keep
    // their cells in the record.
    if (still_held && !(live->app_name == "mailbox")) call_app_state_release(*live);
}

const str& mailbox_call::state_text() const { return record.app_phase; }

// Without effect once cobj is 0, so a late state change can't overwrite the phase of the
// application that took the call.
void mailbox_call::put_state(mailbox_phase phase) {
    if (cobj) call_app_store_phase(record, mailbox_phase_text(phase));
}

void mailbox_call::set_prompt_text(const str& items) {
    if (cobj) call_app_store_prompts(record, items);
}

int mailbox_call::tenant() { return account_domain_id(owner); }

// The counts become one text, such as "2 5 1 0": two new, five saved, one new urgent, no saved
// urgent. new_count and saved_count read fields 0 and 1 of it.
void mailbox_call::load_messages() {
    int n = 0, s = 0, nu = 0, su = 0, np = 0, sp = 0;
    message_list = voicemail_message_list(owner, n, s, nu, su, np, sp);
    counts = format_text("%d %d %d %d", {format_arg_int(n), format_arg_int(s), format_arg_int(nu), format_arg_int(su)});
    messages_loaded = true;
}

// messages_loaded belongs to the view, so each event that asks for a count loads afresh. That load
// refills message_list too, not only the counts.
int mailbox_call::new_count() {
    if (!messages_loaded) load_messages();
    return counts.field(0, ' ').to_int();
}

int mailbox_call::saved_count() {
    if (!messages_loaded) load_messages();
    return counts.field(1, ' ').to_int();
}

// Numbers of up to five characters pass, and so does any number on a leg without a trunk. Only a
// longer number on a trunk leg depends on the setting.
bool mailbox_call::callback_allowed(const str& number) {
    if (number.length() <= 5) return true;
    if (legs.get(leg, leg_col::trunk).empty()) return true;
    return setting_value(setting_mailbox_callback) == "true";
}

// Deletes the owner's rows of type "msg", which the engine creates for messages to others, and
// clears the mark by which login in another call sees this mailbox in use.
void mailbox_call::end_user_mode() {
    for (int m : messages::rows.find_all(messages::user, str(owner), messages::type, str("msg"))) voicemail_message_delete_run(m);
    cobjs.clear_cell(record, cobj_col::mailbox_signed_in);
}

void mailbox_call::apply_policy(int room_for) { mailbox_apply_policy(owner, room_for); }

bool mailbox_call::owner_in_hotel_room() {
    return legs.get(leg, leg_col::account) == owner && owner != 0 && legs.get(leg, leg_col::trunk).to_int() == 0 &&
           account_setting(owner, extensions::euse) == "hotel";
}

mailbox_phase mailbox_call::initial_state(bool as_owner) {
    int t = tenant();
    if (as_owner) {
        bool hotel_room = owner_in_hotel_room();
        bool placed = legs.get(leg, leg_col::inbound) == "false";
        apply_policy(0);
        str enter_pin = t ? domains::rows.get(t, domains::mb_enter_pin) : str();
        // "always" asks even an owner without a PIN, "false" doesn't ask, and any other value asks
        // when a PIN is set. A hotel room and a leg whose inbound cell is "false" pass without
        // being asked.
        bool ask = enter_pin == "always" || (enter_pin != "false" && !account_setting(owner, extensions::mb_pin).empty());
        if (ask && !hotel_room && !placed) {
            digits.clear();
            return mailbox_phase::ask_pin;
        }
        json_value prompts = account_prompts_object(owner);
        // A boolean counts as a choice just as a recorded name does, so either one ends the
        // request to record a name.
        bool name_choice = prompts.has_string(str("name")) || prompts.has_bool(str("name"));
        if (!name_choice && !hotel_room && !placed) return mailbox_phase::name_greet;
        return login();
    }
    str size = account_domain_system_setting(t, owner, extensions::mb_size, domains::mb_size, setting_mb_size);
    if (size.empty() || size == "nolimit") return room_for_message(t) ? mailbox_phase::announcement : mailbox_phase::full;
    int limit = size.to_int();
    int count = int(messages::rows.find_all(messages::user, str(owner)).size());
    // The argument is how many messages stand in the way of one more: with a limit of 20 and 22
    // held it is 22 - 20 + 1 = 3, with 19 held it is 0. The count is taken again below, as the
    // policy may have changed it.
    apply_policy(count < limit ? 0 : count - limit + 1);
    if (limit <= 0) return mailbox_phase::anorec;
    count = int(messages::rows.find_all(messages::user, str(owner)).size());
    str warn = account_domain_system_setting(t, owner, extensions::mb_warn, domains::mb_warn, setting_mb_warn);
    if (warning_due(warn, count, limit)) {
        auto last = notice_counts().find(owner);
        // The same count as at the last notice sends nothing; a different one, higher or lower, is
        // remembered and sent.
        if (last == notice_counts().end() || last->second != count) {
            notice_counts()[owner] = count;
            notify_mailbox_full(owner, cobj, count, limit);
        }
    }
    return count < limit && room_for_message(t) ? mailbox_phase::announcement : mailbox_phase::full;
}

// A caller who would be asked to speak after the tone while no message file
// could be written hears instead that the mailbox takes none. A fax-only
// mailbox answers with its fax tones whatever the space.
bool mailbox_call::room_for_message(int t) {
    if (account_setting(owner, extensions::mb_enable) == "fax") return true;
    if (!recording_space_short(t, false)) return true;
    cobj_log(cobj, log_app, 4, t,
             format_text("Mailbox %s takes no message: the file system is short of space",
                         {format_arg_str(account_name(owner))}),
             str());
    return false;
}

// Refuses the login when another call at this mailbox carries the signed-in mark. A caller who is
// leaving a message has no such mark and doesn't block the owner. The mark is set only after this
// check.
mailbox_phase mailbox_call::login() {
    int_set calls = cobjs.find_all(cobj_col::app_account, owner);
    if (calls.size() > 1) {
        for (int c : calls)
            if (c != cobj && cobjs.get(c, cobj_col::mailbox_signed_in) == "true") return mailbox_phase::multiple;
    }
    cobjs.set(record, cobj_col::mailbox_signed_in, str("true"));
    load_messages();
    return message_list.empty() ? mailbox_phase::menu : mailbox_phase::read_messages;
}

void mailbox_full_notices_clear() { notice_counts().clear(); }

void mailbox_call_enter(int call, int mailbox, int greeting) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    mailbox_call view(*record);
    // Replaces the account the constructor took from the record, which need not be this mailbox
    // yet. The false below claims no owner access, so mailbox_enter_mailbox works it out from the
    // calling leg's account.
    view.owner = mailbox;
    mailbox_enter_mailbox(view, false, greeting);
}

void mailbox_call_enter_message(int call, int mailbox, const str& message) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    mailbox_call view(*record);
    view.owner = mailbox;
    mailbox_enter_message(view, message);
}

void mailbox_call_enter_fax(int call, int mailbox) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    mailbox_call view(*record);
    view.owner = mailbox;
    mailbox_enter_fax(view);
}

void mailbox_call_start() {
    mailbox_enter.provide(mailbox_call_enter);
    mailbox_enter_fax_call.provide(mailbox_call_enter_fax);
    message_records_start();
    mailbox_engine_start();
}
