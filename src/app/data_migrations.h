// The once-per-start migrations and the runtime state rebuilt after each data
// load: groups and permissions of older versions, local dates of the record
// tables, activities left open by the previous run, and the state derived from
// the tables (registration expiries, runtime cells, timers, caches).
#pragma once

void migrate_groups_at_start();
void upgrade_record_dates();
void end_talk_activities_at_start();
void rebuild_runtime_state();
