// The system settings registry: 489 settings by fixed index, each a name and a
// text value. Components read values by index; a write either only stores the
// value or also applies its immediate effect, and is mirrored to the RTP thread.
#pragma once
#include "config/settings_catalogue.h"
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

// The index of the setting with that name, ignoring ASCII case; setting_count
// for an empty or unknown name.
int setting_index_by_name(const str& name);
// Empty outside 0 to 488.
str setting_name(int index);
// The setting_count names in catalogue order; constant, read by both threads.
const str* setting_names();
// setting_value of the setting with that name (ASCII case ignored); empty for
// an unknown name. What the TLS sessions read their settings through
// (tls_setting).
str setting_value_by_name(const str& name);
// Changes whenever a value is stored or the values are cleared.
uint64_t settings_generation();
// The value exactly as stored; empty outside 0 to 488.
str setting_raw_value(int index);
// The value as components use it: the two codec preference lists come back as
// payload numbers (codec_names_to_numbers); empty outside 0 to 488.
str setting_value(int index);
// Blank-separated codec words to payload numbers: integers stay, ulaw 0, alaw 8,
// gsm 3, cn 13, g729 18, g726 2, g722 9, l16 10, ilbc, opus and g726-32 stay; every other
// word (an empty one too) is dropped. Exact comparisons: upper case is dropped.
str codec_names_to_numbers(const str& list);
// ---- typed readers ----
// What components read when a value must be a number of some kind. A stored
// value that does not read as one gives the fallback, and is reported once
// until the value changes, under the setting's own name, with the value as
// written and what is used instead (GENERAL, level 0):
//   Setting ip_sip_tcp_port: "99999" is no port number (1 to 65535), using 5060 instead
// For one item of a list the item follows the whole value:
//   Setting ip_http_port: "8080 x": "x" is no port number (1 to 65535), using 80 instead
void setting_value_unusable(int index, const str& item, const char* kind, const str& used);
// A port of the setting: text (the value, or one item of a list of ports) as
// a number from 1 to 65535; else the fallback, reported.
int setting_port(int index, const str& text, int fallback);
// The level of a log level setting: a number, "true" (any case) 5, "false" or
// empty 0; any other text 0, reported.
int setting_log_level(int index);

// ---- the forms of the values ----
// Whether a value is one its setting takes, by the setting's form
// (setting_catalogue_form): the typed readers above and the writes by name
// (REST, SOAP) apply the same rule per form, so that a value the start would
// report as unusable is refused at the write instead of stored. The reason is
// worded as the readers' reports word it; for one item of a list the item
// is named too.
struct setting_fault {
    str reason;   // "is no port number (1 to 65535)"; empty: the value is taken
    str item;     // the item of a list that broke the rule; empty: the whole value
    bool refused() const { return !reason.empty(); }
};
setting_fault setting_value_check(int index, const str& value);
// The same rule for a value that no setting holds but that takes a form of
// theirs (a choice, having no words, takes anything).
setting_fault setting_form_check(setting_form form, const str& value);
// A tenant's setting by its column of domains: a column named after a system
// setting takes that setting's form and the tenant's limits of accounts and
// calls are numbers; an empty value is always taken, as the system's value
// (or no limit) then applies. A name that is no column of domains names no
// setting of a tenant: taken, as the writes ignore it.
setting_fault tenant_setting_check(const str& column, const str& value);
// The fault as a line says it: Setting NAME: "VALUE" REASON, with ': "ITEM"'
// after the value for an item of a list; the value and the item quoted
// through log_quote, being a client's text.
str setting_fault_text(const str& name, const str& value, const setting_fault& fault);

// Whether the settings file stores the setting enciphered; also masked when listed.
bool setting_is_encrypted(int index);
// Whether the setting holds a secret (setting_catalogue_secret): never handed
// to scripts or templates.
bool setting_is_secret(int index);

// Control thread. Stores the value and mirrors it to the RTP thread; no effect,
// no save. Outside 0 to 485, and for a retention setting given no positive
// period, nothing happens.
void ctrl_write_setting(int index, const str& value);
// Control thread. Stores a changed value and applies its effect (log_duration
// also when unchanged), saves the settings file when asked and mirrors the
// value to the RTP thread. Refused writes as for ctrl_write_setting.
void ctrl_write_registry(int index, const str& value, bool save);

// ---- effects ----
// The immediate effect of a changed setting, registered by the area that owns
// the effect, beside its code, from that area's start function. Watchers of an
// index run in registration order after the value is stored; a watcher that is
// already registered for the index is not added twice.
using setting_watcher = void (*)(int index, const str& old_value, const str& value);
void setting_watch(int index, setting_watcher fn);
void setting_unwatch(int index, setting_watcher fn);
// After every write by ctrl_write_setting or ctrl_write_registry (after the
// save when one was asked for), with the setting's index.
extern named_event<int> setting_written;
// The settings code's own watchers (logging, thread levels, certificates);
// called by config_start.
void settings_register_effects();

// The defaults step of settings_load: every text or empty default is assigned;
// settings without default keep their value. No effects, no records.
void settings_apply_defaults();
// For the settings file reader: stores a value without effect or record. False
// (with a log line) when a retention setting is given no positive period.
bool settings_store_value(int index, const str& value);
// Back to the state at process start: every value empty (tests, between cases).
void settings_clear();

// The program's own file name (the first word of its command line), set by the
// start-up and read by the software update.
extern str program_file_name;

