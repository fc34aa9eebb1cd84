// What the start-up, the server loop and the statistics reach of phone
// provisioning: the TFTP sockets, the ringtone and device dial plan files and
// the counts of its entries.
#pragma once

class str;
class poll_set;

// Opens the TFTP sockets of ip_tftp_port when its text changed.
void tftp_set_port();
void tftp_request_sockets_poll_add(poll_set& set);
int tftp_request_sockets_serve(poll_set& set);
bool tftp_request_sockets_have(int fd);
void tftp_transfer_sockets_poll_add(poll_set& set);
// Serves only the first readable transfer socket: its handler may remove it.
int tftp_transfer_sockets_serve(poll_set& set);
bool tftp_transfer_sockets_have(int fd);

void ringtones_load(const str& content);
void device_dialplans_load(const str& content);
int ringtone_entry_count();
int pnp_entry_count();
int pnp_user_agent_count();
str pnp_statistics_json();
