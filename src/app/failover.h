// Failover: a standby system that watches its primary. While checking is on and
// this system has not taken over, the tables neither load nor save and the
// settings file is never written.
#pragma once

// Reads "quilmd-failover.xml". The table storage reads the state through the
// two functions below, registered as its storage_failover_* providers.
void failover_settings_load();
bool failover_checking_enabled();
bool failover_not_triggered();
