// Call recording: the record command of a leg (phone INFO "Record", DTMF
// codes, web and browser phone), the start of a call recording ("tape") with
// its entry in the leg's recording list and its notice to the account's
// WebSocket clients, the recording decision by account settings, and ad-hoc
// recordings into the mailbox. A notice or entry is made only for a recording
// that really started.
#pragma once
#include "core/registry.h"
#include "storage/column.h"

class str;

// The leg's record command "on" or "off"; true when it took effect (a
// recording started or resumed, or was muted or stopped).
bool port_record_command(const str& port_index, const str& command);
// The call ports' recording_control (their events row): the phone's INFO "Record"; the answer
// repeats the header only when the command took effect.
bool port_record_request(int port_index, const str& value);
bool account_recording_allowed(int tenant, int account);
// The decisions of the answer handling, by account alone.
bool answer_account_recording_allowed(int account);
// recording_enabled in the account's own tenant: an extension's column with the
// tenant's of the same name, a hunt group's "rec" with the tenant's "rec_hunt".
bool answer_account_recording_enabled(int account, column account_column, column tenant_column);
void answer_leg_start_recording(int leg, const str& direction, int owner, int second_account);
// account_column is read in the account's type table (extensions, acds or
// hunts); tenant_column is a domains column.
bool recording_enabled(int account, column account_column, int tenant, column tenant_column);
// Starts a call recording of the leg; true when one started.
bool leg_start_recording(int call_object, int leg, int account, const str& direction, int extension, bool announce);
bool leg_add_recording_entry(int leg, int group, int extension, const str& tag, const str& file_name,
                             const str& format);
// Starts (or with an empty destination stops) the tag's recording on the port
// after the prompts; false when the port did not take it.
bool port_start_recording(const str& port_key, const str& tag, const str& destination, const str& format_text,
                          bool append, const str& prompts);
str recording_announcement(int tenant);

// ---- what the call ports and the areas above take over ----
// The call port's recording command, call_port_start_recording (set at start;
// tests watch it).
struct recording_request;
extern provider<bool(const str& port_key, const recording_request& recording)> call_port_record_start;
extern provider<void(const str& port_key, bool mute)> call_port_recording_mute;
// A new message of the type in the extension's mailbox, from the call, with
// a file of the format; its file name, empty when none was made (set by the
// voicemail).
extern provider<str(int call_object, int extension, const str& type, const str& format)> mailbox_message_create;
