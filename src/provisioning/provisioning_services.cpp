/*
 * Three calls that do nothing and a ringtone count of 0.
 */
#include "provisioning/provisioning_services.h"
#include "core/str.h"

void tftp_set_port() {}

void ringtones_load(const str&) {}

void device_dialplans_load(const str&) {}

int ringtone_entry_count() { return 0; }

