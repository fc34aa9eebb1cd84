// What the start-up and the statistics reach of phone provisioning: the TFTP
// port set-up, the ringtone and device dial plan files and the counts of its
// entries. The TFTP sockets will enter the server loop's descriptor table when
// the TFTP server opens them.
#pragma once

class str;

// Does nothing until the TFTP server exists.
void tftp_set_port();
// Does nothing until ringtones exist.
void ringtones_load(const str& content);
// Does nothing until device dial plans exist.
void device_dialplans_load(const str& content);
// Counts for the memory statistics: 0, and "{}" for the statistics object,
// until phone provisioning exists.
int ringtone_entry_count();
int pnp_entry_count();
int pnp_user_agent_count();
str pnp_statistics_json();
