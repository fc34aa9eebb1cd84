// What the start-up and the statistics reach of phone provisioning: the TFTP
// port set-up, the ringtone and device dial plan files and the counts of its
// entries. The TFTP sockets will enter the server loop's descriptor table when
// the TFTP server opens them.
#pragma once

class str;

// Opens the TFTP sockets of ip_tftp_port when its text changed.
void tftp_set_port();
void ringtones_load(const str& content);
void device_dialplans_load(const str& content);
int ringtone_entry_count();
int pnp_entry_count();
int pnp_user_agent_count();
str pnp_statistics_json();
