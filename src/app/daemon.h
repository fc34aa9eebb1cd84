// Detaching from the terminal with a pid file, and the respawn supervisor that
// keeps one working process alive by starting a new one 5 seconds after each
// end. Both run before any thread or data exists.
#pragma once
#include <vector>

class str;

// Returns only in the detached child, which runs in a session of its own with
// descriptors 0 to 2 on /dev/null. The caller ends with status 0 after writing
// the child's id into the pid file (mode 0644), when one is named; status 2
// when the fork fails.
void daemonize(const str& pid_file);

// Returns only in a working process; the supervisor itself never returns. A
// worker is normally a new start of the program with the worker argument list;
// when that cannot be started the child goes on with the options it parsed.
// SIGTERM and SIGINT to the supervisor go on to the worker; once it has ended
// the supervisor ends too (with the worker's exit status) instead of starting
// a new one.
void respawn_supervisor(int argc, char** argv);

// The program path, then every argument but "--respawn", "--no-daemon" and the
// "--admin-password" pairs (the supervisor hands the passwords over in the
// environment), then "--no-daemon".
std::vector<str> worker_argument_list(int argc, char** argv);
// argv[0] when absolute, else what /proc/self/exe names, else argv[0].
str worker_program_path(const char* argv0);
