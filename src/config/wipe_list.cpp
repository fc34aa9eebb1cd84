#include "config/wipe_list.h"
#include "config/catalogue.h"
#include "config/media_file_removal.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/table.h"

provider<void(int, const str&, bool)> invalidate_media_file("invalidate_media_file", provider_need::required);

namespace {

const str wipers_context("context");
const str wipers_name("name");
const str wipers_domain("domain");
const str context_record("record");

void discard_row(int id) { media_file_discard(wipers.get(id, wipers_domain).to_int(), wipers.get(id, wipers_name)); }

}  // namespace

void wipe_list_add(int tenant, const str& context, const str& name) {
    int id = wipers.find(wipers_name, name);
    if (id == 0) {
        id = wipers.new_row(false);
        wipers.set(id, wipers_domain, str(tenant), false, false);
        wipers.set(id, wipers_name, name, false, false);
    }
    wipers.set(id, wipers_context, context, true, true);
}

void wipe_list_release(const str& context) {
    // The set is a copy: deleting rows below does not disturb the walk.
    int_set ids = wipers.find_all(wipers_context, context);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        discard_row(*it);
        wipers.delete_row(*it);
    }
}

void wipe_list_clean_at_start() {
    for (int id = wipers.first(); id != 0; id = wipers.next(id))
        if (wipers.get(id, wipers_context) != context_record) discard_row(id);
    wipers.delete_all_rows();
}
