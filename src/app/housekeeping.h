// The periodic jobs of the control thread that the start-up arms and the
// planned stop consults: midnight and system events, certificate renewals, the
// performance probe and its statistics file, the cloud providers of recording
// locations and the state of the software update.
#pragma once

class str;

// Arms the midnight and system events and the certificate renewal timers.
void housekeeping_timers_start();
// Clears the probe's sample rings and arms its first run after 3 seconds.
void performance_probe_start();
// Reads "stats.json" back into the counters.
void stats_file_read();
// Replaces the tenant's cloud-storage providers (0: the system's).
void cloud_providers_load(int tenant, const str& public_text, const str& private_text);
// The last software update has finished, and it succeeded.
bool software_update_finished();
bool software_update_succeeded();
void software_update_set_state(bool finished, bool succeeded);
