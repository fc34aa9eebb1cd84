// Queues stored in the earlier layout of their settings (two agent lists, one
// escalation group, three night destinations) move to pools with conditions,
// login state per agent and the list of flags with night destinations.
#pragma once

class str;

// Each step acts only when its legacy value is in the queue's row file.
void acd_migrate_settings(int tenant, int queue);
// The escalation into slot n's pool (pool<n>, cond<n>, parm<n>; 1 to 5) when
// its condition is free.
bool acd_migrate_escalation_slot(int row, const str& agents, const str& time, int n);
void acd_migrate_add_night_condition(int row, const str& flag, const str& destination);
