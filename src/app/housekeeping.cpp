#include "app/housekeeping.h"
#include "core/callback.h"
#include "core/timer.h"

namespace {

bool update_finished = false;
bool update_succeeded = false;

timer probe_timer;

// The samples of the probe are taken once the probe is built; the timer keeps
// its place in the control thread's schedule.
void performance_probe() {
    probe_timer.start(control_timer_queue, usec_from_seconds(3), callback_argument(performance_probe));
}

}  // namespace

void housekeeping_timers_start() {}

void performance_probe_start() {
    callback_function_register("performance_probe", callback_function_id(performance_probe));
    probe_timer.start(control_timer_queue, usec_from_seconds(3), callback_argument(performance_probe));
}

void stats_file_read() {}

void cloud_providers_load(int, const str&, const str&) {}

bool software_update_finished() { return update_finished; }

bool software_update_succeeded() { return update_succeeded; }

void software_update_set_state(bool finished, bool succeeded) {
    update_finished = finished;
    update_succeeded = succeeded;
}
