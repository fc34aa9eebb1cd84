// Bringing the stored state into memory: the settings, every table, the rates,
// the logging configuration, and the state derived from the tables; with a
// corruption check that refuses to start on a database whose encrypted cells
// do not read back. The in-process restart runs it again after an import.
#pragma once

// Ends the process with status 1 on a corrupt database (see database_seems_corrupt).
void load_data();
// Drops all calls, reloads the failover settings and all data, re-opens the
// ports and reports the restart.
void restart_in_process();

// More than half of the voicemail PINs of the extensions are not valid UTF-8
// (an empty PIN is valid); false for an empty table.
bool database_seems_corrupt();
// The log file, length, duration and the 25 category levels from the settings.
void apply_log_settings();
// Empties the call objects and legs and everything that hangs on them.
void clear_call_state();
