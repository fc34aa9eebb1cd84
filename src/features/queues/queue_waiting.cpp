#include "features/queues/queue_waiting.h"
#include "config/catalogue.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_conditions.h"
#include "storage/object_store.h"

namespace {

bool waits(const str& state) { return state == "waiting" || state == "next" || state == "init"; }

}  // namespace

int acd_waiting_position(acd_call& view) {
    view.log(9, format_text("Calculating waiting position for %s", {format_arg_str(cobjs.get(view.call, str("id")))}));
    str own_from = cobjs.get(view.call, str("from"));
    int ahead = 0;
    for (int other : cobjs.find_all(str("iu"), str(view.queue), str("type"), str("acd"))) {
        if (other == view.call || !waits(cobjs.get(other, str("is")))) continue;
        usec_time entered = usec_time::from_seconds_text(cobjs.get(other, str("i7")));
        if (!(entered < view.i7)) continue;
        ahead++;
        view.log(9, format_text("%s is ahead of %s (%dms)",
                                {format_arg_str(cobjs.get(other, str("from"))), format_arg_str(own_from),
                                 format_arg_int64(usec_time::diff_ms(view.i7, entered))}));
    }
    return ahead;
}

void acd_playback_ended(acd_call&) {}

void acd_timer(acd_call& view, const str& name, const str& argument) { acd_color_timer_fired(view, name, argument); }
