#include "calls/dial_number.h"
#include "features/queues/activity_records.h"
#include "features/voicemail/voicemail_messages.h"
#include "features/voicemail/mwi_notify.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/fax_email.h"
#include "features/voicemail/recording_finished.h"
#include "features/feature_hooks.h"
#include "features/features_start.h"
#include "features/do_not_disturb.h"
#include "features/door_opener.h"
#include "features/ivr_node.h"
#include "features/forward_permission.h"
#include "config/account_hooks.h"
#include "features/group/conference_call.h"
#include "features/email_notifications.h"
#include "calls/call_star_codes.h"
#include "features/call_pickup.h"
#include "features/call_outcomes.h"
#include "features/call_busy.h"
#include "features/history_info.h"
#include "calls/call_object.h"
#include "calls/trunk_failover.h"
#include "calls/blind_transfer.h"
#include "calls/call_joins.h"
#include "features/call_handler.h"
#include "calls/call_dtmf.h"
#include "calls/call_dispatch.h"
#include "calls/extension_calls.h"
#include "config/account_list.h"
#include "sip/caller_id_rules.h"
#include "features/codes/codes_start.h"
#include "features/group/call_park.h"
#include "features/group/caller_presentation.h"
#include "features/group/hunt_call.h"
#include "features/group/paging_call.h"
#include "config/account_delete.h"
#include "features/feature_hooks.h"
#include "features/midnight_events.h"
#include "features/subscription_notify.h"
#include "features/queues/queues_start.h"
#include "features/service_flags.h"
#include "config/tenant_create.h"
#include "features/messages/instant_messages.h"
#include "features/messages/mailbox_groups.h"
#include "features/messages/sms_numbers.h"

void features_start() {
    call_handler_arm_transfer_back.provide(call_handler_arm_transfer_back_run);
    account_apps_removed.subscribe(acd_agent_record_available);
    domain_acme.provide(domain_acme_run);
    dnd_start();
    call_forward_permitted.provide(forward_permitted);
    codes_start();
    call_park_start();
    hunt_start();
    paging_start();
    pickup_directed.provide(call_pickup_directed);
    pickup_undirected.provide(call_pickup_undirected);
    call_handler_call_extension.provide(call_handler_call_extension_run);
    call_handler_clear_progress.provide(call_handler_clear_progress_run);
    call_handler_intercom.provide(call_handler_intercom_run);
    call_handler_call_cell_phones.provide(call_handler_cell_phones_run);
    leg_ringing_code.provide(leg_early_media_code);
    account_in_dnd.provide(extension_in_dnd);
    caller_presentation_for_mode.provide(caller_presentation);
    subscription_notify_start();
    email_notifications_start();
    trunk_failover_allowed.provide(trunk_failover_allowed_run);
    cobj_history_info.provide(cobj_history_info_run);
    account_by_cell_number.provide(account_by_cell_number_run);
    voicemail_messages_start();
    mwi_notify_start();
    mailbox_call_start();
    recording_finished_start();
    fax_email_start();
    instant_messages_start();
    sms_numbers_start();
    mailbox_groups_start();
    queues_start();
    service_flags_start();
    door_opener_start();
    ivr_node_start();
    conference_calls_start();
    call_app_handlers attendant;
    call_handler_events(attendant);
    call_handler_leg_events(attendant);
    call_handler_callee_events(attendant);
    call_handler_key_events(attendant);
    process_pound_pound.provide(process_pound_pound_run);
    call_app_register(str("attendant"), attendant);
}
