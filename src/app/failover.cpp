#include "app/failover.h"

namespace {
bool checking = false;
bool not_triggered = true;
}  // namespace

// The file is not read yet: checking stays off. The table storage asks the
// state through its providers, registered at start.
void failover_settings_load() {}

bool failover_checking_enabled() { return checking; }

bool failover_not_triggered() { return not_triggered; }
