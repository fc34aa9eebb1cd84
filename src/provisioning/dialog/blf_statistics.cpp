#include "provisioning/dialog/blf_statistics.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "core/str.h"
#include "provisioning/buttons/button_layouts.h"
#include "provisioning/dialog/call_state_feed.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "provisioning/dialog/pickup_groups.h"
#include <utility>
#include <vector>

str blf_statistics_json() {
    lamp_registries& lamps = lamp_sockets();
    const std::pair<const char*, size_t> counts[] = {
        {"dialog_states", dialog_states().size()},
        {"old_assignments", old_assignments().size()},
        {"old_defaults", old_defaults().size()},
        {"old_profiles", old_profiles().size()},
        {"userCallSubscription", lamps.user_calls.size()},
        {"domainCallSubscription", domain_call_subscriptions().size()},
        {"systemCallSubscription", system_call_subscriptions().size()},
        {"blf_sockets", lamps.blf.size()},
        {"mwi_sockets", lamps.mwi.size()},
        {"dnd_sockets", lamps.dnd.size()},
        {"button_template_map", button_template_map().size()},
        {"pickup_groups", pickup_groups().size()},
        {"pickup_states", pickup_states().size()},
        {"model_defaults", model_defaults().size()},
    };
    str members;
    for (const auto& [name, count] : counts) {
        if (count == 0) continue;
        if (!members.empty()) members += ',';
        members += format_text("\"%s\":%d", {format_arg_cstr(name), format_arg_int(int(count))});
    }
    return format_text("{%s}", {format_arg_str(members)});
}
