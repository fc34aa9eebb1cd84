// Calling an extension or starting an auto attendant, calls by number and the
// mailbox, and the small rules the ringing asks: cell phones by caller and
// working hours, parallel ringing, do-not-disturb and the From presentation.
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/caller_screening.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/dial_pattern.h"
#include "calls/call_records.h"
#include <ctime>

namespace {

const str col_ext("ext"), col_trunk("trunk"), col_from("from"), col_ofrom("ofrom"), col_state("state"),
    col_referred_by("referred_by");

// Goes through the id column of the users table to the row in the extensions table. Code below
// that reads extensions::rows directly needs this row; the account number would pick a different
// one.
int extension_row(int account) { return users::rows.get(account, users::id).to_int(); }

void app_log(int tenant, int level, const str& text) {
    LOG_AT(log_app, level, tenant, text);
}

// Common start of a call to an extension or an attendant: the call is
// brought back to a plain idle call with one leg.
void start_over(call_handler& v) {
    cobj_set_phase(v.call, str());
    cobj_hangup_other_legs(v.call, v.leg, 486, str("Busy Here"));
    cobj_clear_callbacks(v.call, false);
    cobj_set_state(v.call, str("idle"));
}

// Drops what an earlier pass left in the call. The entered text is not touched: call_extension()
// sets it just before this runs and call_extension_by_name() just after.
void clear_working(call_handler& v) {
    v.redirect_to = str();
    v.recorded_name = str();
    v.selection = str();
    v.keys = str();
    // While this is filled, to_mailbox() sends the call back to the transferor, so a leftover
    // value would keep a new call out of the mailbox.
    v.transfer_back = str();
    v.target = 0;
    v.loops = 0;
}

// The attendant answers: first state, music and prompt.
void start_attendant(call_handler& v, bool with_music) {
    using p = call_handler_phase;
    // A true result ends the start here: no timer, state or prompt of the normal attendant is set
    // after it.
    if (v.night_service()) return;
    if (with_music) v.enable_fax_detection();
    v.arm_hangup_timer();
    // The value start skips the welcome and opens the name search at once. Any other filled value
    // is a key sequence the caller types, tested in match_entered_digits().
    if (v.attendant && attendant_cell(v.attendant, attendants::name_trigger).equals_nocase("start")) {
        v.keys = str();
        v.set_state(p::search_name);
        return;
    }
    // Has to be worked out before the next statement sets the call to connected, or the first test
    // would fail every time. The wait phase needs a call not yet connected, a trunk on the leg and
    // a filled answer_wait.
    bool wait = cobjs.get(v.call, cobj_col::state) != "connected" && !legs.get(v.leg, leg_col::trunk).empty() &&
                !attendant_cell(v.attendant, attendants::answer_wait).empty();
    cobj_set_state(v.call, str("connected"));
    v.store_phase(wait ? p::wait : p::welcome);
    cobj_set_phase(v.call, str("dt"));
    if (with_music) {
        str source, seek;
        int volume = 100;
        v.attendant_music(source, seek, volume);
        // The volume is a percentage and is scaled so that 100 becomes 65536 and 50 becomes 32768.
        // The product is taken in 64 bits so that a large percentage does not overflow before the
        // division.
        port_play_music(v.port, source, seek, int(int64_t(volume) * 65536 / 100), 4);
    }
    v.play_prompt(v.state_prompt());
    // The paging announcement of the attendant comes with paging.
}

}  // namespace

// Turns the account back into its name because intercom() takes text and looks up the target by
// alias itself.
void call_handler::intercom_call(int extension) {
    // The star-code call that asked for it holds no other party to keep.
    cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    intercom(account_name(extension));
}

// Routes the call in a fixed order: spam screening, cell-phone caller, then permissions and
// ringing for an extension, or the attendant when extension is 0. A step that takes the call over
// returns, so the later steps see only a call that still has to be placed.
void call_handler::call_extension(int extension, bool check_cell_caller, int alias_row) {
    start_over(*this);
    int caller_extension = legs.get(leg, leg_col::account);
    // A leg with an account of its own is not screened. With extension 0 the test is made against
    // the handler's own account instead.
    if (!caller_extension && call_is_spam(call, extension ? extension : account, domain)) {
        str destination;
        if (account_is_attendant(account))
            destination = account_normalize_phone_number(domain, attendant_cell(attendant, attendants::anonymous_dest));
        // The destination stays empty for an account that is no attendant, so its screened callers
        // end here with 486, as they do at an attendant without a usable anonymous_dest.
        if (destination.empty()) {
            log(5, format_text("Caller %s is on black list, dropping the call",
                               {format_arg_str(caller_global_number(domain, call_caller_user(call)))}));
            // The black-list e-mail notices come with the notifications.
            cobj_set_state(call, str("idle"));
            cobj_hangup(call, 486, str("Number Blacklisted"), false);
            return;
        }
        log(7, format_text("Call being redirected to %s because of suspected SPAM detection",
                           {format_arg_str(destination)}));
        int c = hand_off();
        cobj_dial_number(account, account_dial_plan_id(account), c, destination);
        return;
    }
    entered = extension ? account_name(extension) : str();
    alias = alias_row;
    clear_working(*this);
    // When this takes the call, neither the permission tests nor the ringing below is reached.
    if (check_cell_caller && call_from_cell_phone()) return;
    set_first_language();
    if (extension) {
        const char* refusing = nullptr;
        // A caller with an account is tested by blockint for the pair of extensions, but not when
        // calling itself. A caller without one is tested by blockout of the called extension
        // alone. The pointer stays null while nothing refuses, and otherwise supplies the name for
        // the log line.
        if (caller_extension) {
            if (caller_extension != extension &&
                group_permission_for(domain, extension, caller_extension, str("blockint")))
                refusing = "blockint";
        } else if (group_permission(domain, extension, str("blockout"))) {
            refusing = "blockout";
        }
        if (!refusing) {
            target = extension;
            ring(0);
            return;
        }
        cobj_log(call, log_app, 5, domain,
                 format_text("Calling extension blocked by permission \"%s\"", {format_arg_cstr(refusing)}), str());
        // A connected call can no longer be refused with a SIP status, so it gets a state of the
        // handler instead.
        if (record.state == "connected") {
            set_state(call_handler_phase::pdenied);
            return;
        }
        str cfb = account_normalize_phone_number(domain, account_setting(extension, extensions::cfb));
        // A blocked caller is treated like one who meets a busy extension. The cfb number is used
        // only if it does not lead back to the same extension or to the caller, which would loop,
        // and if its times and numbers conditions hold. When extension 40 has cfb 40, for example,
        // the lookup returns the same account and the call ends with 403.
        if (!cfb.empty() && account_find_by_alias(domain, cfb) != extension && !forward_leads_to_caller(cfb) &&
            forwarding_condition_met(call, domain, extension, account_setting(extension, extensions::cfb_times), leg,
                                     account_setting(extension, extensions::cfb_numbers))) {
            // clear_working() set the target to 0, and redirect() receives only the number and the
            // reason, so the extension has to be stored first.
            target = extension;
            redirect(cfb, str("user-busy"));
            return;
        }
        cobj_set_state(call, str("idle"));
        cobj_hangup(call, 403, str("Forbidden"), false);
        return;
    }
    start_attendant(*this, true);
}

// Works from dialled text instead of an account. The text stays in entered even when no alias
// matches; ring() then starts with target 0. An empty text selects the attendant.
void call_handler::call_extension_by_name(const str& text, bool check_cell_caller) {
    start_over(*this);
    clear_working(*this);
    entered = text;
    if (check_cell_caller && call_from_cell_phone()) return;
    set_first_language();
    if (!text.empty()) {
        target = account_find_by_alias(domain, text);
        ring(0);
        return;
    }
    // Without music the attendant also leaves fax detection off; the other steps are the same.
    start_attendant(*this, false);
}

// Picks the From presentation from the most specific place that has one. An attendant uses its own
// column before the domain and system settings. A called extension goes through the hotel cases
// and then the extension, domain and system chain. Any other target has only the domain and system
// settings.
str call_handler::from_header_mode(int caller_extension, int to) {
    if (account_is_attendant(account)) {
        str mode = attendant_cell(attendant, attendants::from_header);
        return mode.empty() ? domain_or_system_setting(domain, domains::from_header, setting_from_header) : mode;
    }
    if (account_is_extension(to)) {
        // For a called hotel extension the caller decides: another hotel extension uses
        // room_from_header2, a caller with a filled position uses room_from_header. A caller with
        // neither falls through to the ordinary from_header chain.
        if (account_setting(to, extensions::euse) == "hotel" && caller_extension) {
            if (account_setting(caller_extension, extensions::euse) == "hotel")
                return account_domain_system_setting(domain, to, extensions::room_from_header2, domains::room_from_header2,
                                                     setting_room_header_room);
            if (!account_setting(caller_extension, extensions::position).empty())
                return account_domain_system_setting(domain, to, extensions::room_from_header, domains::room_from_header,
                                                     setting_room_header_staff);
        }
        return account_domain_system_setting(domain, to, extensions::from_header, domains::from_header, setting_from_header);
    }
    return domain_or_system_setting(domain, domains::from_header, setting_from_header);
}

// A call with a transferor goes back there and the mailbox is not entered, so reason and greeting
// are then unused.
void call_handler::to_mailbox(const str& reason, int greeting) {
    if (!transfer_back.empty()) {
        return_to_transferor();
        return;
    }
    cobj_set_phase(call, str());
    // The target is copied while the handler still has the call; afterwards only the copy and the
    // number returned by hand_off() are used.
    int mailbox = target;
    int c = hand_off();
    cobj_enter_mailbox(c, mailbox, reason, greeting);
}

// Resolves the dialled text and stores the account in target, which ring() and to_mailbox() work
// from. The depth is the count of nested forwardings and is passed on to ring().
void call_handler::call_number(const str& dialled, int depth) {
    target = account_find_by_alias(domain, dialled);
    port_play_music(port, str(), str(), 0, -512);
    if (account_is_extension(target) && account_setting(target, extensions::euse) == "resident") {
        log(1, format_text("Extension %s is a residential", {format_arg_str(dialled)}));
        unavailable();
        return;
    }
    // Forwarding chains nest here; past five the caller gets the unavailable outcome.
    if (depth > 5) {
        unavailable();
        return;
    }
    if (!target) {
        int greeting = 0;
        // Asked only when no account has the dialled text as an alias, so an account wins over a
        // mailbox form of the same number. The lookup fills greeting, which travels on to the
        // mailbox.
        int mailbox = mailbox_for_number(domain, dialled, 0, greeting);
        if (mailbox) {
            // to_mailbox() takes the mailbox from target, not from an argument.
            target = mailbox;
            to_mailbox(str("unconditional"), greeting);
            return;
        }
    }
    ring(depth);
}

bool call_handler::hunt_condition_met() {
    int caller = legs.get(leg, leg_col::account);
    str list = account_setting(target, extensions::hunt);
    // A calling extension that is itself named in the hunt list gets false before any condition is
    // read. The first empty word ends the list.
    if (account_is_extension(caller)) {
        for (int i = 0;; i++) {
            str name = list.word(i, str(" "));
            if (name.empty()) break;
            if (account_find_by_alias(domain, name) == caller) return false;
        }
    }
    str condition = account_setting(target, extensions::hunt_condition);
    if (condition == "busy") return legs.find(leg_col::account, target) == 0;
    // A whole number names a service flag, and then the state of the flag is the answer. Other
    // text becomes 0, and 0, an account that is no flag or a flag of another domain leaves the
    // result true.
    int flag = condition.is_integer() ? condition.to_int() : 0;
    if (flag && account_is_service_flag(flag) && account_domain_id(flag) == domain)
        return account_service_flag_state_text(flag) == "true";
    return true;
}

// The patterns are separated by spaces and the first match decides. The first empty word ends the
// list, so an empty list matches nothing.
bool dial_pattern_list_match(const str& number, const str& patterns) {
    for (int i = 0;; i++) {
        str word = patterns.word(i, str(" "));
        if (word.empty()) return false;
        if (dial_pattern_match(number, word)) return true;
    }
}

// Only the exact text false switches this off; an empty cell counts as on.
bool domain_canonical_to(int tenant) { return domains::rows.get(tenant, domains::canon) != "false"; }

bool is_mailbox_number(int tenant, const str& number) {
    int greeting = 0;
    return mailbox_for_number(tenant, number, 0, greeting) != 0;
}

// Asks for a fully idle extension: a single leg is enough for false. DND is tested with caller 0,
// so the exceptions extension_in_dnd() makes for particular callers do not apply here.
bool extension_available(int account) {
    if (account_leg_count(account) > 0) return false;
    if (extension_in_dnd(account, 0)) return false;
    if (account_call_registrations(account).empty()) return false;
    return account_can_take_call(account, false, false, 1);
}

// The order sets the precedence: disable_cell, then cell_always, then cell_never, with true as the
// default. A number that matches both lists is therefore allowed.
bool extension_call_precheck(int account, const str& number) {
    int row = extension_row(account);
    if (extensions::rows.get(row, extensions::disable_cell) == "true") return false;
    if (dial_pattern_list_match(number, extensions::rows.get(row, extensions::cell_always))) return true;
    return !dial_pattern_list_match(number, extensions::rows.get(row, extensions::cell_never));
}

namespace {

// The tenant's schedule is used only when the extension's own cell is empty.
str cell_schedule(int row, int tenant) {
    str schedule = extensions::rows.get(row, extensions::cell_night);
    if (schedule.empty()) schedule = domains::rows.get(tenant, domains::cell_night);
    return schedule;
}

// A whole number names a service flag and a leading minus inverts it: 47 asks for flag 47 to be
// on, -47 for it to be off.
bool schedule_names_flag(const str& schedule) {
    return schedule.is_integer() || (schedule.starts_with("-") && schedule.substr(1).is_integer());
}

}  // namespace

// True for an empty schedule and for any text that is neither specify nor a flag. These are the
// values that reach the last return of extension_cell_phone_enabled(), so both functions must
// change together.
bool extension_cell_phone_always(int account) {
    str schedule = cell_schedule(extension_row(account), account_domain_id(account));
    return schedule != "specify" && !schedule_names_flag(schedule);
}

// Answers for the present moment. The log argument only adds lines at level 9 that tell which rule
// decided; it does not change the result.
bool extension_cell_phone_enabled(int account, bool log) {
    int row = extension_row(account);
    int tenant = account_domain_id(account);
    str schedule = cell_schedule(row, tenant);
    str name = account_name(account);
    auto line = [&](const char* format, bool calling) {
        if (!log) return;
        app_log(tenant, 9,
                format_text(format, {format_arg_cstr(calling ? "Calling" : "Not calling"), format_arg_str(name),
                                     format_arg_cstr(calling ? "during working hours" : "outside working hours")}));
    };
    if (schedule == "specify") {
        // An extension that sets its own schedule keeps its own hours, even
        // empty ones: the tenant's hours belong to the tenant's schedule.
        bool own = !extensions::rows.get(row, extensions::cell_night).empty();
        auto hours = [&](column own_hours, column tenant_hours) {
            return own ? extensions::rows.get(row, own_hours) : domains::rows.get(tenant, tenant_hours);
        };
        // The weekday and time are taken in the account's time zone, so the hours are compared
        // with the local time of the extension.
        str now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), timezone_of_account(account));
        bool calling = working_hours_match(account, now, hours(extensions::hours_holiday, domains::hours_holiday), hours(extensions::hours_sun, domains::hours_sun), hours(extensions::hours_mon, domains::hours_mon),
                                           hours(extensions::hours_tue, domains::hours_tue), hours(extensions::hours_wed, domains::hours_wed), hours(extensions::hours_thu, domains::hours_thu),
                                           hours(extensions::hours_fri, domains::hours_fri), hours(extensions::hours_sat, domains::hours_sat), str(), false);
        line("Specify hours: %s extension %s %s", calling);
        return calling;
    }
    // Tested before the plain number so that a minus is read as inversion whatever is_integer()
    // makes of a sign. A state text that is neither true nor false gives not calling, here and in
    // the next branch.
    if (schedule.starts_with("-") && schedule.substr(1).is_integer()) {
        bool calling = account_service_flag_state_text(schedule.substr(1).to_int()) == "false";
        line("Using inverted flag: %s extension %s %s", calling);
        return calling;
    }
    if (schedule.is_integer()) {
        bool calling = account_service_flag_state_text(schedule.to_int()) == "true";
        line("Using flag: %s extension %s %s", calling);
        return calling;
    }
    if (log) app_log(tenant, 9, format_text("Always: Calling extension %s during working hours", {format_arg_str(name)}));
    return true;
}

// With caller 0 the setting alone decides. A known caller gets through with the group permission
// disturb, or when the tenant has callclassroom on and the called extension's euse is class.
bool extension_in_dnd(int account, int caller) {
    if (account_setting(account, extensions::dnd) != "true") return false;
    if (!caller) return true;
    int tenant = account_domain_id(account);
    if (group_permission_for(tenant, caller, account, str("disturb"))) return false;
    if (domains::rows.get(tenant, domains::callclassroom) == "true" && account_setting(account, extensions::euse) == "class")
        return false;
    return true;
}

// Does nothing when the call has no record, since a call number alone does not prove that the call
// still exists.
void call_handler_call_extension_run(int call, int extension, bool check_cell_caller, int alias_row) {
    call_object* record = cobjs.record(call);
    if (!record) return;
    call_handler view(*record);
    view.call_extension(extension, check_cell_caller, alias_row);
}
