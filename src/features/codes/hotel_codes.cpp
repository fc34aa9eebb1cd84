// Hotel rooms are extensions: housekeeping reports a room cleaned from its
// phone, staff set a room's wake-up call and start its clean-up.
#include "features/codes/code_families.h"
#include "calls/pms_postings_hooks.h"
#include "clients/action_url.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/codes/code_support.h"
#include "features/codes/starcode_call.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <map>

namespace {

// Staff act on another room only from a phone that is no guest room and with
// "cleanup" toward that room.
bool staff_for_room(const starcode_call& view, int room) {
    if (room == view.account) return true;
    return !(account_setting(view.account, extensions::euse) == euse_hotel) &&
           group_permission_for(view.domain, view.account, room, str("cleanup"));
}

starcode_phase room_cleaned(starcode_call& view, const str& argument) {
    int status = 1;
    if (!argument.empty()) {
        long value = argument.is_integer() ? argument.to_long() : 0;
        status = value < 0 || value > 10 ? 1 : int(value);
    }
    std::map<str, str> variables;
    variables[str("domain")] = domain_name(view.domain);
    variables[str("extension")] = account_name(view.account);
    str own = users::rows.get(view.account, users::acturl_roomcleaned);
    if (!own.empty()) send_action_url(view.domain, own, variables);
    str shared = domains::rows.get(view.domain, domains::acturl_roomcleaned);
    if (!shared.empty()) send_action_url(view.domain, shared, variables);
    pms_room_status_post(view.domain, account_name(view.account), str(status));
    pms_script_maid(view.domain, view.account, argument);
    view.keyed = str(status);
    return starcode_phase::roomcleaned;
}

starcode_phase room_wakeup(starcode_call& view, const str& argument) {
    if (argument.empty()) return starcode_phase::wkw;
    int room = code_lookup(view, argument);
    if (room == 0 || !account_is_extension(room) || !staff_for_room(view, room)) {
        code_call_log(view, str("To set the wakeup for another account, this needs to be a hotel room and the caller "
                                "needs to have permission \"cleanup\""));
        return starcode_phase::unavail;
    }
    view.account = room;
    cobjs.set(view.record, cobj_col::app_account, room);
    cobjs.add_id(view.record, cobj_col::accounts, room);
    return starcode_phase::wkw;
}

starcode_phase room_cleanup(starcode_call& view, const str& argument) {
    int room = code_lookup(view, argument);
    if (room != 0 && account_is_extension(room)) {
        if (!staff_for_room(view, room)) {
            code_call_log(view, code_text("Cleaning up of extension %s failed, permission denied", argument));
            return starcode_phase::not_allowed;
        }
        view.keyed = str(room);
        return starcode_phase::cleanup;
    }
    view.keyed = str(view.account);
    return starcode_phase::cleanup;
}

}  // namespace

starcode_phase hotel_code(starcode_call& view, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    if (column == "code_roomcleaned") return room_cleaned(view, argument);
    if (column == "code_wakeup") return room_wakeup(view, argument);
    if (column == "code_cleanup") return room_cleanup(view, argument);
    return starcode_phase::unavail;
}
