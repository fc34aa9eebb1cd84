#include "app/failover.h"
#include "storage/storage_config.h"

namespace {
bool checking = false;
bool not_triggered = true;
}  // namespace

void failover_settings_load() { storage_set_failover_readers(failover_checking_enabled, failover_not_triggered); }

bool failover_checking_enabled() { return checking; }

bool failover_not_triggered() { return not_triggered; }
