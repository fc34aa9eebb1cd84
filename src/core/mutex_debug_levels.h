// Debug levels of the process's named mutexes from one text of name=level words
// (the setting thread_level), applied when the threads start and again whenever
// the setting is written.
#pragma once

class named_mutex;
class str;

// Words separated by blanks: ctrl sets ctrl_run_mutex, srv srv_run_mutex, ip the
// network layer's address mutex and str the string mutex; a level is a decimal
// number (0 when not one, never below 0). Each of the four names missing from
// the text gets level 0; bw, log, tls and unknown words change nothing.
void mutex_debug_levels_set(const str& text);

// The network layer hands over its address mutex once it exists; until then
// the ip word has nothing to set. nullptr withdraws it.
void mutex_debug_levels_set_ip_mutex(named_mutex* mutex);
