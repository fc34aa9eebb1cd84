// How a queue hands its calls to agents: one call at a time (or more with
// parallel ringing) is put through distribution stages, each finding the
// agents available now, choosing and ringing some, or applying the overflow
// rules when nobody is there; the stage timer repeats them.
#pragma once

class str;
class int_set;

// The agents' names in ascending id, separated by ", ".
str acd_agent_names(const int_set& agents);
