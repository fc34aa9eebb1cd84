#include "sip/sip_start.h"
#include "config/endpoints.h"
#include "sip/registration_report.h"

void sip_start() { registration_event_report.provide(registration_status_changed); }
