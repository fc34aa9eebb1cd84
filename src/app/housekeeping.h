// The periodic jobs of the control thread that the start-up arms: midnight and
// system events with the certificate renewals (midnight_events.h), the
// performance probe with the public-address check and the statistics file
// "stats.json".
#pragma once
#include "core/registry.h"

class str;

// Clears the probe's sample rings and arms its first run after 3 seconds.
void performance_probe_start();
// One probe: thread loads, the CPU series every 120 probes with the statistics
// file, and the public-address check at its interval.
void performance_probe();
// The latest sample in percent, of the control thread's load or the media
// thread's: the entry before the write position.
int performance_probe_latest(bool control_thread);
// Highest sample and the rounded average of 120 samples.
void samples_max_avg(const int samples[120], int& highest, int& average);
// The answer of a public-address service; only a public address is recorded.
void public_ip_response(int status, const str& body);
// Starts a GET whose answer goes to public_ip_response; the start-up
// registers public_ip_ask. Without it no service is asked.
extern provider<void(const str& url)> public_ip_request;
// The web client's GET of the URL, its answer handed to public_ip_response.
void public_ip_ask(const str& url);
// Writes "stats.json"; reads it back into the counters (once at start-up).
void stats_file_write();
void stats_file_read();
// The process-wide call totals of the statistics file: an unanswered call
// counts as an attempt, an answered one as completed with its duration.
void call_totals_count(bool answered, int seconds);
int call_totals_attempts();
int call_totals_completed();
int call_totals_duration();
// Back to the state at start (tests): samples, counters, timer, totals.
void performance_probe_reset();
