// The start-up order of quilmd: the command line, detaching and the respawn
// supervisor, the preparation of the process, every load in its fixed order,
// and finally the server loop.
#pragma once
#include "core/clock.h"

class str;

// Does not return when the server starts; returns the exit status otherwise.
int quilm_main(int argc, char** argv);
// Every area registers what it offers the areas below it (providers, event
// subscribers, setting watchers), in layer order; nothing is loaded or opened yet.
void areas_start();
// A missing required provider ends the start: "Required provider %s is not
// registered" per name on standard error and in the log, then exit status 1.
// True when all required ones are there.
bool startup_providers_check();
// The optional providers nobody registered (subsystems not built yet), in one
// line at level 6 (above the default: developers read it), once the log
// settings are in force.
void startup_optional_providers_log();
// The override directories of the command line go to their file sources
// (the defaults stay for the options not given), and the downloads switch
// to the web server.
void apply_directory_options();
// The web and LDAP ports of the command line over the settings': after the
// start's load of the settings and after every reload of an in-process
// restart, so that an imported settings file does not move the ports the
// process was started on.
void apply_port_options();
// The loads and start-up steps between the process preparation and the server
// loop (steps that need no other process state than the options).
void startup_load_everything(usec_time started);
// The system administrator's password drawn on this first start (empty when
// none was), handed over once: the start-up screen shows it.
str first_administrator_password_take();
// Once the server listens: where it listens, one line per protocol at level
// 1; then, on a first start, the sign-in line with the drawn password
// (standard error only, never the log).
void startup_screen_show();
