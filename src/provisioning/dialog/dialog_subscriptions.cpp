#include "provisioning/dialog/dialog_subscriptions.h"
#include "calls/ring_devices.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/phone_control.h"
#include "core/clock.h"
#include "core/dialog_state.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "provisioning/dialog/dialog_documents.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"

namespace {

// What a web request reported of a call the user has on an outside device,
// while that report is still valid.
str external_call_text(int account) {
    str until = account_setting(account, str("extts"));
    if (until.empty()) return str();
    if (scheduler_now() < usec_time::from_hex(until)) return account_setting(account, str("extcall"));
    account_set_setting(account, str("extts"), str());
    return str();
}

}  // namespace

void dialog_notify_subscription(int, int subscription, dialog_info& copy, const str& entity) {
    int watcher = registrations.get(subscription, str("fuser")).to_int();
    int tenant = account_domain_id(watcher);
    for (dialog_info_entry& e : copy.dialogs) {
        if (e.state != dialog_state_early || pickup_permitted(tenant, e.user, watcher)) continue;
        e.state = dialog_state_confirmed;
        e.local.target = str();
        e.remote.target = str();
    }
    str body = dialog_info_xml(copy, entity);
    subscription_send_notify(tenant, subscription, str("dialog"), str("application/dialog-info+xml"), body);
}

void dialog_subscription_first_notify(int account, int subscription) {
    int tenant = account_domain_id(account);
    const dialog_info& stored = dialog_state_stored(tenant, account);
    name_addr to = name_addr::from_text(registrations.get(subscription, str("to")));
    dialog_info copy = stored;
    copy.body = str();
    dialog_adjust_for_user_agent(subscription, to, copy);
    dialog_notify_subscription(account, subscription, copy, to.uri.to_text());
}

void dialog_subscriptions_start() {
    dialog_subscription_start.provide(dialog_subscription_first_notify);
    account_external_call.provide([](int account) { return !external_call_text(account).empty(); });
}
