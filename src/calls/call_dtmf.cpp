/*
 * Takes the digits pressed on a call's legs and decides who acts on each one. A script that has
 * claimed the call's digits gets them alone; otherwise a digit is logged, added to the leg's
 * history and sequence, compared with the park and recording codes, offered to the keys of the
 * music on hold, and passed to the application if no key took it. History, current sequence and
 * time of the last digit are kept on the leg, so legs do not mix their codes. Digits of a mailbox
 * PIN reach the application but are masked before anything is logged or stored.
 */
#include "calls/call_dtmf.h"
#include "calls/blind_transfer.h"
#include "calls/leg_events.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_recording.h"
#include "clients/webclient.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/mohs.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/template_variables.h"
#include "calls/call_records.h"
#include <map>

provider<void(int, int, const str&)> script_call_ondtmf("script_call_ondtmf", provider_need::optional);
provider<void(int, int)> process_pound_pound("process_pound_pound", provider_need::optional);
provider<bool(int)> mailbox_pin_entry("mailbox_pin_entry", provider_need::required);
provider<void(int, int, const str&, const str&, const str&, const str&)> chat_message_to_account(
    "chat_message_to_account", provider_need::required);
provider<void(int)> acd_apply_change_callerid("acd_apply_change_callerid", provider_need::optional);
provider<void(int, int, int, const str&)> dtmf_dial_number("dtmf_dial_number", provider_need::optional);
provider<void(int, int, const str&, bool)> cobj_dtmf_to_application("cobj_dtmf_to_application",
                                                                     provider_need::optional);

namespace {

// The column suffix of a music-on-hold key: the digit, "s" for "*", "p" for "#".
// The music on hold's action and argument columns of the key; false for a
// key that has none.
bool moh_key_columns(const str& digit, column& action, column& argument) {
    // Both arrays share one order, digits first, then "*" at 10 and "#" at 11, and must be changed
    // together: "#" picks actp and keyp.
    static const column actions[] = {mohs::act0, mohs::act1, mohs::act2, mohs::act3, mohs::act4, mohs::act5,
                                     mohs::act6, mohs::act7, mohs::act8, mohs::act9, mohs::acts, mohs::actp};
    static const column arguments[] = {mohs::key0, mohs::key1, mohs::key2, mohs::key3, mohs::key4, mohs::key5,
                                       mohs::key6, mohs::key7, mohs::key8, mohs::key9, mohs::keys, mohs::keyp};
    if (digit.length() != 1) return false;
    int c = digit.at(0);
    int i = c >= '0' && c <= '9' ? c - '0' : c == '*' ? 10 : c == '#' ? 11 : -1;
    // Other keys, such as the DTMF letters A to D, leave the two output columns untouched.
    if (i < 0) return false;
    action = actions[i];
    argument = arguments[i];
    return true;
}

void append_history(int leg, const str& digit, usec_time now) {
    // An entry is the digit, the seconds and three digits of milliseconds: "5" at 1700000000042500
    // microseconds becomes "5:1700000000.042".
    str entry = format_text("%s:%d.%03d", {format_arg_str(digit), format_arg_long(long(now.seconds())),
                                           format_arg_int(int(now.v % 1000000u / 1000u))});
    str history = legs.get(leg, leg_col::dtmf_history);
    if (history.empty()) {
        legs.set(leg, leg_col::dtmf_history, entry);
        return;
    }
    // Entries are separated by single blanks, so the count is the blanks plus one.
    int entries = 1;
    for (int i = 0; i < history.length(); i++)
        if (history.at(i) == ' ') entries++;
    // Drops the oldest entries until there is room for one more. Were the limit 3, "a b c" would
    // shrink to "b c" and then become "b c d".
    while (entries >= dtmf_history_entries) {
        int blank = history.find(' ');
        // Reached only when a single entry is left and the limit still leaves no room beside it.
        if (blank < 0) {
            history.clear();
            break;
        }
        history = history.substr(blank + 1);
        entries--;
    }
    legs.set(leg, leg_col::dtmf_history, history.empty() ? entry : history + " " + entry);
}

name_addr party(const str& text) { return name_addr::from_text(text); }

void moh_text_action(int call_object, int tenant, const str& text, usec_time now) {
    name_addr from = party(cobjs.get(call_object, cobj_col::from));
    // Without the number plans the caller's number is shown as it came, less
    // any text after ";".
    str user = from.uri.get_user();
    str number = phone_number_forms::domain_global_number(tenant, user);
    // The date is whole seconds times 1000: 1700000000 is sent as 1700000000000, so its
    // milliseconds are always zero.
    str body = format_text("{\"type\":\"text\",\"text\":%j,\"date\":%d}",
                           {format_arg_str(text), format_arg_long(long(now.seconds()) * 1000)});
    chat_message_to_account(tenant, cobjs.get(call_object, cobj_col::app_account), from.display_name, number,
                            str("application/json"), body);
}

void moh_http_action(int call_object, int leg, int tenant, const str& url_template) {
    name_addr from = party(cobjs.get(call_object, cobj_col::from));
    name_addr to = party(cobjs.get(call_object, cobj_col::to));
    std::map<str, str> vars;
    vars[str("cnam")] = format_text("%r", {format_arg_str(from.display_name)});
    vars[str("from")] = format_text("%r", {format_arg_str(from.uri.get_user())});
    vars[str("to")] = format_text("%r", {format_arg_str(to.uri.get_user())});
    bool inbound = legs.get(leg, leg_col::inbound) == "true";
    // Remote and local depend on the leg's direction. With a call from 100 to 200, an inbound leg
    // has remote 100 and local 200, and any other leg has them swapped.
    vars[str("remote")] = inbound ? vars[str("from")] : vars[str("to")];
    vars[str("local")] = inbound ? vars[str("to")] : vars[str("from")];
    vars[str("inbound")] = str(inbound ? "true" : "false");
    vars[str("account")] = account_name(cobjs.get(call_object, cobj_col::app_account));
    vars[str("domain")] = domain_name(tenant);
    str url = expand_template_variables(url_template, vars);
    // The list of variables is built only when a log will take it, either for the whole system or
    // for this tenant.
    if (log_enabled(log_webclient, 8) || log_enabled_for_domain(log_webclient, 8, tenant)) {
        str extra;
        for (const auto& [name, value] : vars) extra += name + ": " + value + "\n";
        LOG_AT(log_webclient, 8, tenant,
               format_text("Converted MoH URL %s to %s", {format_arg_str(url_template), format_arg_str(url)}), extra);
    }
    webclient_get_url(tenant, str("moh"), url, nullptr);
}

// The key's action of the leg's music on hold; false when the key has none.
bool run_moh_key(int call_object, int leg, int tenant, const str& digit, usec_time now) {
    // The row is set when the leg is put on hold and emptied on resume; 0 means that no key action
    // applies.
    int moh = legs.get(leg, leg_col::music_on_hold);
    column action_column{}, argument_column{};
    if (!moh || !moh_key_columns(digit, action_column, argument_column)) return false;
    str action = mohs::rows.get(moh, action_column);
    str argument = mohs::rows.get(moh, argument_column);
    // A key counts as configured only with both an action and an argument; otherwise the digit
    // goes on to the application.
    if (action.empty() || argument.empty()) return false;
    if (action == "text") {
        moh_text_action(call_object, tenant, argument, now);
    } else if (action == "http") {
        // Every action other than "text" and "http" dials its argument, but only for the primary
        // leg. On another leg nothing is dialled, yet the key still counts as handled and the
        // application does not see it.
        moh_http_action(call_object, leg, tenant, argument);
    } else if (leg == cobj_primary_leg(call_object)) {
        str number = account_normalize_phone_number(tenant, argument);
        // An argument that cannot be normalized is dialled as it was configured.
        if (number.empty()) number = argument;
        cobjs.set(call_object, cobj_col::end_reason, str("user"));
        if (cobjs.get(call_object, cobj_col::app_name) == "acd") acd_apply_change_callerid(call_object);
        int account = cobjs.get(call_object, cobj_col::app_account);
        dtmf_dial_number(account, account_dial_plan_id(account), call_object, number);
    }
    return true;
}

// "##" from an extension allowed to park its partner; true when it parked.
bool pound_pound(int call_object, int leg, int tenant) {
    int extension = legs.get(leg, leg_col::account);
    if (!account_is_extension(extension)) return false;
    // A leg with a cell phone state may park without the extension's setting; any other leg needs
    // pound2 set to "true".
    if (legs.get(leg, leg_col::cell_phone_state).empty() && account_setting(extension, extensions::pound2) != "true") return false;
    int other = cobj_other_leg(call_object, leg);
    if (!other) return false;
    // The follow-up below runs only after the park succeeded. On false the second "#" goes on like
    // any other digit.
    if (!orbit_park_call(tenant, extension, call_object, other, leg, extension, 1)) return false;
    process_pound_pound(leg, extension);
    return true;
}

// Kept in a sequence for a PIN's digit, shown as "*" like the digits of a
// password; no key sends it, so no sequence holding it matches a code.
const str pin_digit_mark("x");

str masked_sequence(const str& sequence) {
    str out = sequence;
    // A sequence of two PIN digits and a 5 is stored as "xx5" and logged as "**5".
    for (int i = 0; i < out.length(); i++)
        if (out.at(i) == 'x') out.set_at(i, '*');
    return out;
}

}  // namespace

bool leg_dtmf_pause_elapsed(int leg, int ms, usec_time now) {
    // A leg without an earlier digit counts as paused. The limit itself is included: with 2000 ms,
    // a digit exactly 2000 ms after the last one starts afresh, while one after 1999 ms continues
    // the sequence.
    if (!legs.has_value(leg, leg_col::dtmf_time)) return true;
    return usec_time::diff_ms(now, legs.get(leg, leg_col::dtmf_time)) >= ms;
}

void port_dtmf_received(const str& port_index, const str& digit) {
    // The clock is read once here, so the pause check, the stored digit time and the history entry
    // agree on one moment.
    port_dtmf_received_at(port_index, digit, usec_time::now());
}

void port_dtmf_received_at(const str& port_index, const str& digit, usec_time now) {
    int leg = legs.find(leg_col::port_key, port_index);
    if (!leg) {
        LOG_AT(log_app, 1, 0, format_text("DTMF: Call %s not found", {format_arg_str(port_index)}));
        return;
    }
    int call_object = legs.get(leg, leg_col::call);
    // The script takes the digit alone: it enters neither history nor sequence, and no code, music
    // key or application sees it.
    if (cobjs.get(call_object, cobj_col::script_dtmf) == "true") {
        script_call_ondtmf(call_object, leg, digit);
        return;
    }
    int tenant = cobjs.get(call_object, cobj_col::domain);
    // Asked before the first log line, because the answer decides whether that line may show the
    // digit.
    bool secret = mailbox_pin_entry(call_object);
    cobj_log(call_object, log_app, 6, tenant,
             format_text("Received DTMF %s, call type %s",
                         {format_arg_str(secret ? str("*") : digit), format_arg_str(cobjs.get(call_object, cobj_col::app_name))}),
             str());
    if (!secret) append_history(leg, digit, now);
    // A digit of a mailbox PIN stays in no cell of the leg, and so in no
    // later sequence's line either: it is kept as a mark that no key sends.
    const str& kept = secret ? pin_digit_mark : digit;
    // After a pause the digit opens a new sequence and is not compared with any code, so a code
    // needs at least two digits, less than two seconds apart.
    if (leg_dtmf_pause_elapsed(leg, 2000, now)) {
        legs.set(leg, leg_col::dtmf_time, now);
        legs.set(leg, leg_col::dtmf_digits, kept);
    } else {
        str sequence = legs.get(leg, leg_col::dtmf_digits);
        // A digit beyond the limit is not added, but the time still moves on, so a full sequence
        // lasts until the next pause.
        if (sequence.length() + kept.length() <= dtmf_sequence_chars) sequence += kept;
        legs.set(leg, leg_col::dtmf_time, now);
        legs.set(leg, leg_col::dtmf_digits, sequence);
        cobj_log(call_object, log_app, 9, tenant,
                 format_text("DTMF sequence %s", {format_arg_str(masked_sequence(sequence))}), str());
        str start = domains::rows.get(tenant, domains::record_start);
        str end = domains::rows.get(tenant, domains::record_end);
        // The whole sequence must match: "1##" typed without a pause does not park. "##" is tested
        // first, so a recording code with the same text would not be reached, even when the park
        // fails.
        if (sequence == "##") {
            // Once the call is parked the digit is used up, and the steps below are skipped for
            // it.
            if (pound_pound(call_object, leg, tenant)) return;
        } else if (!start.empty() && sequence == start) {
            cobj_log(call_object, log_app, 6, tenant, str("DTMF call record start"), str());
            port_record_command(port_index, str("on"));
        } else if (!end.empty() && sequence == end) {
            cobj_log(call_object, log_app, 6, tenant, str("DTMF call record stop"), str());
            port_record_command(port_index, str("off"));
        }
    }
    // The digits of a recording code come through here as well. The real digit is passed on, not
    // the stored mark, since the application needs it to check a PIN.
    if (!run_moh_key(call_object, leg, tenant, digit, now)) {
        bool primary = leg == cobj_primary_leg(call_object);
        cobj_dtmf_to_application(call_object, leg, digit, primary);
        if (primary && cobjs.get(call_object, cobj_col::dtmf_handling) == "true") {
            // The flag works once: it is cleared at the first primary-leg digit that no music key
            // took, so later digits do not repeat the step below.
            cobjs.set(call_object, cobj_col::dtmf_handling, str());
            port_play_files(port_index, str(), false, false, str());
        }
    }
    // Runs for every digit that gets this far, whoever handled it; a digit taken by a script or by
    // a park has returned earlier.
    csta_report_stop(call_object);
}

// Entry for callers that hold a port index and a single character; both become text, because legs
// are searched by their port key as text.
void port_dtmf(int port_index, char digit) { port_dtmf_received(str(port_index), str(digit)); }
