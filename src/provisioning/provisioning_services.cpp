#include "provisioning/provisioning_services.h"
#include "core/str.h"

void tftp_set_port() {}

void tftp_request_sockets_poll_add(poll_set&) {}

int tftp_request_sockets_serve(poll_set&) { return 0; }

bool tftp_request_sockets_have(int) { return false; }

void tftp_transfer_sockets_poll_add(poll_set&) {}

int tftp_transfer_sockets_serve(poll_set&) { return 0; }

bool tftp_transfer_sockets_have(int) { return false; }

void ringtones_load(const str&) {}

void device_dialplans_load(const str&) {}

int ringtone_entry_count() { return 0; }

int pnp_entry_count() { return 0; }

int pnp_user_agent_count() { return 0; }

str pnp_statistics_json() { return str("{}"); }
