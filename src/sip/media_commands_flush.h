// The media engine's commands batched in this control pass, written out
// before an answer on an established dialog leaves: the answer may change
// the formats in force, and the RTP thread must not go on relaying in the
// old ones for the rest of the pass while the peer already acknowledges.
// Filled by media.
#pragma once
#include "core/registry.h"

extern provider<void()> media_commands_flush;
