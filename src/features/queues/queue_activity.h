// What agents do themselves around a queue: putting themselves into a queue's
// primary agents and taking themselves out (where the queue's jump list lets
// them), and the activity table login, one row per login, logout and
// do-not-disturb change of an agent, kept for the retention time.
#pragma once

class str;

// The queue's jump list names the extension, or holds "*".
bool acd_agent_may_jump(int tenant, int extension, int queue);
// The extension is in all_agents (forwards not followed).
bool acd_is_primary_agent(int tenant, int extension, int queue);
bool acd_primary_agent_add(int tenant, int extension, int queue);
bool acd_primary_agent_remove(int tenant, int extension, int queue);
// A row of the table login for the agent's event ("login", "logout",
// "dndon", "dndoff"); the agent's rows past the retention go with it.
void acd_agent_activity_record(int agent, int queue, const str& activity, const str& initiator, bool active);
