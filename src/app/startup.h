// The start-up order of quilmd: the command line, detaching and the respawn
// supervisor, the preparation of the process, every load in its fixed order,
// and finally the server loop.
#pragma once
#include "core/clock.h"

// Does not return when the server starts; returns the exit status otherwise.
int quilm_main(int argc, char** argv);
// Every area registers what it offers the areas below it (providers, event
// subscribers), in layer order; nothing is loaded or opened yet.
void areas_start();
// The loads and start-up steps between the process preparation and the server
// loop (steps that need no other process state than the options).
void startup_load_everything(usec_time started);
