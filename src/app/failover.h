// Failover: a standby installation watches its primary over HTTP and, when the
// primary stops answering and a reference server confirms that the standby's
// own network works, takes over: it loads its data from disk, registers every
// trunk anew and calls an action URL. While checking is on and this system has
// not taken over, the tables neither load nor save and the settings file is
// never written (the table storage asks through its storage_failover_*
// providers). The settings live in "quilmd-failover.xml".
#pragma once

class str;
class http_headers;

enum failover_state_value : int { failover_starting = 0, failover_waiting = 1, failover_verifying = 2,
                                  failover_active = 3 };

void failover_settings_load();
void failover_settings_save();
// Starts or stops the poll timer.
void failover_apply();
str failover_to_json();
void failover_set_from_json(const str& json_text);
// The poll timer's callback: one check.
void failover_poll();
// The web client's answer to a check: the request's key, its code.
void failover_check_result(const str& key, const str& host, const str& path, int code, const str& body,
                           const http_headers& headers);
void failover_take_over();
bool failover_checking_enabled();
bool failover_not_triggered();
int failover_state();
int failover_failure_count();
// The key of the check under way, "<state> <sequence>"; empty when none is.
str failover_outstanding_key();
// The settings file's path: in the server-instance directory when one is given.
str failover_file_path();
// Back to the state at program start (tests).
void failover_reset();
