// The start-up order of quilmd: the command line, detaching and the respawn
// supervisor, the preparation of the process, every load in its fixed order,
// and finally the server loop.
#pragma once
#include "core/clock.h"

// Does not return when the server starts; returns the exit status otherwise.
int quilm_main(int argc, char** argv);
// Every area's registrations (providers, event subscribers, setting watchers),
// lowest area first; nothing here needs loaded data or open sockets.
void areas_start();
// The implementations that still live in app, registered under the names the
// lower areas declared; each moves to its area's start function with its code.
void register_app_held_providers();
// A missing required provider ends the start: "Required provider %s is not
// registered" per name on standard error and in the log, then exit status 1.
// True when all required ones are there.
bool startup_providers_check();
// The optional providers nobody registered (subsystems not built yet), in one
// line, once the log settings are in force.
void startup_optional_providers_log();
// The loads and start-up steps between the process preparation and the server
// loop (steps that need no other process state than the options).
void startup_load_everything(usec_time started);
