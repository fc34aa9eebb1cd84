// The table of published event states (SIP PUBLISH). No request path adds to it
// (an out-of-dialog PUBLISH is answered "Not Supported"), so the statistics'
// "publishers" count stays 0.
#pragma once
#include "core/str.h"
#include <map>

// One published event state; the system publishes none, so it holds nothing.
struct publish_entry {};

// Created empty at start-up, kept until the process ends; control thread only.
extern std::map<str, publish_entry> publish_table;

int publish_count();
