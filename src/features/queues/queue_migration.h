// Queues stored in the earlier layout of their settings (two agent lists, one
// escalation group, three night destinations) move to pools with conditions,
// login state per agent and the list of flags with night destinations.
#pragma once

class str;

// Each step acts only when its legacy value is in the queue's row file.
void acd_migrate_settings(int tenant, int queue);
// The escalation into the slot's pool when its condition is free.
bool acd_migrate_escalation_slot(int row, const str& agents, const str& time, const str& pool_column,
                                 const str& condition_column, const str& parameter_column);
void acd_migrate_add_night_condition(int row, const str& flag, const str& destination);
