/*
 * Rings the members of a hunt group in up to three stages and sends the call to a last destination
 * when nobody takes it. hunt_call is a view over a call object; what must outlast one event lies
 * in the record, above all the phase in app_phase. incoming settles spam, pickup, a busy shared
 * group and night service first, then hunt_next_stage runs the stages, moved on by a timer, by
 * failing members or by a stage that rings nobody, until member_answered connects the call. A view
 * whose call is 0 has given the call away, and code that follows must not touch that call through
 * it.
 */
#include "features/group/hunt_call.h"
#include "calls/action_urls.h"
#include "calls/call_callbacks.h"
#include "calls/call_joins.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_shared.h"
#include "calls/caller_screening.h"
#include "calls/dial_number.h"
#include "calls/call_hangup.h"
#include "calls/call_object.h"
#include "calls/leg_responses.h"
#include "calls/ring_devices.h"
#include "calls/number_rewriting.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/escape.h"
#include "core/log.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "features/email_notifications.h"
#include "features/feature_hooks.h"
#include "features/group/hoot_queue.h"
#include "features/messages/mailbox_groups.h"
#include "features/call_outcomes.h"
#include "features/group/caller_presentation.h"
#include "features/queues/group_records.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_entry.h"
#include "sip/address_texts.h"
#include "sip/leg_control.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <climits>
#include <set>

namespace {

// Empty pieces are dropped, so double spaces in a member list do not produce a nameless member.
std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

// Steps from the users row to the row of the hunts table that its id cell names. 0 for another
// type of account, which callers take as "no settings".
int hunt_row(int account) {
    if (!(users::rows.get(account, users::type) == "hunts")) return 0;
    return users::rows.get(account, users::id).to_int();
}

// Accepts spaces around the number and one minus sign: " 15 " and "-3" pass, while an empty text,
// "+5" and "1 5" do not.
bool is_integer_text(const str& text) {
    int i = 0, n = text.length();
    while (i < n && text.at(i) == ' ') i++;
    if (i < n && text.at(i) == '-') i++;
    int digits = 0;
    while (i < n && text.at(i) >= '0' && text.at(i) <= '9') {
        i++;
        digits++;
    }
    while (i < n && text.at(i) == ' ') i++;
    return digits > 0 && i == n;
}

// A stage's members ring (with_stage0: or the call waits for stage 1).
bool hunt_phase_rings(hunt_phase phase, bool with_stage0) {
    return (with_stage0 && phase == hunt_phase::stage0) || phase == hunt_phase::stage1 ||
           phase == hunt_phase::stage2 || phase == hunt_phase::stage3;
}

// Any call object of the account counts, ringing or connected.
bool busy_with_call(int account) { return cobjs.find(cobj_col::app_account, account) != 0; }

// The end of a prompt on the call itself moves no stage; the prompts on members' legs have their
// own handler.
void ignore_playback(call_object&) {}

// Legs of other calls can share the port key, so the owner is compared. With several matches the
// last one found wins; 0 when there is none or the id is empty.
int leg_of_call(int call, const str& leg_call_id) {
    int found = 0;
    if (leg_call_id.empty()) return 0;
    for (int l : legs.find_all(leg_col::port_key, leg_call_id))
        if (legs.get(l, leg_col::call) == call) found = l;
    return found;
}

}  // namespace

using hunt_cells = call_app_one_text<hunt_state, &hunt_state::dial_after_answer, &call_object::app_cell2, 2>;
const call_app_state_kind hunt_state::kind{hunt_cells::cell, hunt_cells::set_cell, call_app_destroy<hunt_state>};

// The number to dial after the answer starts from app_cell2, so it is still known when a later
// event builds a new view.
hunt_state::hunt_state(const call_object& record) : dial_after_answer(record.app_cell2) {}

namespace {

// Indexed by the numeric value of hunt_phase, so the order must follow the enum. The empty first
// text is the phase of a call whose stages have not begun.
const str hunt_phase_texts[] = {str(), str("stage0"), str("stage1"), str("stage2"),
                                str("stage3"), str("connected"), str("hold")};

}  // namespace

hunt_phase hunt_phase_of(const str& text) { return call_app_phase_of<hunt_phase>(hunt_phase_texts, text); }

const str& hunt_phase_text(hunt_phase phase) { return hunt_phase_texts[int(phase)]; }

hunt_call::hunt_call(call_object& record_)
    : record(record_), call(record_.row), leg(record_.primary_leg), account(record_.app_account),
      kept(call_app_state_of<hunt_state>(record_)), dial_after_answer(kept->dial_after_answer) {
    call_id = legs.get(leg, leg_col::port_key);
    // An account without a domain falls back to the domain of the call, which the number and alias
    // lookups need.
    domain = account_domain_id(account);
    if (!domain) domain = record.domain;
}

// Parsed from the record each time and not cached, so a phase stored by another view of the same
// call is seen at once.
hunt_phase hunt_call::state() const { return hunt_phase_of(record.app_phase); }

// Does nothing once the call was handed on (call is 0); otherwise the phase of the application
// that now owns it would be overwritten.
void hunt_call::set_state(hunt_phase phase) {
    if (call) call_app_store_phase(record, hunt_phase_text(phase));
}

void hunt_call::on_ringing(int, const leg_response& response) { member_ringing(response); }

// True only when this answer connected the call. A played confirmation prompt, a call handed to
// another number and a late second answer all give false.
bool hunt_call::on_answer(int leg_id, const leg_response& response) {
    str id = response.id.empty() ? legs.get(leg_id, leg_col::port_key) : response.id;
    // A result the system made up itself is the confirmation of a cell phone.
    return member_answered(id, response.internal, response.joined) == 1;
}

void hunt_call::on_failure(int leg_id, int code, const leg_response& response) {
    member_failed(code, legs.get(leg_id, leg_col::port_key), response.contact, response.text);
}

int hunt_call::on_hold(int, bool primary, bool holding) { return hold(primary, holding); }

void hunt_call::on_hold_music(int, int, str& source, str& seek, int& volume, int& row) {
    music_on_hold(source, seek, volume, row);
}

// The timer's name decides what happens; on_callback acts on "next_hunt" alone.
void hunt_call::on_timeout(int, const str& name, const str&) { on_callback(name); }

// Prompts to the caller, such as the ringback, end here without effect; only a member's leg may
// have to hear the confirmation prompt again.
void hunt_call::on_leg_playback_end(int leg_id, const str&) {
    if (leg_id != leg) member_playback_end(legs.get(leg_id, leg_col::port_key));
}

void hunt_call::on_leg_dtmf(int leg_id, const str& digits) {
    if (leg_id != leg) member_dtmf(legs.get(leg_id, leg_col::port_key), digits);
}

// Reads as empty when the account is not a hunt group, so every setting then looks unset.
str hunt_call::cell(column field) const {
    int row = hunt_row(account);
    return row ? hunts::rows.get(row, field) : str();
}

void hunt_call::log(int level, const str& text) const {
    cobj_log(call, log_app, level, domain,
             format_text("[RG %s] %s", {format_arg_str(account_name(account)), format_arg_str(text)}), str());
}

// Afterwards the object has no primary leg any more, so later code cannot take the old leg for the
// caller's.
void hunt_call::hangup_busy() {
    cobj_hangup(call, 486, str("Busy Here"), false);
    cobjs.set(record, cobj_col::primary_leg, 0);
}

// A click to ring call has no caller's leg and gets no early media. Any answer code other than 180
// becomes 183.
void hunt_call::play_early_media(const str& prompt) {
    if (!leg) return;
    int code = leg_early_media_code(leg);
    leg_set_code_and_play(leg, call_id, prompt, true, false, false, str(), code == 180 ? 180 : 183,
                          str(code == 180 ? "Ringing" : "Session Progress"), false);
}

// The order of the checks matters: each one may end the call or hand it on, and nothing rings
// before all have passed. dial_after is the number to dial once a member has answered, empty for
// an ordinary call.
void hunt_call::incoming(const str& dial_after) {
    int caller = leg ? legs.get(leg, leg_col::account) : 0;
    // Callers with an account of their own are not screened. A spam call goes to
    // hunt_anonymous_dest, or is dropped with a notice when that is empty.
    if (caller == 0 && call_is_spam(call, account, domain)) {
        str destination = account_normalize_phone_number(domain, cell(hunts::hunt_anonymous_dest));
        if (destination.empty()) {
            str number = account_normalize_phone_number(domain, name_addr::from_text(record.from).uri.get_user());
            log(5, format_text("Caller %s is on black list, dropping the call", {format_arg_str(number)}));
            notify_domain_blacklisted_call(call, number, domain);
            cobj_set_state(call, str("idle"));
            cobj_hangup(call, 486, str("Number Blacklisted"), false);
            return;
        }
        log(7, format_text("Call being redirected to %s because of SPAM detection", {format_arg_str(destination)}));
        cobj_dial_number(account, account_dial_plan_id(account), call, destination);
        call = 0;
        return;
    }
    // On a shared group a member's own call to the group means that the member wants the call
    // ringing there. A member is an extension that has a "dialog" registration toward the group or
    // is listed in one of its stages.
    if (cell(hunts::shared) == "true" && account_is_extension(caller) &&
        (registrations::rows.find(registrations::fuser, str(caller), registrations::tuser, str(account), registrations::event, str("dialog")) ||
         hunt_group_lists_member(caller, account, false))) {
        pickup(caller);
        return;
    }
    // This call already belongs to the account and counts itself, so more than 1 means that
    // another call is there.
    if (cell(hunts::shared) == "true" && cobjs.find_all(cobj_col::app_account, account).size() > 1) {
        int overflow = account_find_by_alias(domain, cell(hunts::st4_ext));
        if (users::rows.get(overflow, users::type) == "hunts") {
            int handed = call;
            // The context must change before the new view is built, because the constructor reads
            // the account from the record. Clearing call keeps this view away from it.
            call_set_context(handed, overflow, str("hunt"), 0);
            call = 0;
            hunt_call next(record);
            next.incoming(str());
            return;
        }
        log(5, str("There is already another call in the group"));
        cobj_set_state(call, str("idle"));
        cobj_hangup(call, 486, str("Busy"), false);
        return;
    }
    // Stored only now: a call that went to the overflow group above was entered there with an
    // empty number.
    dial_after_answer = dial_after;
    cobj_set_phase(call, str());
    // The status stays 487, as for a call ended unanswered, until member_answered writes 200.
    cobjs.set(record, cobj_col::status_code, 487);
    if (leg) {
        // Legs and timers left by an earlier application would disturb the stages, for example by
        // failing or by firing in the middle of one.
        cobj_hangup_other_legs(call, 0, 486, str("Busy Here"));
        cobj_clear_callbacks(call, false);
        play_early_media(str("$m/noise.wav"));
    }
    cobj_set_state(call, str("idle"));
    cobjs.set(record, cobj_col::dial_plan, account_dial_plan_id(account));
    cobjs.set_empty(record, cobj_col::handling_account);
    str night;
    // The target is normalized once more here because rule "#e" returns the extension's forwarding
    // number as it was entered.
    if (night_service(night)) {
        log(8, str("Night service"));
        cobj_dial_number(account, account_dial_plan_id(account), call, account_normalize_phone_number(domain, night));
        call = 0;
        return;
    }
    // The group's own melody wins; without one the choice depends on whether the caller has an
    // account.
    str melody = cell(hunts::melody);
    if (!melody.empty()) cobjs.set(record, cobj_col::ring_melody, melody);
    else {
        int caller = legs.get(leg, leg_col::account);
        cobj_choose_ring_melody(domain, caller > 0, caller, call);
    }
    // The records learn of the call before the first stage, since the stages report ringing
    // members and perhaps the end for the same call.
    if (ongroup_record_state.provided())
        ongroup_record_state(call, account, true, record.from, record.to, str("ringing"));
    // The phase is given explicitly: the stored one was emptied above and would match no stage.
    hunt_next_stage(*this, hunt_phase::stage0);
    // The stages may have handed the call on or hung it up: asked by id.
    if (call && cobjs.exists(call)) call_announcement(call, cell(hunts::announce));
}

// The flag and night cells are parallel lists, and the first rule that applies wins. With flags
// "#x 801" and targets "200 300" an outside call goes to 200, an internal one to 300 while service
// flag 801 is on. Rules without a partner in the other list are ignored.
bool hunt_call::night_service(str& destination) {
    std::vector<str> rules = str_split(cell(hunts::flag), ' ', -1), targets = str_split(cell(hunts::night), ' ', -1);
    int caller = leg ? legs.get(leg, leg_col::account) : 0;
    // A call without a caller's leg, such as a click to ring, counts as internal.
    bool internal = !leg || legs.get(leg, leg_col::trunk).empty();
    (void)caller;
    for (size_t i = 0; i < rules.size() && i < targets.size(); i++) {
        str rule = rules[i].to_lower();
        str target = account_normalize_phone_number(domain, targets[i]);
        // Splitting keeps empty pieces, so an empty rule or target drops just its own pair and
        // does not shift those behind it.
        if (rule.empty() || target.empty()) continue;
        bool applies = false;
        str to = target;
        // Reports separately whether the name is a service flag at all. The "#n" rule needs this:
        // a mistyped name also reads as not on, and would otherwise divert the calls permanently.
        auto flag_on = [&](const str& name, bool& is_flag) {
            int flag = account_find_by_alias(domain, name);
            is_flag = account_is_service_flag(flag);
            if (!is_flag) {
                log(3, format_text("Account %s is not a service flag", {format_arg_str(rule)}));
                return false;
            }
            return account_service_flag_state_text(flag) == "true";
        };
        if (rule == "#t") {
            applies = true;
        } else if (rule == "#e") {
            // Follows the call forwarding of the named extension: as long as its cfa is empty the
            // rule does not apply, else the call goes where cfa points.
            int ext = account_find_by_alias(domain, target);
            str cfa = account_is_extension(ext) ? account_setting(ext, extensions::cfa) : str();
            if (!cfa.empty()) {
                applies = true;
                to = cfa;
                log(8, format_text("Follow night service from extension %s to %s",
                                   {format_arg_str(target), format_arg_str(cfa)}));
            }
        } else if (rule == "#r") {
            applies = all_members_unregistered();
            if (applies) log(8, format_text("All agents are unregistered. Send calls to %s", {format_arg_str(target)}));
        } else if (rule.starts_with("#a") || rule.starts_with("#o")) {
            // "#a" applies to callers in the domain's address book, "#avip" only to those of
            // category vip. A bare "#o" applies to callers without an entry, including those
            // without a number. The category is URL-decoded because a space would split the rule
            // list: "#anew%20customers" works.
            str number = account_normalize_phone_number(domain, name_addr::from_text(record.from).uri.get_user());
            int entry = number.empty() ? 0 : address_book_find_entry(domain, 0, number);
            str category = url_decode_form(rule.substr(2), false);
            if (rule.starts_with("#a"))
                applies = entry && (category.empty() || adrbook::rows.get(entry, adrbook::category).to_lower() == category);
            else
                applies = !entry && category.empty();
            if (applies) log(8, format_text("Caller in domain address book. Send calls to %s", {format_arg_str(target)}));
        } else if (rule.starts_with("#n")) {
            // The reverse of a plain flag rule: "#n801" applies while flag 801 is off.
            bool is_flag = false;
            bool on = flag_on(rule.substr(2), is_flag);
            applies = is_flag && !on;
        } else if (rule == "#i") {
            applies = internal;
            if (applies) log(8, format_text("Internal call. Send calls to %s", {format_arg_str(target)}));
        } else if (rule == "#x") {
            applies = !internal;
            if (applies) log(8, format_text("External call. Send calls to %s", {format_arg_str(target)}));
        } else {
            // Any other text is the name of a service flag, and the rule applies while that flag
            // is on.
            bool is_flag = false;
            applies = flag_on(rule, is_flag);
        }
        if (applies) {
            destination = to;
            return true;
        }
    }
    return false;
}

namespace {

// Unlike words, this keeps the empty piece between two spaces, so callers test for an empty piece
// before they look up the account.
std::vector<str> stage_pieces(const str& list) {
    str trimmed = list.trim(str(" \t\r\n"));
    if (trimmed.empty()) return {};
    return str_split(trimmed, ' ', -1);
}

int hunt_row_of(int group) { return users::rows.get(group, users::type) == "hunts" ? users::rows.get(group, users::id).to_int() : 0; }

}  // namespace

// Backs night rule "#r". An extension listed in several stages is looked at once, and other kinds
// of members do not count.
bool hunt_call::all_members_unregistered() const {
    int_set seen;
    for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext}) {
        for (const str& piece : stage_pieces(cell(stage))) {
            int a = piece.empty() ? 0 : account_find_by_alias(domain, piece);
            if (!account_is_extension(a) || seen.contains(a)) continue;
            seen.insert(a);
            registration_sets devices = account_call_registrations(a);
            // A contact reachable just by web push does not make its member registered.
            devices.contacts.erase_all(devices.webrtc_push);
            if (!devices.contacts.empty()) return false;
        }
    }
    // A group without any extension gives false, so a list of outside numbers does not trigger the
    // rule.
    return !seen.empty();
}

// The union of the three stages as accounts: an extension listed twice, even under two aliases,
// appears once. Outside numbers and nested groups are left out.
int_set hunt_group_extension_members(int tenant, int group) {
    int_set out;
    int row = hunt_row_of(group);
    if (!row) return out;
    for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext})
        for (const str& piece : stage_pieces(hunts::rows.get(row, stage))) {
            int a = piece.empty() ? 0 : account_find_by_alias(tenant, piece);
            if (account_is_extension(a)) out.insert(a);
        }
    return out;
}

// Compares accounts and not texts, so a member is found under any alias the list uses. With
// first_stage_only the search ends after st1_ext.
bool hunt_group_lists_member(int account, int group, bool first_stage_only) {
    int row = hunt_row_of(group);
    if (!row || !account) return false;
    int tenant = account_domain_id(group);
    for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext}) {
        for (const str& piece : stage_pieces(hunts::rows.get(row, stage)))
            if (!piece.empty() && account_find_by_alias(tenant, piece) == account) return true;
        if (first_stage_only) break;
    }
    return false;
}

// A timer that fires when a member has already answered must not start another stage over the
// connected call.
void hunt_call::on_callback(const str& name) {
    if (name == "next_hunt" && state() != hunt_phase::connected) hunt_next_stage(*this);
}

// On a shared group a member's hold switches the phase between connected and hold, and the dialog
// state is sent so that other phones can show it. Otherwise the phase stays as it is. 0 means that
// the call is in no phase that can be held or resumed.
int hunt_call::hold(bool primary, bool holding) {
    if (cell(hunts::shared) == "true" && !primary) {
        if (holding) {
            if (state() != hunt_phase::connected) return 0;
            set_state(hunt_phase::hold);
        } else {
            if (state() != hunt_phase::hold) return 0;
            set_state(hunt_phase::connected);
        }
        dialog_state_schedule_update(account);
        return 1;
    }
    hunt_phase phase = state();
    return phase == hunt_phase::connected || phase == hunt_phase::hold ? 1 : 0;
}

// The group's music counts if moh is a positive row number and that row yields a source; in every
// other case the domain's music plays and fills the output values.
void hunt_call::music_on_hold(str& source, str& seek, int& volume, int& row) const {
    str moh = cell(hunts::moh);
    int m = moh.is_integer() ? moh.to_int() : 0;
    if (m > 0 && moh_row_source(m, domain, source, seek, volume)) {
        row = m;
        return;
    }
    domain_music_on_hold(domain, source, seek, volume, row);
}

// While members ring, the end of one member's leg does not end the call; the caller's leg does.
// Once the call is connected or held, either side ends it.
void hunt_call::hangup(int leg_id, int primary) {
    hunt_phase phase = state();
    if (!(leg_id == primary || phase == hunt_phase::connected || phase == hunt_phase::hold)) return;
    // The connected phase is left out: no 487 must be recorded for a call that a member answered.
    if (phase != hunt_phase::connected && ongroup_record_end.provided())
        ongroup_record_end(call, account, 487, str("Request Terminated"));
    cobj_hangup(call, 486, str("Busy Here"), false);
}

// Builds one round of what the caller hears while the group rings. Ringback "r", rac "2" and rat
// "x.wav" give "r r x.wav space10". Without rat the ringback is returned as it is.
str hunt_ring_announcement(const str& ringback, const str& rat, const str& rac, const str& language) {
    if (rat.empty()) return ringback;
    int count = rac.is_integer() ? rac.to_int() : 0;
    // At most ten ringbacks before the announcement. A missing or non-numeric count gives 0, and
    // the announcement then comes first.
    if (count > 10) count = 10;
    std::vector<str> items;
    for (int i = 0; i < count; i++) items.push_back(ringback);
    // A recorded file or a ready "$s/" item is used as it stands. Other text becomes a speech item
    // in base64, because a space in it would split the prompt list.
    if (rat.ends_with(".wav") || rat.starts_with("$s/")) items.push_back(rat);
    else
        items.push_back(format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(rat, 32768))}));
    items.push_back(str("space10"));
    return str_join(items, ' ');
}

void hunt_call::member_ringing(const leg_response&) {
    // Several members report ringing, but the caller's prompt must start once. The first report
    // sets "alerting" and the others end here.
    if (record.state == "alerting") return;
    if (!hunt_phase_rings(state(), true)) return;
    cobj_set_state(call, str("alerting"));
    play_early_media(hunt_ring_announcement(account_ringback_file(account), cell(hunts::rat), cell(hunts::rac),
                                            domain_web_language(domain)));
    cobj_set_phase(call, str("dr"));
}

// Returns 1 only when the call is connected to the member. It returns 0 if another member was
// faster, if a cell phone must first confirm, or if the call goes on to dial_after_answer.
int hunt_call::member_answered(const str& leg_call_id, bool skip_confirmation, bool force) {
    if (state() == hunt_phase::connected && !force) {
        log(3, format_text("Call %s already connected", {format_arg_str(leg_call_id)}));
        return 0;
    }
    int member_leg = leg_of_call(call, leg_call_id);
    if (member_leg && !skip_confirmation) {
        // A member reached over a trunk with cell_conn set may be a mailbox that picked up. The
        // leg hears a prompt, the group keeps ringing, and the answer counts when it comes back
        // with skip_confirmation. Trunk "0" is treated as no trunk.
        str trunk = legs.get(member_leg, leg_col::trunk);
        int member = legs.get(member_leg, leg_col::account);
        if (!(trunk.empty() || trunk == "0") && users::rows.exists(member) &&
            !account_setting(member, extensions::cell_conn).empty()) {
            play_on_member_leg(member_leg, cell_confirm_prompt());
            return 0;
        }
    }
    int member = member_leg ? legs.get(member_leg, leg_col::account) : 0;
    if (member_leg) {
        cobj_send_agent_connect(call, member);
        cobjs.set(record, cobj_col::handling_account, member);
    }
    // Click to ring: the member who answered becomes the primary leg and thus the calling side,
    // and the stored number is dialled from there. For the group's records the call ends as moved.
    if (!dial_after_answer.empty()) {
        if (ongroup_record_end.provided()) ongroup_record_end(call, account, 302, str("Moved Temporarily"));
        if (member_leg) cobjs.set(record, cobj_col::primary_leg, member_leg);
        int handed = call;
        // Cleared before dialling, so that nothing in this view touches the call while the dialled
        // number takes it over.
        call = 0;
        cobj_dial_number(account, account_dial_plan_id(account), handed, dial_after_answer);
        return 0;
    }
    // Without this the pending "next_hunt" timer would stay armed during the conversation.
    cobj_clear_callbacks(call, false);
    cobj_set_state(call, str("connected"));
    cobj_set_phase(call, str("dt"));
    cobjs.set(record, cobj_col::status_code, 200);
    dialog_state_schedule_update(account);
    if (ongroup_record_connected.provided()) ongroup_record_connected(call, account);
    if (!(cell(hunts::connect) == "false")) send_connect_action_url(call, domain, account, member);
    // The group's records and the connect URL still see the ringing call.
    set_state(hunt_phase::connected);
    return 1;
}

// A failure is handled in three steps: another trunk for the same member, then a redirect if the
// group allows it, and only then a rejection, which may start the next stage.
void hunt_call::member_failed(int code, const str& leg_call_id, const str& contact, const str& text) {
    int member_leg = leg_of_call(call, leg_call_id);
    if (!member_leg) return;
    int member = legs.get(member_leg, leg_col::account);
    str trunk = legs.get(member_leg, leg_col::trunk);
    if (!(trunk.empty() || trunk == "0") && trunk_failover_allowed.provided() && place_outbound_call.provided()) {
        str number = legs.get(member_leg, leg_col::dialled_number);
        // The failed leg's trunk priority tells place_outbound_call how far the search had come;
        // INT_MIN stands for a leg without one.
        int prio = legs.has_value(member_leg, leg_col::trunk_priority) ? legs.get(member_leg, leg_col::trunk_priority) : INT_MIN;
        int new_leg = 0;
        if (trunk_failover_allowed(trunk.to_int(), code, number, text) &&
            place_outbound_call(call, leg, account, number, prio,
                                !legs.get(member_leg, leg_col::cell_phone_state).empty(), new_leg) == 0) {
            // The replacement leg takes over the member's account, party and group. Without the
            // party name end_previous_stage could not find the leg when the stage ends.
            if (new_leg) {
                if (account_is_extension(member)) {
                    legs.set(new_leg, leg_col::account, member);
                    cobjs.add_id(record, cobj_col::accounts, member);
                    account_call_count_update(member);
                }
                legs.set(new_leg, leg_col::member_party, legs.get(member_leg, leg_col::member_party));
                legs.set(new_leg, leg_col::member_group, member);
            }
            if (account_is_extension(member)) dialog_state_schedule_update(member);
            return;
        }
    }
    // A member's 3xx answer with a contact moves the whole call and not just this member's leg:
    // the group gives it up and dials the user part of the contact.
    if (code >= 300 && code <= 399 && !contact.empty() && cell(hunts::allow_redirect) == "true") {
        str user = name_addr::from_text(contact).uri.get_user();
        if (ongroup_record_end.provided()) ongroup_record_end(call, account, 302, str("Moved Temporarily"));
        int handed = call;
        call = 0;
        cobj_dial_number(account, account_dial_plan_id(account), handed, account_normalize_phone_number(domain, user));
        return;
    }
    // member_eligible refuses the members listed here, so one who declined in stage 1 is not rung
    // again in stage 2 of the same call.
    if (member) cobjs.add_id(record, cobj_col::rejected_by, member);
    int active = int(cobj_active_legs(call).size());
    log(6, format_text("Member returns error code %d (%d members)", {format_arg_int(code), format_arg_int(active)}));
    // At exactly two active legs the next stage starts at once instead of waiting for the timer;
    // with more of them the stage rings on.
    if (active == 2) hunt_next_stage(*this);
}

str cell_confirm_prompt() { return str(" $a/aa_connect_call.wav space50"); }

// The member's leg is answered with 200 so that the person hears the prompt, while the call itself
// stays in its ringing phase.
int hunt_call::play_on_member_leg(int leg_id, const str& prompt) {
    leg_set_code_and_play(leg_id, legs.get(leg_id, leg_col::port_key), prompt, false, true, false, str(), 200, str("Ok"), false);
    return 1;
}

// Repeats the confirmation prompt until the member presses a key or the call leaves the ringing
// stages.
void hunt_call::member_playback_end(const str& leg_call_id) {
    int member_leg = leg_of_call(call, leg_call_id);
    if (!member_leg || !hunt_phase_rings(state(), false)) return;
    play_on_member_leg(member_leg, cell_confirm_prompt());
}

void hunt_call::member_dtmf(const str& leg_call_id, const str& digits) {
    int member_leg = leg_of_call(call, leg_call_id);
    if (!member_leg) return;
    if (digits.length() != 1) {
        log(1, format_text("Received unknown DTMF %s", {format_arg_str(digits)}));
        return;
    }
    // After the call is connected, digits belong to the conversation and are not a confirmation.
    if (!hunt_phase_rings(state(), false)) return;
    // The key counts once: the state changes to "confirmed" below, so a second press ends here.
    if (!(legs.get(member_leg, leg_col::cell_phone_state) == "alerting")) return;
    legs.set(member_leg, leg_col::cell_phone_state, str("confirmed"));
    cobj_hangup_other_legs(call, member_leg, 1487, str("Call Completed Elsewhere"));
    // The made-up answer comes back through on_answer, where its internal mark skips the
    // confirmation and connects the call.
    if (digits == "1") confirm_member_leg(member_leg, 200);
}

// Sends a made-up response down the same path as one from the network. internal must be true, or
// member_answered would ask for the confirmation again instead of connecting.
void hunt_call::confirm_member_leg(int leg_id, int code) {
    leg_response response;
    response.id = legs.get(leg_id, leg_col::port_key);
    response.code = code;
    response.reason = str("Internally Generated");
    response.internal = true;
    response.joined = false;
    handle_leg_response(response);
}

// Takes over a call that waits in the shared group, lowest row first. The picker's own call and
// connected calls are passed over, and so are calls without an existing caller's leg, as there is
// nobody to talk to. If none is left, the picker hears busy.
void hunt_call::pickup(int picker) {
    if (pickup_permitted(domain, account, picker)) {
        for (int taken : cobjs.find_all(cobj_col::app_account, account).to_ordered_set()) {
            if (taken == call || hunt_phase_of(cobjs.cell(taken, cobj_col::app_phase)) == hunt_phase::connected) continue;
            int taken_primary = cobjs.get(taken, cobj_col::primary_leg);
            if (!taken_primary || !legs.exists(taken_primary)) continue;
            log(5, str("Pick call up"));
            // The members stop ringing first, then the picker's leg is answered, and last the two
            // legs are joined in the taken call. The picker's own call object is given up through
            // call = 0.
            cobj_hangup_other_legs(taken, taken_primary, 1487, str("Request Terminated"));
            leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
            int picking = leg;
            call = 0;
            cobj_after_connect(taken, picking, taken_primary);
            return;
        }
    }
    log(5, str("No pickup available"));
    cobj_set_state(call, str("idle"));
    cobj_hangup(call, 486, str("Busy"), false);
}

// Rings the group first and calls the number afterwards: the new call has no caller's leg, and
// incoming keeps the number as the one to dial when a member answers.
void hunt_click_to_ring(int group, const str& number) {
    int tenant = account_domain_id(group);
    str text = format_text("[RG %s]: Click to ring %s", {format_arg_str(account_name(group)), format_arg_str(number)});
    LOG_AT(log_app, 7, 0, text);
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant, text);
    int named = number.empty() ? 0 : account_find_by_alias(tenant, number);
    // A number that is an alias of the tenant shows that account's name and address; otherwise a
    // plain address is formed from the digits.
    str from = named ? account_name_addr(named, str()) : domain_user_bracketed_uri(tenant, number);
    str to = account_name_addr(group, str());
    call_object& record = cobj_new_call(new_call_id(), tenant, from, to);
    int call = record.row;
    cobjs.set(record, cobj_col::language, domain_audio_language(tenant));
    call_set_context(call, group, str("hunt"), 0);
    cobj_set_state(call, str("idle"));
    // Built after the context is set, because the view takes the group's account from the record.
    hunt_call view(record);
    view.incoming(number);
}

// May replace member by the extension it forwards to, so callers must go on with the changed
// value. With fra on, just one step is followed: the target's do-not-disturb is checked, its own
// forwarding is not.
bool hunt_call::member_eligible(int& member) {
    if (call && record.rejected_by.contains(member)) return false;
    auto ext_cell = [](int a, column field) { return extensions::rows.get(users::rows.get(a, users::id).to_int(), field); };
    bool fra = cell(hunts::fra) == "true";
    if (ext_cell(member, extensions::dnd) == "true") {
        // A member on do-not-disturb is skipped unless fra is on and dnd_forward names an
        // extension that is not on do-not-disturb itself.
        str target = ext_cell(member, extensions::dnd_forward);
        int t = target.empty() ? 0 : account_find_by_alias(domain, target);
        if (!fra || !account_is_extension(t) || ext_cell(t, extensions::dnd) == "true") return false;
        member = t;
        return true;
    }
    str cfa = ext_cell(member, extensions::cfa);
    // The forwarding counts only while its time schedule applies. If it leads to an outside number
    // the member is left out, since the target must be an extension.
    if (!cfa.empty() && forward_schedule_applies(call, domain, member, ext_cell(member, extensions::cfa_times))) {
        int t = account_find_by_alias(domain, cfa);
        if (!fra || !account_is_extension(t) || ext_cell(t, extensions::dnd) == "true") return false;
        member = t;
        return true;
    }
    if (account_setting(member, extensions::euse) == "resident") {
        log(9, str("Residential extension cannot be part of ring group"));
        return false;
    }
    return true;
}

// Chooses one reachable member, the one whose last turn lies furthest back, and writes the new
// order to the group's state cell. Returns 0 when nobody is reachable, which leaves the history
// unchanged.
int hunt_call::round_robin(const std::vector<str>& names) {
    int caller = legs.get(leg, leg_col::account);
    bool no_cell = cell(hunts::ncf) == "true";
    std::set<int> available;
    for (const str& name : names) {
        int a = account_find_by_alias(domain, name);
        if (account_is_extension(a)) {
            // Reachability is tested on m, the possible forwarding target, but the listed member a
            // goes into the set and the history. ring_extension_member works out the forwarding
            // again.
            int m = a;
            if (!member_eligible(m) || !account_can_take_call(m, true, false, caller > 0 ? 1 : 0)) continue;
            registration_sets devices = account_call_registrations(m);
            bool hours = extension_cell_phone_enabled(m, false);
            if (!hours) {
                log(8, format_text("Extension %s is outside of working hours", {format_arg_str(account_name(m))}));
                // Outside working hours the push devices drop out; a phone with an ordinary
                // registration still counts.
                devices.push = int_set();
                devices.contacts.erase_all(devices.webrtc_push);
            }
            bool has = !devices.contacts.empty() || !devices.teams.empty() || !devices.push.empty();
            // A member without any device is still available if the group permits cell phones and
            // at least one of the member's cell rows is not switched off.
            if (!has && !no_cell && hours) {
                str cell_hunt = account_setting(m, extensions::cell_hunt);
                if ((cell_hunt == "unreg" || cell_hunt == "true") && extension_call_precheck(m, str()))
                    for (int row : cells::rows.find_all(cells::user, str(m)))
                        if (!(cells::rows.get(row, cells::out) == "false")) has = true;
            }
            if (has) available.insert(a);
        } else {
            str type = users::rows.get(a, users::type);
            // A nested group, queue or IVR is a candidate only while it has no call of its own.
            if ((type == "ivrnodes" || type == "hunts" || type == "acds") && !busy_with_call(a)) available.insert(a);
        }
    }
    if (available.empty()) return 0;
    // The state cell lists account ids, latest choice first. With members 11, 12 and 13 and
    // history "13 11 12", 13 and 11 are struck out, 12 is chosen and the new history is "12 13
    // 11". The size test keeps the last candidate; members not in the history yet go first, lowest
    // id ahead.
    std::vector<str> history = words(cell(hunts::state));
    for (size_t i = 0; i < history.size() && available.size() > 1; i++) available.erase(history[i].to_int());
    int chosen = *available.begin();
    str text(chosen);
    for (const str& h : history)
        if (!(h == str(chosen))) {
            text += ' ';
            text += h;
        }
    int row = hunt_row(account);
    if (row) hunts::rows.set(row, hunts::state, text, false, true);
    return chosen;
}

// How a stage presents the caller to its members.
struct hunt_stage_caller {
    str mode;            // the From header's form
    str text;            // the display name the alias or the group gives
    int caller = 0;      // the calling extension; 0 from outside
    bool presents = false;
    bool busy_test = false;  // a member on a call is not rung (no call waiting)
    bool no_cell = false;    // cell phones are never rung
};

// Works out whom the stage newly rings and trims previous to those who must stop. With stage 1
// "201 202" and stage 2 "202 203" the result is {203} and previous keeps {201}, so 202 rings on
// without a break. ext_members still includes 202.
std::set<str> hunt_call::stage_names(int index, const str& members, std::set<str>& previous, int_set& ext_members) {
    std::set<str> names;
    // Index 3 is the final stage without members; it must not use up a turn of the round robin.
    if (index <= 2 && cell(hunts::algo) == "roundrobin") {
        int chosen = round_robin(words(members));
        if (chosen) {
            names.insert(account_name(chosen));
            if (account_is_extension(chosen)) ext_members.insert(chosen);
        }
    } else {
        for (const str& w : words(members)) {
            names.insert(w);
            int a = account_find_by_alias(domain, w);
            if (account_is_extension(a)) ext_members.insert(a);
        }
    }
    for (auto it = names.begin(); it != names.end();) {
        // erase returns how many entries it removed, so one step takes a name found in both lists
        // out of both.
        if (previous.erase(*it)) it = names.erase(it);
        else ++it;
    }
    return names;
}

// Ends the legs of the names left in previous, and reports whether another member's leg is still
// alive. Legs are matched by member_party, the name as the stage list writes it, so an extension
// reached by forwarding is found too.
bool hunt_call::end_previous_stage(const std::set<str>& previous, bool miss) {
    bool still_rings = false;
    for (int l : cobj_active_legs(call)) {
        if (l == leg) continue;
        if (previous.count(legs.get(l, leg_col::member_party))) {
            // With the stage's miss setting the leg ends with 487, otherwise with 1487, the code
            // that is also sent when another phone took the call.
            leg_hangup(call, l, miss ? 487 : 1487, str("Request Terminated"));
        } else if (!(legs.get(l, leg_col::state) == "terminated")) {
            still_rings = true;
        }
    }
    return still_rings;
}

// Collected once per stage, since these values are the same for each member.
hunt_stage_caller hunt_call::stage_caller() {
    hunt_stage_caller out;
    out.no_cell = cell(hunts::ncf) == "true";
    out.mode = account_domain_system_setting(domain, account, hunts::from_header, domains::from_header, setting_from_header);
    if (!cell(hunts::from_header).empty()) out.mode = cell(hunts::from_header);
    out.busy_test = cell(hunts::cwi) == "false";
    // The text of the alias that was dialled wins over the group's display text, so one group can
    // show different names for different numbers.
    out.text = user_alias::rows.get(record.dialled_alias, user_alias::text);
    if (out.text.empty()) out.text = cell(hunts::display);
    out.caller = legs.get(leg, leg_col::account);
    // An empty mode, "original" and "id" do not count as presenting; in any other mode the legs
    // are requested with keep_identity.
    out.presents = !(out.mode.empty() || out.mode == "original" || out.mode == "id");
    return out;
}

// Returns the number of legs started, 0 or 1. member_party lets the next stage find and end the
// leg; member_group is 0 because no account stands behind the number.
int hunt_call::ring_outside_number(const str& name) {
    int new_leg = 0;
    int result = place_outbound_call.provided() ? place_outbound_call(call, leg, account, name, INT_MIN, false, new_leg) : 1;
    if (result != 0 || !new_leg) return 0;
    legs.set(new_leg, leg_col::member_party, name);
    legs.set(new_leg, leg_col::member_group, 0);
    return 1;
}

// Returns how many legs were started on devices and cell phones. m may be the forwarding target,
// whose devices and settings count from here on, while name stays the listed one for member_party.
int hunt_call::ring_extension_member(int member, const str& name, const hunt_stage_caller& caller) {
    int m = member;
    if (!member_eligible(m)) return 0;
    // With call waiting off for the group, any existing leg of the extension makes it busy.
    if (caller.busy_test && legs.find(leg_col::account, m)) return 0;
    // A member who calls the group does not get their own call.
    if (m == caller.caller || !account_can_take_call(m, true, false, caller.caller > 0 ? 1 : 0)) return 0;
    int started = 0;
    // A presenting mode clears the caller's withheld mark while this member's
    // legs are made; the next member sees it again.
    str clip = record.anonymous;
    name_addr from = caller_presentation(domain, call, m, caller.text, caller.mode);
    name_addr to = caller_with_address_book_name(domain, m, name_addr::from_text(record.to));
    registration_sets devices = account_call_registrations(m);
    bool out_of_hours = false;
    if (!extension_cell_phone_enabled(m, true)) {
        log(8, format_text("Extension %s is outside of working hours", {format_arg_str(account_name(m))}));
        devices.push = int_set();
        devices.contacts.erase_all(devices.webrtc_push);
        out_of_hours = true;
    }
    // Taken before ringing and after the working-hours cut. The "unreg" test below uses it, so a
    // device that was present but yielded no leg still counts as registered.
    bool device_left = !devices.empty();
    if (device_left) {
        ring_request ring{.call_object = call,
                          .calling_leg = leg,
                          .from = std::move(from),
                          .to = std::move(to),
                          .preferred_identity = legs.get(leg, leg_col::preferred_identity),
                          .language_account = m,
                          .called_account = m,
                          .keep_identity = caller.presents};
        int_set created = ring_account_devices(devices, ring);
        started += int(created.size());
        if (!created.empty()) {
            cobj_mark_private(call, m);
            for (int l : created) {
                legs.set(l, leg_col::member_party, name);
                legs.set(l, leg_col::member_group, m);
            }
        }
    }
    cobjs.set(record, cobj_col::anonymous, clip);
    int regs = int(devices.contacts.size() + devices.teams.size() + devices.push.size());
    // Outside working hours the cell phones are left alone as well, whatever cell_hunt says.
    if (caller.no_cell || out_of_hours) {
        log(8, str("Cell phone forking is turned off. No need to check the extension's cell phone settings"));
        return started;
    }
    str cell_hunt = account_setting(m, extensions::cell_hunt);
    // "true" rings the cell phone along with the devices, "unreg" only if no device was left. A
    // member with one registered desk phone and "unreg" therefore gets no cell phone call.
    if (!(cell_hunt == "true" || (cell_hunt == "unreg" && !device_left))) {
        log(8, format_text("Do not include the cell phone for member %s, regs %d",
                           {format_arg_str(account_name(m)), format_arg_int(regs)}));
        return started;
    }
    str user = name_addr::from_text(record.from).uri.get_user();
    str global = phone_number_forms::domain_global_number(domain, user);
    if (!extension_call_precheck(m, global)) {
        log(8, format_text("Do not call the cell phone of member %s at this time, reg %d",
                           {format_arg_str(account_name(m)), format_arg_int(regs)}));
        return started;
    }
    return started + ring_cell_phones(m, name);
}

// Starts a leg for each cell row of the member that is not switched off. The true argument marks a
// cell phone leg; member_failed passes the same mark on from cell_phone_state when it tries
// another trunk.
int hunt_call::ring_cell_phones(int member, const str& name) {
    int started = 0;
    for (int row : cells::rows.find_all(cells::user, str(member)).to_ordered_set()) {
        if (cells::rows.get(row, cells::out) == "false") continue;
        int new_leg = 0;
        int result = place_outbound_call.provided() ? place_outbound_call(call, leg, account,
                                                                          cells::rows.get(row, cells::number), INT_MIN,
                                                                          true, new_leg)
                                                    : 1;
        if (result == 0 && new_leg) {
            // The leg is booked to the member, so that member_answered finds the cell_conn setting
            // and the account to name as the handling one.
            legs.set(new_leg, leg_col::account, member);
            cobjs.add_id(record, cobj_col::accounts, member);
            account_call_count_update(member);
            legs.set(new_leg, leg_col::member_party, name);
            legs.set(new_leg, leg_col::member_group, member);
            started++;
        }
    }
    if (started) dialog_state_schedule_update(member);
    return started;
}

// The whole call moves to the nested group, queue or IVR, not just a branch of it. False, with
// nothing changed, when that account already has a call; schedule_stage then goes on with the next
// name.
bool hunt_call::hand_to_group(int member, const str& type) {
    if (busy_with_call(member)) return false;
    // Legs already started for earlier names of the stage, and the stage timer, end before the
    // call gets its new owner.
    cobj_hangup_other_legs(call, 0, 486, str("Busy Here"));
    cobj_clear_callbacks(call, false);
    int handed = call;
    call = 0;
    if (type == "hunts") {
        call_set_context(handed, member, str("hunt"), 0);
        // Needs the new context, as the constructor reads the account from the record. Other kinds
        // of accounts enter through the dispatcher.
        hunt_call nested(record);
        nested.incoming(str());
    } else {
        call_set_context(handed, member, str(type == "acds" ? "acd" : "ivrnode"), 0);
        call_dispatch_enter(handed);
    }
    return true;
}

// previous holds only the names that stopped ringing by now, so the records get the new extensions
// and those that are gone.
void hunt_call::finish_stage(const std::set<str>& previous, const int_set& ext_members, const str& duration) {
    if (ongroup_record_ringing.provided()) {
        int_set gone;
        for (const str& p : previous) {
            int a = account_find_by_alias(domain, p);
            if (account_is_extension(a)) gone.insert(a);
        }
        ongroup_record_ringing(call, account, ext_members, gone);
    }
    // The duration is in seconds and the timer in milliseconds: "15" becomes 15000. With an empty
    // duration no timer is set, and the stage lasts until its members fail, answer or the call
    // ends.
    if (is_integer_text(duration)) cobj_set_callback(call, duration.trim(' ').to_int() * 1000, str("next_hunt"), str(), false);
}

// Ends the old stage and rings the new one. Returns 1 when something rings or the call was handed
// on, and 0 when hunt_next_stage should go straight to the next stage.
int hunt_call::schedule_stage(int index, const str& members, const str& previous_list, const str& duration, bool miss) {
    cobj_clear_callbacks(call, false);
    std::set<str> previous;
    for (const str& w : words(previous_list)) previous.insert(w);
    int_set ext_members;
    // Must come before end_previous_stage: it removes the carried-over names from previous, and
    // without that their legs would be cut off.
    std::set<str> names = stage_names(index, members, previous, ext_members);
    bool still_rings = end_previous_stage(previous, miss);
    if (names.size() > 3) log(3, format_text("%d members scheduled", {format_arg_int(int(names.size()))}));
    hunt_stage_caller caller = stage_caller();
    int started = 0;
    // The set is sorted as text, so the legs start in that order and not in the list's: "30 100"
    // rings 100 first. The first free nested group, queue or IVR reached takes the whole call and
    // ends the loop.
    for (const str& name : names) {
        int a = account_find_by_alias(domain, name);
        str type = a ? users::rows.get(a, users::type) : str();
        if (!a) started += ring_outside_number(name);
        else if (type == "extensions") started += ring_extension_member(a, name, caller);
        else if (type == "ivrnodes" || type == "hunts" || type == "acds") {
            if (hand_to_group(a, type)) return 1;
        } else
            log(5, format_text("Account %s cannot be included in group", {format_arg_str(name)}));
    }
    log(7, format_text("Started %d calls", {format_arg_int(started)}));
    finish_stage(previous, ext_members, duration);
    // A member carried over from the stage before is enough to stay in this stage, even if no new
    // leg came about.
    return started >= 1 || still_rings ? 1 : 0;
}

// An empty cell stays empty and means no timer, whereas a text that is not a number becomes 10
// seconds: "abc" gives "10".
str hunt_stage_duration(const str& cell) {
    if (cell.empty()) return cell;
    return is_integer_text(cell) ? cell : str("10");
}

// Unlike hunt_phase_rings, this does not count stage3 as ringing.
bool hunt_state_is_ringing(const str& state) {
    hunt_phase phase = hunt_phase_of(state);
    return phase == hunt_phase::stage0 || phase == hunt_phase::stage1 || phase == hunt_phase::stage2;
}

void hunt_next_stage(hunt_call& view) { hunt_next_stage(view, view.state()); }

// Goes through the stages until one rings somebody or the call is handed on or ended. If nobody in
// stage 1 can be rung, stage 2 follows in the same call of the function, without waiting for the
// first duration.
void hunt_next_stage(hunt_call& view, hunt_phase from) {
    // The phase reached goes to the record when the stages stop with the call
    // still the group's: a call handed on in between keeps the one it had.
    hunt_phase phase = from;
    while (view.call) {
        // Groups can name each other as members or last destination; the redirect limit ends such
        // a circle with 482.
        if (cobj_redirect_limit_reached(view.call)) {
            cobj_hangup(view.call, 482, str("Loop Detected"), false);
            break;
        }
        int row = hunt_row(view.account);
        // Read from the table at each use, so a changed setting takes effect from the next stage
        // on.
        auto c = [&](column field) { return row ? hunts::rows.get(row, field) : str(); };
        int result = 0;
        if (phase == hunt_phase::stage0) {
            view.log(7, str("Moving to stage 1"));
            result = view.schedule_stage(0, c(hunts::st1_ext), str(), hunt_stage_duration(c(hunts::st1_dur)), true);
            phase = hunt_phase::stage1;
        } else if (phase == hunt_phase::stage1) {
            view.log(7, str("Moving to stage 2"));
            result = view.schedule_stage(1, c(hunts::st2_ext), c(hunts::st1_ext), hunt_stage_duration(c(hunts::st2_dur)),
                                         c(hunts::st1_miss) == "true");
            if (view.call) phase = hunt_phase::stage2;
        } else if (phase == hunt_phase::stage2) {
            view.log(7, str("Moving to stage 3"));
            result = view.schedule_stage(2, c(hunts::st3_ext), c(hunts::st2_ext), hunt_stage_duration(c(hunts::st3_dur)),
                                         c(hunts::st2_miss) == "true");
            if (view.call) phase = hunt_phase::stage3;
        } else if (phase == hunt_phase::stage3) {
            view.log(7, str("Moving to final stage"));
            // Without members and duration this call only ends the legs of stage 3 and clears the
            // timer.
            view.schedule_stage(3, str(), c(hunts::st3_ext), str(), c(hunts::st3_miss) == "true");
            if (send_missed_call_email.provided()) send_missed_call_email(view.domain, view.account, view.call);
            // Only the first word of st4_ext is dialled; further words have no effect.
            str destination = account_normalize_phone_number(view.domain, words(c(hunts::st4_ext)).empty()
                                                                               ? str()
                                                                               : words(c(hunts::st4_ext))[0]);
            // A click to ring call does not go to the last destination: its number was to be
            // dialled after a member's answer, so without one the call ends as busy.
            if (!destination.empty() && view.dial_after_answer.empty()) {
                if (ongroup_record_end.provided())
                    ongroup_record_end(view.call, view.account, 302, str("Moved Temporarily"));
                int handed = view.call;
                view.call = 0;
                cobj_dial_number(view.account, account_dial_plan_id(view.account), handed, destination);
                return;
            }
            view.log(6, str("Last stage has no destination"));
            if (view.record.state.empty()) cobj_set_state(view.call, str("idle"));
            view.hangup_busy();
            break;
        } else {
            // A text that matches no phase is logged as the record holds it.
            str text = phase == hunt_phase::other ? view.record.app_phase : hunt_phase_text(phase);
            view.log(6, format_text("Unknown state %s", {format_arg_str(text)}));
            break;
        }
        if (result == 1 || !view.call) break;
    }
    // After a handover view.call is 0 and nothing is stored. Otherwise the next event, the timer
    // included, continues from this phase.
    view.set_state(phase);
}

namespace {

bool is_member_provider(int account, int group, hunt_stages stages) {
    return hunt_group_lists_member(account, group, stages == hunt_stages::first_only);
}

int_set member_set_provider(int tenant, int group) { return hunt_group_extension_members(tenant, group); }

}  // namespace

// Connects the group to the rest of the system: the two membership questions as providers, and the
// call events as handlers that run on a hunt_call view.
void hunt_start() {
    hunt_group_is_member.provide(is_member_provider);
    hunt_group_member_set.provide(member_set_provider);
    call_app_handlers h;
    h.on_enter = call_app_event<&hunt_call::on_enter>;
    h.on_ringing = call_app_event<&hunt_call::on_ringing>;
    h.on_answer = call_app_event<&hunt_call::on_answer>;
    h.on_failure = call_app_event<&hunt_call::on_failure>;
    h.on_hangup = call_app_event<&hunt_call::hangup>;
    h.on_hold = call_app_event<&hunt_call::on_hold>;
    h.hold_music = call_app_event<&hunt_call::on_hold_music>;
    h.on_timeout = call_app_event<&hunt_call::on_timeout>;
    h.on_playback_end = ignore_playback;
    h.on_leg_playback_end = call_app_event<&hunt_call::on_leg_playback_end>;
    // A member's digits: a cell phone confirms the call with them.
    h.on_leg_dtmf = call_app_event<&hunt_call::on_leg_dtmf>;
    // The name must be the one that call_set_context gets for a hunt group, both here and in any
    // code that sends calls to one.
    call_app_register(str("hunt"), h);
}
