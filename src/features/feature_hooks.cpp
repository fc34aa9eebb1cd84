#include "features/feature_hooks.h"
#include "features/do_not_disturb.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/clock.h"
#include "core/resource_scope.h"
#include "features/group/conference_call.h"
#include "features/group/conference_schedules.h"




void conference_status_update() {
    resource_scope scope("Update conference status");
    conference_status_update_at(usec_time::now().seconds());
}




void conference_dialouts_schedule() { scheduled_conference_calls_restore(); }



str attendant_statistics_json() { return dnd_statistics(); }

str ctd_statistics_json() { return str("{}"); }


