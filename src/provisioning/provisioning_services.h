// What the start-up and the statistics reach of phone provisioning: the TFTP
// port set-up, the ringtone and device dial plan files and the count of the
// ringtones (the plug-and-play definitions count theirs in pnp_definitions.h).
// The TFTP sockets will enter the server loop's descriptor table when
// the TFTP server opens them.
#pragma once

class str;

// Does nothing until the TFTP server exists.
void tftp_set_port();
// Does nothing until ringtones exist.
void ringtones_load(const str& content);
// Does nothing until device dial plans exist.
void device_dialplans_load(const str& content);
// For the memory statistics: 0 until ringtones exist.
int ringtone_entry_count();
