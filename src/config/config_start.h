// The configuration area's one start-up function: what it provides to the
// areas below it and its own setting watchers. It only registers.
#pragma once

void config_start();
