#include "calls/call_originator.h"
#include "calls/call_legs.h"
#include "calls/dial_number.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/object_store.h"

namespace {

// Nothing rings yet: the call ends at once as a failed start does.
bool start_failed(int call, int tenant, const str& text) {
    cobj_hangup(call, 486, str("Busy Here"), false);
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant, text);
    return false;
}

}  // namespace

call_originator::call_originator(int account_id, const str& from, const str& to, const str& call_id)
    : account(account_id) {
    int tenant = account_domain_id(account);
    call = cobjs.new_row();
    cobjs.set(call, str("id"), call_id);
    cobjs.set(call, str("i1"), str(account));
    cobjs.set(call, str("domain"), str(tenant));
    str language = account_is_extension(account) ? account_setting(account, str("lang_audio")) : str();
    cobjs.set(call, str("lang"), language.empty() ? domain_audio_language(tenant) : language);
    cobjs.set(call, str("ofrom"), from);
    cobjs.set(call, str("from"), from);
    cobjs.set(call, str("oto"), to);
    cobjs.set(call, str("to"), to);
    call_set_context(call, 0, str("caller"), 0);
    cobj_set_state(call, str("idle"));
}

provider<void(int, const str&, int, int, const str&, const str&)> fax_sent_receipt("fax_sent_receipt",
                                                                                 provider_need::optional);

bool call_originator::start_mwi_call(const str& number, int) {
    return start_failed(call, account_domain_id(account),
                        format_text("Voicemail call: Calling %s failed", {format_arg_str(number)}));
}

bool call_originator::start_click_to_dial(const str& destination, const str& source, const str&, int) {
    return start_failed(call, account_domain_id(account),
                        format_text("Click to dial: Initiate new call from %s to %s failed",
                                    {format_arg_str(source), format_arg_str(destination)}));
}

bool call_originator::start_click_to_dial_connect(const str& destination, const str& source, const str&, int) {
    return start_failed(call, account_domain_id(account),
                        format_text("Click to dial: Creating new call for user %s from %s to %s failed",
                                    {format_arg_str(account_name(account)), format_arg_str(source),
                                     format_arg_str(destination)}));
}
