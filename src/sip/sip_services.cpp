/*
 * Supplies the memory statistics with counts and the registration report, reading the registrar's
 * and trunks' own data at each call, so no separate counter has to be kept in step.
 */
#include "sip/sip_services.h"
#include "sip/registrar.h"
#include "sip/registrations.h"
#include "clients/plain_client.h"
#include "config/settings.h"
#include "util/address.h"
#include "core/str.h"
#include "sip/publish_state.h"
#include "sip/trunks.h"
#include "storage/table.h"

void user2mac_replace(int, const str&, const str&) {}

int registrar_instance_count() { return int(registration_count()); }

int registrar_address_count() { return int(registration_index_count()); }

int trunk_object_count() { return int(trunk_states().size()); }

str registration_statistics_json() { return registration_stats_json(); }
