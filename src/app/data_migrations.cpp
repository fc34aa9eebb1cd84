#include "app/data_migrations.h"
#include "net/access_list.h"

void migrate_groups_at_start() {}

void upgrade_record_dates() {}

void end_talk_activities_at_start() {}

// What the tables hold that the running system keeps elsewhere is rebuilt after
// every load; so far the manual access-list entries.
void rebuild_runtime_state() { access_list_load_manual(); }
