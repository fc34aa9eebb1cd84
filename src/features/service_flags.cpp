#include "features/service_flags.h"
#include "calls/call_legs.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

const str col_state("state"), col_last("last"), col_mode("mode"), value_true("true"), value_false("false");

str state_text_provider(int account) { return service_flag_state(account); }

}  // namespace

str service_flag_state(int account) {
    if (!account_is_service_flag(account)) {
        LOG_AT_WITH_DOMAIN(log_app, 3, account_domain_id(account),
                           format_text("Account %s is not a service flag", {format_arg_str(account_name(account))}));
        return value_false;
    }
    int row = users.get(account, users_id).to_int();
    str state = srvflags.get(row, col_state);
    if (state == value_true || state == value_false) return state;
    if (srvflags.get(row, col_mode) == "clock" && srvflags.get(row, col_last) == value_true) return value_true;
    return value_false;
}

void service_flag_set_state(int, int flag, const str&) { dialog_state_schedule_update(flag); }

void service_flag_clock_update(usec_time, int, bool) {}

int_set service_flag_references(int, int) { return int_set(); }

bool service_flag_change_permitted(int flag, int account) {
    if (account_is_extension(account)) {
        str use = account_setting(account, str("euse"));
        if (use == "hotel" || use == "resident" || use == "hotdesk") return false;
    }
    return group_permission_for(account_domain_id(flag), account, flag, str("flag"));
}

void service_flags_start() { service_flag_state_text.provide(state_text_provider); }
