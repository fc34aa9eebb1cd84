#include "calls/call_limits.h"
#include "calls/call_legs.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/object_store.h"
#include "storage/table.h"

provider<void(int, int, const str&, const str&)> administrator_notify("administrator_notify", provider_need::optional);

namespace {

// Leading decimal digits; a text without them reads as 0.
long leading_digits(const str& text) {
    long v = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9' && v < 1000000000L; i++)
        v = v * 10 + (text.at(i) - '0');
    return v;
}

void limit_log(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_general, 7, tenant, text); }

const int notification_trunk_threshold = 64;

}  // namespace

void domain_trunk_call_count(int tenant, int& total, int& inbound, int& outbound) {
    total = inbound = outbound = 0;
    for (int call : cobjs.find_all(str("domain"), str(tenant))) {
        for (int leg : cobj_active_legs(call)) {
            if (legs.get(leg, str("trunk")).empty()) continue;
            total++;
            if (legs.get(leg, str("inbound")) == "true") inbound++;
            else outbound++;
        }
    }
}

void domain_trunk_call_notify(int tenant, int count, int inbound, int outbound) {
    str threshold = domains.get(tenant, str("max_trunk_notify"));
    if (threshold.empty() || count < leading_digits(threshold)) return;
    str text = format_text("Domain %s has reached %d trunk calls (threshold is %s, inbound %d, outbound %d)",
                           {format_arg_str(domain_name(tenant)), format_arg_int(count),
                            format_arg_str(domains.get(tenant, str("max_trunk_calls"))), format_arg_int(inbound),
                            format_arg_int(outbound)});
    if (administrator_notify.provided())
        administrator_notify(tenant, notification_trunk_threshold, str("Trunk call threshold"), text);
    else
        LOG_AT_WITH_DOMAIN(log_email, 5, tenant, text);
}

bool call_limit_allows(int tenant, int additional, bool trunk_call) {
    str system_limit = setting_value(setting_max_calls);
    if (!system_limit.empty()) {
        long calls = long(cobjs.size());
        if (calls + additional > leading_digits(system_limit)) {
            limit_log(tenant, format_text("System has already %d calls, rejecting additional %d calls because of maximum %s",
                                          {format_arg_long(calls), format_arg_int(additional), format_arg_str(system_limit)}));
            return false;
        }
    }
    str tenant_limit = domains.get(tenant, str("max_calls"));
    if (!tenant_limit.empty()) {
        long calls = long(cobjs.count(str("domain"), str(tenant)));
        long limit = leading_digits(tenant_limit);
        if (calls + additional > limit) {
            limit_log(tenant, format_text("Domain %s has already %d calls, rejecting additional %d calls because of maximum %d",
                                          {format_arg_str(domain_name(tenant)), format_arg_long(calls),
                                           format_arg_int(additional), format_arg_long(limit)}));
            return false;
        }
    }
    if (!trunk_call) return true;
    str trunk_limit = domains.get(tenant, str("max_trunk_calls"));
    if (trunk_limit.empty() && domains.get(tenant, str("max_trunk_notify")).empty()) return true;
    int total = 0, inbound = 0, outbound = 0;
    domain_trunk_call_count(tenant, total, inbound, outbound);
    domain_trunk_call_notify(tenant, total + additional, inbound, outbound);
    if (!trunk_limit.empty() && total + additional > leading_digits(trunk_limit)) {
        limit_log(tenant, format_text("Domain %s has already %d trunk calls, rejecting additional call because of maximum %s",
                                      {format_arg_str(domain_name(tenant)), format_arg_int(total), format_arg_str(trunk_limit)}));
        return false;
    }
    return true;
}
