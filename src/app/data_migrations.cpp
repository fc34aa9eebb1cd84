#include "app/data_migrations.h"

void migrate_groups_at_start() {}

void upgrade_record_dates() {}

void end_talk_activities_at_start() {}

void rebuild_runtime_state() {}
