/*
 * Decides where a dialled number leads and hands the call over. The dialling entry point checks
 * the redirect count and drops the call's other legs, then tries feature codes, the tenant's own
 * aliases and mailboxes in that order, and leaves what remains to the outbound application. The
 * first route that takes the call ends the search. Routes share their state through the call
 * object's columns, chiefly the context (account, application name and alias), which is set before
 * the application is entered.
 */
#include "calls/dial_number.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/co_lines.h"
#include "calls/extension_calls.h"
#include "calls/number_rewriting.h"
#include "calls/outbound_call.h"
#include "calls/room_restrictions.h"
#include "calls/call_expiry.h"
#include "calls/call_phases.h"
#include "calls/call_star_codes.h"
#include "calls/caller_id_updates.h"
#include "calls/emergency_calls.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/adrbook.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

const str col_domain("domain"), col_leg("leg"), col_to("to"), col_from("from"), col_loop("loop"),
    col_dialplan("dialplan"), col_ia("ia"), col_iu("iu"), col_type("type"), col_id("id"), col_ext("ext"),
    col_trunk("trunk"), col_state("state");

// Every line of the dialling goes into the call's log, which also offers it to
// the system and tenant logs.
void call_log(int call, int level, int tenant, const str& text) { cobj_log(call, log_app, level, tenant, text, empty_str); }

str tenant_cell(int tenant, column field) { return domains::rows.get(tenant, field); }

void hangup(int call, int code, const char* reason) { cobj_hangup(call, code, str(reason), false); }

str leg_key(int leg) { return legs.get(leg, leg_col::port_key); }

bool account_of_type(int account, const char* type) { return account && users::rows.get(account, users::type) == type; }

// The number as the tenant's devices show it: the local form of its global form.
str local_display_uri(int tenant, const str& number) {
    // Going through the global form first lets differently written forms of one number end in the
    // same local form.
    str global = phone_number_forms::domain_global_number(tenant, number);
    str local = phone_number_forms::domain_local_number(tenant, global);
    name_addr na = name_addr::from_uri(sip_uri::from_text(str("sip:") + local + "@" + domain_name(tenant)));
    return na.to_text_compact();
}

void call_extension(int call, int extension, bool check_cell_caller, int alias) {
    call_handler_call_extension(call, extension, check_cell_caller, alias);
}

bool handle_star_code(int call, int leg, int account, int tenant, const str& code) {
    return cobj_handle_star_code(call, leg, account, tenant, code);
}

// An account type whose application is not there yet: the call is refused as
// if the number named nothing.
void application_missing(int call) { hangup(call, 404, "Not Found"); }

// The outbound call application takes the call, with the number or, for a
// calling card, with its dialogue.
void outbound_start(int call, const str& number) {
    // The call is looked up by id and may have no record; then nothing is started.
    call_object* record = cobjs.record(call);
    if (!record) return;
    outbound_call view(*record);
    outbound_call_try_dial_plan(view, number);
}

// A name-addr of the account's setting (call_return, call_redial): its user
// part is dialled and becomes the call's To.
str recall_number(int call, int account, const char* setting) {
    name_addr na = name_addr::from_text(account_setting(account, str(setting)));
    str user = na.uri.get_user();
    cobjs.set(call, cobj_col::to, user + "@" + na.uri.get_host_lower());
    return user;
}

// Speed dial: the account's own entry before the tenant's shared one.
str speed_dial(int call, int tenant, int account, const str& code) {
    int row = adrbook::rows.find(adrbook::domain, str(tenant), adrbook::speed, code, adrbook::user, str(account));
    // A shared entry is one whose user cell is empty, so the second search asks for exactly that
    // and does not pick up another user's private entry.
    if (!row) row = adrbook::rows.find(adrbook::domain, str(tenant), adrbook::speed, code, adrbook::user, str());
    if (!row) return str();
    str number = adrbook::rows.get(row, adrbook::number);
    // The first filled cell wins, in the order number, mobile, fax. An entry with none of them
    // returns empty and leaves the call's To as it was.
    if (number.empty()) number = adrbook::rows.get(row, adrbook::mobile);
    if (number.empty()) number = adrbook::rows.get(row, adrbook::fax);
    if (number.empty()) return number;
    str display = adrbook::rows.get(row, adrbook::first);
    str name = adrbook::rows.get(row, adrbook::name);
    if (!display.empty() && !name.empty()) display += " ";
    display += name;
    // The new To keeps the scheme of the caller's From, so a sips caller gets a sips address;
    // "sip" is used when From has none.
    sip_uri from = name_addr::from_text(cobjs.get(call, cobj_col::from)).uri;
    str scheme = from.get_scheme().empty() ? str("sip") : from.get_scheme();
    name_addr to = name_addr::from_uri(sip_uri::from_parts(scheme, number, domain_name(tenant), str()));
    to.set_display_name(display);
    cobjs.set(call, cobj_col::to, to.to_text());
    return number;
}

// The feature codes handled on the spot. True when the dialling ends here;
// otherwise replacement holds the number to route (empty: the code itself).
bool feature_code(int call, int leg, int tenant, int account, int position, const str& number, str& replacement) {
    call_log(call, 8, tenant, format_text("Dialing star code %s", {format_arg_str(number)}));
    // The number is not empty here, because the dialling tests that first; a code the tenant has
    // not set therefore cannot match. The comparisons run in order, so the return and redial codes
    // win over the later branches.
    if (number == tenant_cell(tenant, domains::code_return)) {
        replacement = recall_number(call, account, "call_return");
    } else if (number == tenant_cell(tenant, domains::code_redial)) {
        replacement = recall_number(call, account, "call_redial");
    } else if (position != -1) {
        // The replacement starts as the number itself, so dialling can go on with it after the
        // emergency handling. The position stays set in the caller, which keeps such a number away
        // from the alias lookup.
        replacement = number;
        cobj_emergency_call(call, leg, tenant, account, position, replacement);
    } else {
        str intercom = tenant_cell(tenant, domains::code_intercom), cell = tenant_cell(tenant, domains::code_callcell);
        // The account follows the code directly: with the code "*90", dialling "*90123" gives the
        // target "123". If the target is no door or extension, or permission is missing, the
        // replacement stays empty and the whole number reaches the star code handler at the end.
        if (has_code_prefix(number, intercom)) {
            str target = number.substr(intercom.length());
            int u = target.empty() ? 0 : account_find_by_alias(tenant, target);
            bool door = account_of_type(u, "doors"), extension = account_of_type(u, "extensions");
            if (door || extension) {
                if (group_permission_for(tenant, account, u, str(door ? "door" : "intercom"))) {
                    if (door) {
                        // A door becomes the call's own account in the context, while an intercom
                        // call runs under the anonymous attendant and passes the target
                        // separately.
                        call_set_context(call, u, str("door"), 0);
                        if (door_call_station.provided()) door_call_station(call);
                        else application_missing(call);
                    } else {
                        call_set_context(call, 0, str("attendant"), 0);
                        call_handler_intercom(call, target);
                    }
                    return true;
                }
                call_log(call, 5, tenant,
                         format_text("No permission to intercom from %s to %s",
                                     {format_arg_str(account_name(account)), format_arg_str(account_name(u))}));
            }
        } else if (has_code_prefix(number, cell)) {
            str target = number.substr(cell.length());
            int u = target.empty() ? 0 : account_find_by_alias(tenant, target);
            if (u) {
                // Users may ring their own cell phones without the group permission; it is needed
                // for those of others.
                if (u == account || group_permission_for(tenant, account, u, str("cell"))) {
                    call_set_context(call, 0, str("attendant"), 0);
                    call_handler_call_cell_phones(call, target);
                    return true;
                }
                call_log(call, 5, tenant,
                         format_text("No permission to call the cell phone to %s", {format_arg_str(number)}));
            }
        } else {
            replacement = speed_dial(call, tenant, account, number);
        }
    }
    // An empty replacement means that no branch produced a number to route, so the code gets its
    // last chance in the general star code handler. That handler's result then decides whether
    // dialling ends.
    if (!replacement.empty()) return false;
    return handle_star_code(call, leg, account, tenant, number);
}

// The destination as the caller's device shows it.
void show_destination(int leg, int tenant, int account) {
    if (!leg) return;
    int caller = legs.get(leg, leg_col::account);
    str identity;
    // A calling extension is shown the account's own address; another caller, such as one arriving
    // over a trunk, is shown the account's number in local form.
    if (account_of_type(caller, "extensions")) {
        identity = account_name_addr(account, str());
    } else {
        identity = local_display_uri(tenant, account_ani(account));
    }
    leg_update_caller_id(leg_key(leg), identity);
}

bool is_fax_number(int tenant, int account, const str& number) {
    // The setting holds several numbers separated by spaces. Its entries are normalised before
    // comparing, but the dialled number is compared as it stands.
    for (const str& fax : str_split(account_setting(account, extensions::fax), ' ', -1))
        if (!fax.empty() && account_normalize_phone_number(tenant, fax) == number) return true;
    return false;
}

void internal_destination(int call, int leg, int tenant, int account, const account_alias_ref& dest,
                          const str& number) {
    int u = dest.account;
    if (account) {
        // An internal call needs no trunk line, so a line the caller had seized is given back now
        // and does not stay blocked until its timeout.
        int line = colines::rows.find(colines::user, str(account));
        if (line) coline_release(line);
    }
    show_destination(leg, tenant, u);
    str type = users::rows.get(u, users::type);
    if (type == "extensions") {
        // This test comes before the fax test, so a hot desk is refused even when one of its fax
        // numbers was dialled.
        if (account_setting(u, extensions::euse) == "hotdesk") {
            hangup(call, 403, "Forbidden");
        } else if (is_fax_number(tenant, u, number)) {
            // A fax number of the extension: its mailbox receives a fax, with no greeting.
            call_set_context(call, u, str("mailbox"), 0);
            call_set_diversion(call, u, str("unconditional"));
            mailbox_enter_fax_call(call, u);
        } else {
            // The context names no account here; the extension to ring is passed in the call
            // below. For an attendant it is the other way round: the account is in the context and
            // the extension is 0.
            call_set_context(call, 0, str("attendant"), dest.alias);
            call_extension(call, u, false, dest.alias);
        }
    } else if (type == "attendants") {
        call_set_context(call, u, str("attendant"), dest.alias);
        call_extension(call, 0, true, dest.alias);
    } else if (type == "orbits") {
        if (!account) return;
        call_log(call, 5, tenant, format_text("Park or retrieve park orbit %s", {format_arg_str(number)}));
        int parked = cobjs.find(cobj_col::app_account, u);
        // The orbit's state picks the code: retrieve when another call is found there, park when
        // it is empty or the call found is this one. With a park code "*85", dialling orbit 700 is
        // handled as "*85700".
        str code = tenant_cell(tenant, parked && parked != call ? domains::code_retrieve : domains::code_park);
        handle_star_code(call, leg, account, tenant, code + number);
    } else if (type == "callingcards") {
        call_set_context(call, u, str("extcall"), dest.alias);
        // The empty number tells the outbound application to run the calling card's dialogue, as
        // there is nothing to dial yet.
        outbound_start(call, str());
    } else {
        const char* context = account_type_call_context(type);
        // The context is set before dispatching because the dispatcher receives nothing but the
        // call. A type without a context name is refused with 404 and leaves the old context in
        // place.
        if (context) call_set_context(call, u, str(context), type == "srvflags" ? 0 : dest.alias);
        if (!context || !call_dispatch_enter(call)) application_missing(call);
    }
}

void outside_number(int call, int leg, int tenant, int account, int position, const str& number) {
    int queue = account_setting(account, users::acdani).to_int();
    // The call is booked on the queue only if the account is an extension logged in to that queue,
    // the queue belongs to the same tenant and the tenant has switched this on. Calls with an
    // emergency position stay with the account itself.
    bool assign = account_of_type(queue, "acds") && position == -1 && account_of_type(account, "extensions") &&
                  account_domain_id(queue) == tenant && acd_agent_is_logged_in(account, queue) &&
                  tenant_cell(tenant, domains::assign_to_acd) == "true";
    if (assign) {
        call_set_context(call, queue, str("extcall"), 0);
        // This must come before the handling account is stored: the function returns without
        // sending anything when that column already names the agent.
        cobj_send_agent_connect(call, account);
        cobjs.set(call, cobj_col::handling_account, account);
    } else {
        call_set_context(call, account, str("extcall"), 0);
    }
    if (leg) {
        name_addr shown = name_addr::from_text(local_display_uri(tenant, number));
        // The name comes from the address book when it has one for the number; the address shown
        // stays the local form either way.
        str book = address_book_lookup(tenant, account, number);
        if (!book.empty()) shown.set_display_name(book);
        leg_update_caller_id(leg_key(leg), shown.to_text_compact());
    }
    outbound_start(call, number);
}

// A mailbox is open on an extension that is no hot desk and has not closed it
// (a fax mailbox counts as open).
bool mailbox_open(int account) {
    // Only the value "false" closes a mailbox, so an unset cell counts as open. Account 0 fails
    // the type test and is therefore not open.
    return account_of_type(account, "extensions") && account_setting(account, extensions::mb_enable) != "false" &&
           account_setting(account, extensions::euse) != "hotdesk";
}

}  // namespace

int mailbox_for_number(int tenant, const str& number, int account, int& greeting) {
    // Set first, so that the returns which find no greeting report 0 and not the caller's old
    // value.
    greeting = 0;
    bool external = !tenant_cell(tenant, domains::voicemail).empty();
    str prefix = tenant_cell(tenant, domains::mb_prefix);
    if (has_code_prefix(number, prefix)) {
        if (external) {
            LOG_AT(log_app, 7, tenant, str("Mailbox prefix ignored because external voicemail in use"));
        } else {
            // The mailbox before the first "*", the greeting after it; runs of
            // "*" are one separator.
            str rest = number.substr(prefix.length());
            // With the prefix "8", dialling "8123**2*5" leaves "123**2*5": the name is "123", the
            // run of stars is skipped, the greeting is "2" and the text after the next star is
            // ignored.
            int star = rest.find('*');
            str name = star < 0 ? rest : rest.left(star);
            str greeting_text;
            if (star >= 0) {
                int from = star;
                while (rest.at(from) == '*') from++;
                int end = rest.find(str("*"), from);
                greeting_text = end < 0 ? rest.substr(from) : rest.substr(from, end - from);
            }
            // No name means the caller's own mailbox, so the prefix alone, or the prefix followed
            // by "*2" for greeting 2, opens it. If the caller has no open mailbox, the lookup
            // below gets 0 and fails as well.
            if (name.empty() && mailbox_open(account)) {
                greeting = greeting_text.to_int();
                return account;
            }
            int mailbox = name.empty() ? 0 : account_find_by_alias(tenant, name);
            if (mailbox_open(mailbox)) {
                greeting = greeting_text.to_int();
                return mailbox;
            }
        }
    }
    // The aliases are complete numbers that lead an extension to its own mailbox without the
    // prefix. They are not considered while external voicemail is in use.
    if (account_of_type(account, "extensions") && !number.empty() && !external) {
        for (const str& alias : str_split(tenant_cell(tenant, domains::mb_alias), ' ', -1))
            if (!alias.empty() && number == alias) return account;
    }
    return 0;
}

provider<void(int, int, int)> mailbox_enter("mailbox_enter", provider_need::required);
provider<void(int, int)> mailbox_enter_fax_call("mailbox_enter_fax_call", provider_need::required);
// Unlike the two mailbox providers this one is optional, so it has to be asked whether it is
// provided before it is called; feature_code answers 404 when it is not.
provider<void(int)> door_call_station("door_call_station", provider_need::optional);

// The context and the diversion are in place before the mailbox is entered, so it finds its
// account and the reason for the redirection on the call.
void cobj_enter_mailbox(int call_object, int mailbox, const str& reason, int greeting) {
    call_set_context(call_object, mailbox, str("mailbox"), 0);
    call_set_diversion(call_object, mailbox, reason);
    mailbox_enter(call_object, mailbox, greeting);
}

// Moves the call to another application: account 0 makes the context anonymous and alias 0 clears
// the dialled alias. Besides storing the new values it informs the accounts and queues that lose
// or gain the call, which is why applications should be switched through here and not by writing
// the columns directly.
void call_set_context(int call_object, int account, const str& type, int alias) {
    int tenant = cobj_domain(call_object);
    if (account) {
        cobj_log(call_object, log_webserver, 3, tenant,
                 format_text("Set call context to %s (%s)", {format_arg_str(account_name(account)), format_arg_str(type)}),
                 empty_str);
    } else {
        cobj_log(call_object, log_webserver, 3, tenant,
                 format_text("Set call context to anonymous %s", {format_arg_str(type)}), empty_str);
    }
    // The old values are read before they are overwritten; the script, dialog state and queue
    // steps below compare against them.
    int old_account = cobjs.get(call_object, cobj_col::app_account);
    str old_type = cobjs.get(call_object, cobj_col::app_name);
    if (account) {
        cobjs.set(call_object, cobj_col::app_account, account);
        // The current account is replaced at each change, while this column gathers the accounts
        // the call has passed through.
        cobjs.add_id(call_object, cobj_col::accounts, account);
    } else {
        cobjs.set_empty(call_object, cobj_col::app_account);
    }
    if (alias) cobjs.set(call_object, cobj_col::dialled_alias, alias);
    else cobjs.set_empty(call_object, cobj_col::dialled_alias);
    cobjs.set(call_object, cobj_col::app_name, type);
    // A script that ran the call in its old application lets go of it.
    if (!old_type.empty() && type != old_type && old_account != account) script_context_remove(call_object);
    // The language is filled only while it is empty, so a caller keeps the first one chosen when
    // moving on to other applications.
    if (cobjs.get(call_object, cobj_col::language).empty())
        cobjs.set(call_object, cobj_col::language, account_audio_language(account, tenant));
    if (type == "mailbox") cobjs.set_empty(call_object, cobj_col::handling_account);
    // The rest concerns a change of account only. A call that gets a new application name under
    // the same account causes no dialog or queue notices.
    if (old_account == account) return;
    if (old_account) dialog_state_schedule_update(old_account);
    if (account) dialog_state_schedule_update(account);
    if (old_type == "acd") {
        // The queue being left is told that its waiting list changed and that the call ended there
        // by redirection; this relies on the old account being the queue.
        acd_queue_changed(account_domain_id(old_account), old_account);
        acd_call_event_post(old_account, call_object, str("terminated"), str("redirected"));
    }
    if (type == "acd") acd_queue_changed(account_domain_id(account), account);
}

void call_set_diversion(int call_object, int account, const str& reason) {
    // The value is the account's address followed by the reason, ending for example in
    // ;reason="unconditional".
    cobjs.set(call_object, cobj_col::diversion,
              format_text("%s;reason=\"%s\"", {format_arg_str(account_name_addr(account, str())), format_arg_str(reason)}));
}

// Tells whether the dial plan wants this star code routed like an ordinary number, in which case
// the dialling skips the feature codes.
bool dial_plan_passes_code(int plan, const str& number) {
    if (!number.starts_with("*")) return false;
    for (const str& entry : str_split(dial_plan::rows.get(plan, dial_plan::starcodes), ' ', -1)) {
        if (entry.empty()) continue;
        if (number == entry) return true;
        // A trailing star in an entry stands for any ending: "*67*" passes "*671234", while the
        // entry "*67" passes only "*67" itself.
        if (entry.ends_with("*") && number.starts_with(entry.left(entry.length() - 1))) return true;
    }
    return false;
}

bool cobj_redirect_limit_reached(int call_object) {
    int configured = setting_value(setting_max_loop).to_int();
    int current = cobjs.get(call_object, cobj_col::redirect_count);
    // With a maximum of 5, counts 0 to 5 pass and 6 is refused, so six diallings succeed and the
    // seventh fails. A passing check also raises the count, so it must be made once per
    // redirection.
    if (configured < current) {
        LOG_AT(log_app, 5, cobj_domain(call_object),
               format_text("Too many redirections, configured %d, current %d",
                           {format_arg_int(configured), format_arg_int(current)}));
        return true;
    }
    cobjs.set(call_object, cobj_col::redirect_count, current + 1);
    return false;
}

void cobj_send_agent_connect(int call_object, int agent) {
    // The agent is announced once: repeating it for the agent already handling the call sends
    // nothing. The extra has_value test keeps an unset column from being taken for a match.
    if (cobjs.has_value(call_object, cobj_col::handling_account) && cobjs.get(call_object, cobj_col::handling_account) == agent) return;
    for (int leg : cobj_active_legs(call_object)) {
        int trunk = legs.get(leg, leg_col::trunk).to_int();
        // Only legs on an existing trunk whose info_agent is "true" get the message, so phones and
        // other trunks are passed over.
        if (!trunk || !trunks::rows.exists(trunk) || trunks::rows.get(trunk, trunks::info_agent) != "true") continue;
        call_port_send_info(leg_key(leg), str("application/json"),
                            format_text("{\"event\":\"agent-connect\",\"account\":%j,\"name\":%j}",
                                        {format_arg_str(account_name(agent)),
                                         format_arg_str(account_display_name(agent))}));
    }
}

void cobj_dial_number(int account, int plan, int call, const str& dialled) {
    if (!cobj_exists(call)) return;
    int tenant = cobj_domain(call);
    cobjs.set(call, cobj_col::dial_plan, plan);
    if (account) {
        call_log(call, 4, tenant,
                 format_text("Dial number %s from user %s and dial plan %s",
                             {format_arg_str(dialled), format_arg_str(account_name(account)),
                              format_arg_str(dial_plan::rows.get(plan, dial_plan::name))}));
    } else {
        call_log(call, 4, tenant, format_text("Dial number %s", {format_arg_str(dialled)}));
    }
    // Checked before any leg is touched, so a call that forwards in circles ends here with 482.
    if (cobj_redirect_limit_reached(call)) {
        hangup(call, 482, "Loop Detected");
        return;
    }
    cobj_set_phase(call, str());
    int leg = cobjs.get(call, cobj_col::primary_leg);
    // A new dialling replaces earlier attempts: legs still ringing from them are ended as busy,
    // and the primary leg is kept to carry on with the new destination.
    cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    if (leg) port_play_music(leg_key(leg), str(), str(), 0, -4);

    str number = dialled;
    int position = -1;
    bool extension = account_of_type(account, "extensions");
    bool special = false;
    // The special test needs an account and a number, and a code that the dial plan passes is
    // exempt. The position stays -1 unless this test sets it, and later steps read -1 as not being
    // an emergency.
    if (!dial_plan_passes_code(plan, number) && account && !number.empty())
        special = number_is_special(tenant, number, position);
    if (special && extension) {
        str replacement;
        // True means the code has been dealt with completely. On false, a replacement takes the
        // place of the number, and the code itself is routed when there is none.
        if (feature_code(call, leg, tenant, account, position, number, replacement)) return;
        if (!replacement.empty()) number = replacement;
    } else if (extension) {
        // The redial code reads this setting back. Storing it only for numbers that are not
        // special keeps the redial code from overwriting the number it is about to dial.
        account_set_setting(account, extensions::call_redial, cobjs.get(call, cobj_col::to));
    }
    // Internal destinations are open unless the plan says "false", so an empty cell allows them.
    // With "false", neither aliases nor mailboxes are used and the number goes outside.
    bool internal = dial_plan::rows.get(plan, dial_plan::internal) != "false";
    account_alias_ref dest;
    // An emergency number skips the alias lookup, so an account that happens to have the same
    // alias cannot catch it.
    if (position == -1 && internal) dest = account_alias_lookup(tenant, number);
    if (dest.account) {
        internal_destination(call, leg, tenant, account, dest, number);
        return;
    }
    int index = 0;
    int mailbox = mailbox_for_number(tenant, number, account, index);
    if (mailbox && internal) {
        str prefix = tenant_cell(tenant, domains::mb_prefix);
        name_addr to = name_addr::from_uri(
            sip_uri::from_text(str("sip:") + number.substr(prefix.length()) + "@" + domain_name(tenant)));
        // The To is rewritten with the mailbox owner's display name before the mailbox is entered,
        // and the caller's device is updated as well if there is a primary leg.
        to.set_display_name(account_display_name(mailbox));
        cobjs.set(call, cobj_col::to, to.to_text());
        if (leg) leg_update_caller_id(leg_key(leg), account_name_addr(mailbox, str()));
        cobj_enter_mailbox(call, mailbox, str("unconditional"), index);
        return;
    }
    // Last resort: whatever matched no feature, alias or mailbox goes to the outbound application.
    outside_number(call, leg, tenant, account, position, number);
}

// Maps an account type to the name under which its application runs. Extensions, attendants and
// orbits have no entry because internal_destination handles them before it asks; for a type not
// listed, nullptr leads to a 404 there. The returned text is a literal and must not be freed.
const char* account_type_call_context(const str& type) {
    static const char* const contexts[][2] = {{"callingcards", "extcall"}, {"hunts", "hunt"},
                                              {"conferences", "conference"}, {"hoots", "hoot"},
                                              {"acds", "acd"}, {"srvflags", "srvflag"},
                                              {"ivrnodes", "ivrnode"}, {"doors", "door"}};
    for (const auto& c : contexts)
        if (type == c[0]) return c[1];
    return nullptr;
}
