/*
 * Keeps the list as rows of the wipers table, one per file name, each with its tenant and owning
 * context. Adding creates or reassigns a row; release and the clean-up at start discard the media
 * files first and drop the rows afterwards.
 */
#include "config/wipe_list.h"
#include "config/columns/wipers.h"
#include "config/media_file_removal.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/table.h"

provider<void(int, const str&, bool)> invalidate_media_file("invalidate_media_file", provider_need::required);

namespace {

const str context_record("record");

void discard_row(int id) { media_file_discard(wipers::rows.get(id, wipers::domain).to_int(), wipers::rows.get(id, wipers::name)); }

}  // namespace

void wipe_list_add(int tenant, const str& context, const str& name) {
    // The lookup is by name alone: a name added by tenant 1 and then by tenant 2 stays one row
    // with domain 1.
    int id = wipers::rows.find(wipers::name, name);
    if (id == 0) {
        id = wipers::rows.new_row(false);
        wipers::rows.set(id, wipers::domain, str(tenant), false, false);
        wipers::rows.set(id, wipers::name, name, false, false);
    }
    wipers::rows.set(id, wipers::context, context, true, true);
}

void wipe_list_release(const str& context) {
    // The set is a copy: deleting rows below does not disturb the walk.
    int_set ids = wipers::rows.find_all(wipers::context, context);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        // Must precede the deletion, since discard_row reads tenant and name from the row.
        discard_row(*it);
        wipers::rows.delete_row(*it);
    }
}

void wipe_list_clean_at_start() {
    for (int id = wipers::rows.first(); id != 0; id = wipers::rows.next(id))
        if (wipers::rows.get(id, wipers::context) != context_record) discard_row(id);
    wipers::rows.delete_all_rows();
}
