#include "features/codes/code_support.h"
#include "calls/call_queries.h"
#include "calls/call_objects.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/codes/starcode_call.h"
#include "sip/feature_events.h"
#include "sip/name_addr.h"
#include "sip/registration_report.h"
#include "config/accounts.h"

void code_activity(const starcode_call& view, int account, const str& text) {
    extlog_add_for_account(account, leg_source_address_session(view.leg), text);
}

void code_call_log(const starcode_call& view, const str& text) {
    if (view.call) cobj_log(view.call, log_app, 5, view.domain, text, str());
    else LOG_AT_WITH_DOMAIN(log_app, 5, view.domain, text);
}

int code_lookup(const starcode_call& view, const str& alias) {
    return alias.empty() ? 0 : account_find_by_alias(view.domain, alias);
}

void code_status(int account) { notify_extension_status(account, true, false); }

str code_text(const char* format, const str& argument) { return format_text(format, {format_arg_str(argument)}); }

str code_shown_identity(int account) {
    name_addr shown = name_addr::from_text(account_sip_uri(account, 0));
    shown.set_display_name(account_display_name(account));
    return shown.to_text();
}
