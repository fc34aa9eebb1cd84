// The start-up data pass: the fixed sequence of repairs and migrations that
// every data load runs over the tables before the runtime state is rebuilt. So
// far it carries the program version change and the music-on-hold defaults.
#pragma once

void startup_data_pass();
// The program version change: push registrations of old versions, device
// provisioning addresses and re-sync marks, then the stored version.
void program_version_change_step();
