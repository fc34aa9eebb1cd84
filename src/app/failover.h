// Failover: a standby system that watches its primary. While checking is on and
// this system has not taken over, the tables neither load nor save and the
// settings file is never written.
#pragma once

// Tells the table storage the state through its storage_failover_* providers:
// not checking until the reader of "quilmd-failover.xml" exists.
void failover_settings_load();
bool failover_checking_enabled();
bool failover_not_triggered();
