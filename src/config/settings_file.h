// The settings file "pbx.xml": the registry written whole and atomically, the
// sensitive settings enciphered under the per-installation secret; read whole at
// start and after a configuration import, creating the secret on a first start.
#pragma once
#include "core/str.h"

struct xml_fault;

// "pbx.xml" in the root directory unless --config names another file.
extern str settings_file_name;

// Elements of older files that name no setting; the start-up migration moves
// them into the tenants and saves the file without them.
extern str legacy_record_start;
extern str legacy_record_end;
extern str legacy_mailbox_call;
extern bool legacy_record_times_read;   // record_start or record_end was read

// Whether pw_pass was empty at the end of the last settings_load.
extern bool pw_pass_empty_at_load;

// The raw value of the setting of that name: what the table storage reads
// (storage_setting), registered by config_start.
str settings_value_for_storage(const str& name);

// Whether the text is a whole settings file (a pbx-config document): what the
// load and the configuration import ask before they take one.
bool settings_text_check(const str& text, xml_fault& fault);
// The per-installation secret (the element random) of a whole settings text;
// empty when it has none.
str settings_text_secret(const str& text);

// Control thread. The defaults, then the file. Without a file: a first start,
// which proves the file system works, refuses to run when tenants exist (the
// file was lost, and a new secret would make every encrypted cell unreadable),
// and otherwise creates the secret and writes the file. A file that is there
// but does not read as a whole settings file (empty, cut short, mistyped,
// another root, unreadable) is neither read nor replaced: the line "FATAL:
// Settings file NAME is damaged at line L, column C: PROBLEM. ..." names it.
// A whole file without the secret gets a new one, saved at once and logged
// ("Settings file NAME held no per-installation secret: ..."), unless cells
// encrypted under the missing one are stored (a tenant's row, another
// table's non-empty encrypted cell) or the save fails, which refuse the start
// with a FATAL line naming the row file found or the failure. Every refusal prints a FATAL line on standard error and ends the
// process with code 1.
void settings_load();
// Control thread. Writes the whole file through a temporary file, fsync and
// rename, so a failed write leaves the previous file in place. Nothing is
// written by a failover standby that has not taken over, nor before the secret
// exists (logged). True when the file was written; a failed write is logged
// ("Settings: Could not save NAME").
bool settings_save();
