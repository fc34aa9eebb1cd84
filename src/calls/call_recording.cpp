/*
 * Starts, mutes and stops the recordings of call legs and keeps each leg's recording list and mode
 * words in step with them. A command comes in through port_record_command, which finds the leg by
 * its port key and then either starts a call recording on the stream "tape" through
 * leg_start_recording or records into a mailbox file on the stream "record". Both ways meet in
 * port_start_recording, which hands the request to the call port. List entry, rename and client
 * notice come after the port has accepted, in that dependence. The functions that decide whether
 * recording is allowed or enabled only read settings.
 */
#include "calls/call_recording.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_transcription.h"
#include "calls/client_codes.h"
#include "calls/recording_names.h"
#include "clients/recording_locations.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_event_handlers.h"
#include "sip/address_texts.h"
#include "sip/call_port_interface.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <set>
#include <vector>

provider<bool(const str&, const recording_request&)> call_port_record_start("call_port_record_start",
                                                                           provider_need::required);
provider<void(const str&, bool)> call_port_recording_mute("call_port_recording_mute", provider_need::required);
provider<str(int, int, const str&, const str&)> mailbox_message_create("mailbox_message_create", provider_need::required);

namespace {

// The microseconds are padded to six digits: 5 seconds and 42 microseconds give "5.000042", while
// without the padding the text would read as 5.42 seconds.
str now_stamp() {
    usec_time now = usec_time::now();
    return format_text("%d.%06d", {format_arg_int(int(now.seconds())), format_arg_int(int(now.v % 1000000u))});
}

void call_log(int call_object, int category, int level, int tenant, const str& text) {
    cobj_log(call_object, category, level, tenant, text, str());
}

// Mutes or resumes the recordings of every active leg of the call.
void mute_call(int call_object, bool mute) {
    for (int leg : cobj_active_legs(call_object)) call_port_recording_mute(legs.get(leg, leg_col::port_key), mute);
}

// The account's users row gives the type and the row number inside that type's own table, and the
// setting is read there. Another type gives an empty text, which recording_enabled takes as no
// decision of the account.
str type_column(int account, column setting) {
    str type = users::rows.get(account, users::type);
    int row = users::rows.get(account, users::id).to_int();
    if (type == "extensions") return extensions::rows.get(row, setting);
    if (type == "acds") return acds::rows.get(row, setting);
    if (type == "hunts") return hunts::rows.get(row, setting);
    return str();
}

}  // namespace

// An empty result means that no notice is played: port_start_recording leaves out the playback
// when its prompts are empty.
str recording_announcement(int tenant) {
    return domains::rows.get(tenant, domains::rec_message) == "true" ? str("$a/bi_recording.wav") : str();
}

// Accounts that are not extensions pass at once. For an extension its euse value decides: "hotel"
// needs the roomrec setting at "true", "hotdesk" is refused, and any other value, an empty one
// included, is allowed.
bool account_recording_allowed(int tenant, int account) {
    if (!account_is_extension(account)) return true;
    str use = account_setting(account, extensions::euse);
    if (use == "hotel")
        return account_domain_system_setting(tenant, account, extensions::roomrec, domains::roomrec, setting_roomrec) == "true";
    return use != "hotdesk";
}

// The tenant's permission comes first and no account setting can overrule its refusal. After that
// the account decides with one of four words, and any other value falls through to the tenant's
// column. An account value of "transcribe" gives false even if the tenant has "true"; an empty one
// with the tenant at "rectrans" gives true. Account 0 goes straight to the tenant.
bool recording_enabled(int account, column account_column, int tenant, column tenant_column) {
    if (!domain_recording_allowed(tenant)) return false;
    if (account) {
        str value = type_column(account, account_column);
        if (value == "true" || value == "rectrans") return true;
        if (value == "false" || value == "transcribe") return false;
    }
    str value = domains::rows.get(tenant, tenant_column);
    return value == "true" || value == "rectrans";
}

// The file name is the key of the list: a name already listed leaves the leg unchanged and returns
// false.
bool leg_add_recording_entry(int leg, int group, int extension, const str& tag, const str& file_name,
                             const str& format) {
    json_value list = json_value::from_text(legs.get(leg, leg_col::recordings));
    // A leg without recordings, or with a text that is no JSON array, starts a new list.
    if (list.type() != json_type_array) list = json_value::from_text(str("[]"));
    for (const json_value& entry : list.array_items())
        if (entry.get_string(str("filename")) == file_name) return false;
    json_value entry = json_value::from_text(str("{}"));
    entry.set_string(str("id"), tag);
    entry.set_string(str("filename"), file_name);
    entry.set_string(str("codec"), format);
    entry.set_bool_member(str("automatic"), true);
    entry.set_int_member(str("extension"), extension);
    entry.set_int_member(str("group"), group);
    entry.set_string(str("start"), now_stamp());
    entry.set_string(str("duration"), str());
    list.append_item(entry);
    // The list is a parsed copy, so the new entry counts only once the whole text is written back
    // to the leg.
    legs.set(leg, leg_col::recordings, json_value::to_text(list));
    return true;
}

// One function serves start and stop, told apart by the destination. The parameter format_text
// hides the function of the same name in this body, so a plain call of that function cannot be
// made here.
bool port_start_recording(const str& port_key, const str& tag, const str& destination, const str& format_text,
                          bool append, const str& prompts) {
    str format = recording_format(format_text);
    // Only a start carries the configured maximum length; a stop sends 0.
    int limit = destination.empty() ? 0 : setting_value(setting_max_rec_duration).to_int();
    // The prompts are handed to the port before the record request, as the notice belongs ahead of
    // the recording.
    if (!prompts.empty()) port_play_files(port_key, prompts, false, false, str());
    recording_request recording;
    recording.target = destination;
    recording.stream = tag;
    recording.format = format;
    recording.append = append;
    recording.max_seconds = limit;
    return call_port_record_start(port_key, recording);
}

// Goes through permission, location, file names and port in that order, and returns false at the
// first that fails, before the leg's list is touched. The account owns the recording and shapes
// its file name; the extension is the one noted beside it and may be 0.
bool leg_start_recording(int call_object, int leg, int account, const str& direction, int extension, bool announce) {
    int tenant = users::rows.get(account, users::domain).to_int();
    // An account without a tenant of its own is treated as belonging to the call's tenant.
    if (!tenant) tenant = cobjs.get(call_object, cobj_col::domain);
    if (!account_recording_allowed(tenant, account) || !domain_recording_allowed(tenant)) return false;
    str location = recording_location_for_domain(tenant, setting_record_location);
    // Nothing is recorded on the system without a location: no entry and no
    // notice then, so that no client shows a recording that does not exist.
    if (location.empty()) return false;
    str format = recording_format(setting_value(setting_record_compress));
    str code = cobjs.get(call_object, cobj_col::client_matter_code);
    str key = legs.get(leg, leg_col::port_key);
    str caller = address_party_text(cobjs.get(call_object, cobj_col::from), tenant);
    str callee = address_party_text(legs.get(leg, leg_col::to), tenant);
    str zone = account_is_extension(account) ? timezone_of_account(account) : timezone_of_domain(tenant);
    str extension_name = extension ? account_name(extension) : str();
    str call_id = legs.get(leg, leg_col::sip_call_id);
    // The time is taken once for both file names, so that they cannot differ by a second that
    // passes between the two calls.
    int64_t now = int64_t(usec_time::now().seconds());
    str full = recording_file_name_at(location, tenant, account, direction, caller, callee, zone, code, call_id,
                                      extension_name, recording_name_form::full, now);
    json_value list = json_value::from_text(legs.get(leg, leg_col::recordings));
    for (const json_value& entry : list.array_items())
        if (entry.get_string(str("filename")) == full) return false;   // this recording runs already
    // The port is started on the local form of the name, while the duplicate check, the log and
    // the leg's list use the full form.
    str local = recording_file_name_at(location, tenant, account, direction, caller, callee, zone, code, call_id,
                                       extension_name, recording_name_form::local, now);
    str prompt = announce ? recording_announcement(tenant) : str();
    if (!port_start_recording(key, str("tape"), local, format, false, prompt)) {
        call_log(call_object, log_app, 5, tenant,
                 format_text("Leg %d could not be recorded at %s", {format_arg_int(leg), format_arg_str(full)}));
        return false;
    }
    call_log(call_object, log_app, 8, tenant,
             format_text("Leg %d is being recorded at %s", {format_arg_int(leg), format_arg_str(full)}));
    // The rename addresses the stream "tape", which exists on the port only after the start, so it
    // cannot move above it.
    if (local != full) call_port_rename_recording(key, str("tape"), full);
    leg_add_recording_entry(leg, account, extension, str("tape"), full, format);
    // The notice goes out last, so that a client reading the leg's list on receiving it finds the
    // entry there.
    account_websocket_send(account, format_text("{\"action\":\"rec-start\",\"callid\":%j}", {format_arg_str(call_id)}));
    return true;
}

// The leg's recording_modes text is split into a set of words, changed in memory, and stored at
// the end. The words set here are "mute" and "adhoc". The early returns leave the stored text as
// it was.
bool port_record_command(const str& port_index, const str& command) {
    int leg = legs.find(leg_col::port_key, port_index);
    if (!leg) {
        LOG_AT(log_sip, 1, 0, format_text("Record: Call %s not found", {format_arg_str(port_index)}));
        return false;
    }
    int call_object = legs.get(leg, leg_col::call);
    int tenant = cobjs.get(call_object, cobj_col::domain);
    int extension = legs.get(leg, leg_col::account);
    if (!account_is_extension(extension)) return false;
    std::set<str> flags;
    for (const str& word : str_split(legs.get(leg, leg_col::recording_modes), ' ', -1))
        if (!word.empty()) flags.insert(word);
    bool done = false;
    // The two lambdas act on the whole call at the ports but note the word "mute" only in this
    // leg's set, which reaches the leg with the write at the end.
    auto unmute = [&] {
        mute_call(call_object, false);
        flags.erase(str("mute"));
        call_log(call_object, log_app, 8, tenant, format_text("Leg %d un-mute recording", {format_arg_int(leg)}));
        done = true;
    };
    auto mute = [&] {
        mute_call(call_object, true);
        flags.insert(str("mute"));
        call_log(call_object, log_app, 8, tenant, format_text("Leg %d mute recording", {format_arg_int(leg)}));
        done = true;
    };
    // Asked only before a new recording starts. Resuming a muted one and the command "off" need no
    // permission.
    auto permitted = [&] {
        if (group_permission(tenant, extension, str("ahrec"))) return true;
        call_log(call_object, log_general, 2, tenant,
                 format_text("Extension %s has no permission for ad-hoc recording",
                             {format_arg_str(account_name(extension))}));
        return false;
    };
    // True selects the call recording, where "off" mutes; false selects the mailbox recording,
    // where "off" normally stops the stream.
    bool call_mode = setting_value(setting_rec_adhoc) != "true" && domain_recording_allowed(tenant);
    if (command == "on") {
        // A muted recording is resumed rather than started a second time.
        if (flags.count(str("mute"))) {
            unmute();
        } else {
            if (!permitted()) return false;
            if (call_mode) {
                int handler = cobjs.get(call_object, cobj_col::app_account);
                // The direction is "o" only when the call's app_account is the commanding
                // extension itself. With extension 12, an app_account of 12 gives "o", while 0 or
                // 40 gives "i".
                str direction = handler == extension && account_is_extension(handler) ? str("o") : str("i");
                call_log(call_object, log_app, 8, tenant, format_text("Leg %d starts recording", {format_arg_int(leg)}));
                done = leg_start_recording(call_object, leg, handler ? handler : extension, direction, extension, true);
            } else {
                // The mailbox message has to come first because the port needs its file name; for
                // that reason a refused start below must take the row back.
                str file = mailbox_message_create(call_object, extension, str("rec"), str("wav"));
                if (!file.empty() &&
                    port_start_recording(port_index, str("record"), file, str("linear"), false,
                                         recording_announcement(tenant))) {
                    call_log(call_object, log_app, 8, tenant,
                             format_text("Leg %d is being recorded at %s", {format_arg_int(leg), format_arg_str(file)}));
                    flags.insert(str("adhoc"));
                    done = true;
                } else if (!file.empty()) {
                    // The row was made for a file that will never be written:
                    // no message may list a recording that is not there.
                    if (int row = messages::rows.find(messages::filename, file)) messages::rows.delete_row(row);
                    call_log(call_object, log_app, 5, tenant,
                             format_text("Leg %d could not be recorded at %s", {format_arg_int(leg), format_arg_str(file)}));
                }
            }
        }
    } else if (command == "off") {
        // One listed recording on any active leg is enough, since muting works on the whole call.
        bool listed = false;
        for (int other : cobj_active_legs(call_object)) {
            json_value list = json_value::from_text(legs.get(other, leg_col::recordings));
            if (list.type() == json_type_array && !list.array_items().empty()) listed = true;
        }
        // A leg marked "adhoc" outside call mode goes to the stop branch even if another leg has a
        // listed recording, because its own recording runs on the stream "record".
        if (call_mode || (!flags.count(str("adhoc")) && listed)) {
            mute();
        } else {
            // The empty destination makes this a stop, and the stream name limits it to the
            // mailbox recording; "tape" is not addressed.
            port_start_recording(port_index, str("record"), str(), str(), false, str());
            call_log(call_object, log_app, 8, tenant, format_text("Leg %d recording off", {format_arg_int(leg)}));
            flags.erase(str("adhoc"));
            done = true;
        }
    }
    str joined;
    for (const str& f : flags) {
        if (!joined.empty()) joined += ' ';
        joined += f;
    }
    // The modes are stored before the notifications, so that whoever reads the leg because of them
    // sees the new words. An unknown command also gets here, with its words unchanged and a result
    // of false.
    legs.set(leg, leg_col::recording_modes, joined);
    schedule_websocket_calls_notify(tenant);
    notify_user_change(extension);
    return done;
}

bool port_record_request(int port_index, const str& value) {
    LOG_AT(log_soap, 6, 0, format_text("Turn recording %s", {format_arg_str(value)}));
    // Legs are looked up by the text of their port key, so the number is turned into text first.
    return port_record_command(str(port_index), value);
}

bool answer_account_recording_allowed(int account) {
    return account_recording_allowed(account_domain_id(account), account);
}

bool answer_account_recording_enabled(int account, column account_column, column tenant_column) {
    // Without this check account 0 would be answered from the tenant's column by
    // recording_enabled.
    if (account <= 0) return false;
    return recording_enabled(account, account_column, account_domain_id(account), tenant_column);
}

// Does nothing without an owner or for a leg that is gone. A second_account of 0 makes the owner
// the noted extension too, and the announcement is requested every time.
void answer_leg_start_recording(int leg, const str& direction, int owner, int second_account) {
    if (owner <= 0 || !legs.exists(leg)) return;
    int call_object = legs.get(leg, leg_col::call);
    leg_start_recording(call_object, leg, owner, direction, second_account ? second_account : owner, true);
}
