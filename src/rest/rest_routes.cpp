// Every REST path word with its least segment count and its handler. The rows
// of each root are in the dispatcher's order; the words of a root are all
// different. Every row has its call; one left without would be logged as
// unsupported and answered 404.
#include "rest/rest_routes.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "rest/account_add.h"
#include "rest/domain_info.h"
#include "rest/mongodb_control.h"
#include "rest/password_history.h"
#include "rest/account_list_page.h"
#include "rest/activity_logs.h"
#include "rest/account_lists.h"
#include "rest/account_raw_settings.h"
#include "rest/account_records.h"
#include "rest/billing_plans.h"
#include "rest/button_templates.h"
#include "rest/audio_file_records.h"
#include "rest/call_recordings.h"
#include "rest/cdr_windows.h"
#include "rest/call_record_queries.h"
#include "rest/call_history_resource.h"
#include "rest/chat_history_resource.h"
#include "rest/phone_buttons.h"
#include "rest/phone_resync.h"
#include "rest/provisioning_history.h"
#include "rest/rest_sip_transport.h"
#include "rest/ringtone_lists.h"
#include "rest/room_commands.h"
#include "rest/fax_sending_resource.h"
#include "rest/instant_message_resource.h"
#include "rest/dnd_resource.h"
#include "rest/tenant_status_lists.h"
#include "rest/type_settings.h"
#include "rest/door_control.h"
#include "rest/user_queues.h"
#include "rest/queue_agent_login.h"
#include "rest/queue_call_records.h"
#include "rest/queue_information.h"
#include "rest/queue_outbound_list.h"
#include "rest/queue_wallboards.h"
#include "rest/dect_handsets.h"
#include "rest/conference_bookings.h"
#include "rest/csta_request_post.h"
#include "rest/mailbox_messages.h"
#include "rest/page_playback.h"
#include "rest/moh_sources.h"
#include "rest/dial_plan_resources.h"
#include "rest/demo_records.h"
#include "rest/device_sync.h"
#include "rest/dictionary_resources.h"
#include "rest/did_numbers.h"
#include "rest/domain_adrbook.h"
#include "rest/domain_macs.h"
#include "rest/domain_billing.h"
#include "rest/domain_statistics.h"
#include "rest/emergency_calls.h"
#include "rest/emergency_locations.h"
#include "rest/feature_lists.h"
#include "rest/groups_resource.h"
#include "rest/images.h"
#include "rest/language_activity.h"
#include "rest/call_record_flags.h"
#include "rest/click_to_call.h"
#include "rest/app_credentials.h"
#include "rest/account_form_lists.h"
#include "rest/account_numbers.h"
#include "rest/caller_id_choice.h"
#include "rest/app_accounts.h"
#include "rest/integration_resources.h"
#include "rest/login_history.h"
#include "rest/login_resource.h"
#include "rest/session_resource.h"
#include "rest/sms_resources.h"
#include "rest/recording_import.h"
#include "rest/rest_dispatch.h"
#include "rest/rest_replies.h"
#include "rest/second_factor.h"
#include "rest/service_flag_resources.h"
#include "rest/system_access.h"
#include "rest/saml_login.h"
#include "rest/system_admins.h"
#include "rest/system_certs.h"
#include "rest/system_config.h"
#include "rest/system_prov_phones.h"
#include "rest/system_dns.h"
#include "rest/system_log.h"
#include "rest/system_maintenance.h"
#include "rest/system_accounts.h"
#include "rest/system_http.h"
#include "rest/system_lists.h"
#include "rest/system_email.h"
#include "rest/system_status.h"
#include "rest/system_textedit.h"
#include "rest/system_usage.h"
#include "rest/system_visibility.h"
#include "rest/tenant_admin.h"
#include "rest/tenant_calls.h"
#include "rest/user_registrations.h"
#include "rest/tenant_chat.h"
#include "rest/tenant_config.h"
#include "rest/tenant_status.h"
#include "rest/tenant_settings.h"
#include "rest/trunk_resources.h"
#include "rest/user_calls.h"
#include "rest/user_chat.h"
#include "rest/user_settings.h"
#include "rest/vendor_parameters.h"
#include "rest/user_adrbook.h"
#include "rest/user_orbits.h"
#include "rest/user_availability.h"
#include "rest/web_templates.h"
#include "rest/wave_resources.h"
#include "rest/web_texts.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "util/text.h"
#include <cstring>
#include <iterator>

namespace {

// /rest/system/guestlogin: the script answers later, through system.guestLoginCallback; nothing is
// sent here. Without the script context nothing could answer: 503 now rather
// than silence until the idle close.
void system_guestlogin(const rest_call& r, rest_reply& reply) {
    // The context is tested before the event is emitted, because the refusal has to go out while
    // this call still has the reply. The caller then reads 503 "Service Unavailable" with the code
    // "no_script", and the script sees nothing of the request.
    if (!js_global_context) return reply.refuse(503, "no_script", str());
    // The script gets the connection's id, not a reference to the connection or the reply: its
    // answer comes after this function has returned, when the reply object made in rest_route_run
    // no longer exists. The body is handed on as it came, without a check here.
    js_emit_guest_login(str("guest-login"), rest_connection_id(r.connection), r.body);
}

// The columns are the word rest_route_find compares, the least number of path segments, a label,
// the handler and, where a row sets one, a field_limit; a row that leaves it out takes
// rest_route's default. The count includes the leading "rest": /rest/domain/{tenant}/email has 4
// segments. The label need not be the handler's name, as list shows, which runs
// rest_account_lists. Rows of this root start at 6 segments, and list asks for one more.
const rest_route tenant_account_routes[] = {
    {"user_settings", 6, "rest_user_settings", rest_user_settings, field_limit::json_document},
    {"login_cred", 6, "rest_account_login_cred", rest_account_login_cred, field_limit::json_document},
    {"list", 7, "rest_account_list", rest_account_lists, field_limit::json_document},
    {"image", 6, "rest_image", rest_image},
    {"update_cdrs", 6, "rest_account_update_cdrs", rest_account_update_cdrs, field_limit::json_document},
    {"msgtempl", 6, "rest_account_msgtempl", rest_account_msgtempl, field_limit::json_document},
    {"acd_login", 6, "rest_account_acd_login", rest_acd_login, field_limit::json_document},
};
// The word is the fourth segment, index 3, so a count of 4 lets the path end at the word, while
// wave and room ask for two segments behind it. Words are compared byte for byte: check-sync and
// trunk-stats are spelled with a hyphen, user_settings and button_templates with an underscore,
// and a row with the other spelling would not be found. The word image stands here with 4 segments
// and in tenant_account_routes with 6, and both rows run rest_image.
const rest_route tenant_routes[] = {
    {"config", 4, "rest_domain_config", rest_domain_config, field_limit::json_document},
    {"2nd", 4, "rest_domain_2nd", rest_second_factor_domain},
    {"billing", 4, "rest_domain_billing", rest_domain_billing, field_limit::json_document},
    {"parameters", 4, "rest_domain_parameters", rest_domain_parameters, field_limit::json_document},
    {"admin", 4, "rest_domain_admin", rest_domain_admin, field_limit::json_document},
    {"changes", 4, "rest_domain_changes", rest_domain_changes},
    {"settings", 4, "rest_domain_settings", rest_domain_settings, field_limit::json_document},
    {"pcap", 4, "rest_domain_pcap", rest_domain_pcap, field_limit::json_document},
    {"webtempl", 4, "rest_domain_webtempl", rest_domain_webtempl},
    {"cdrs", 4, "rest_domain_cdrs", rest_cdrs},
    {"did", 4, "rest_domain_did", rest_domain_did},
    {"user_settings", 4, "rest_domain_user_settings", rest_domain_user_settings, field_limit::json_document},
    {"domain_trunks", 4, "rest_domain_domain_trunks", rest_domain_domain_trunks, field_limit::json_document},
    {"chat", 4, "rest_domain_chat", rest_domain_chat, field_limit::json_document},
    {"edit_trunk", 4, "rest_domain_edit_trunk", rest_domain_edit_trunk, field_limit::json_document},
    {"log", 4, "rest_domain_log", rest_domain_log},
    {"cdr", 4, "rest_domain_cdr", rest_domain_cdr, field_limit::json_document},
    {"ringtones", 4, "rest_domain_ringtones", rest_domain_ringtones, field_limit::json_document},
    {"calls", 4, "rest_domain_calls", rest_domain_calls, field_limit::json_document},
    {"sms", 4, "rest_domain_sms", rest_domain_sms, field_limit::json_document},
    {"credit", 4, "rest_domain_credit", rest_domain_credit, field_limit::json_document},
    {"audiofiles", 4, "rest_domain_audiofiles", rest_domain_audiofiles},
    {"audio", 4, "rest_domain_audio", rest_domain_audio, field_limit::json_document},
    {"wave", 6, "rest_domain_wave", rest_domain_wave},
    {"pnp_dialplans", 4, "rest_domain_pnp_dialplans", rest_domain_pnp_dialplans},
    {"weblogin", 4, "rest_domain_weblogin", weblogin_list_tenant},
    {"syncrpc", 4, "rest_domain_syncrpc", rest_domain_syncrpc, field_limit::json_document},
    {"registrations", 4, "rest_domain_registrations", rest_domain_registrations},
    {"macs", 4, "rest_domain_macs", rest_domain_macs, field_limit::json_document},
    {"ipeis", 4, "rest_domain_ipeis", rest_domain_ipeis, field_limit::json_document},
    {"check-sync", 4, "rest_domain_check_sync", rest_domain_check_sync},
    {"extensions", 4, "rest_domain_extensions", rest_domain_extensions},
    {"dialplans", 4, "rest_domain_dialplans", rest_domain_dialplans, field_limit::json_document},
    {"button_templates", 4, "rest_domain_button_templates", rest_button_templates, field_limit::json_document},
    {"edit_dialplan", 4, "rest_domain_edit_dialplan", rest_domain_edit_dialplan, field_limit::json_document},
    {"adrbook", 4, "rest_domain_adrbook", rest_domain_adrbook, field_limit::json_document},
    {"edit_adrbook", 4, "rest_domain_edit_adrbook", rest_domain_edit_adrbook, field_limit::json_document},
    {"status", 4, "rest_domain_status", rest_domain_status, field_limit::json_document},
    {"userlist", 4, "rest_domain_userlist", rest_domain_userlist},
    {"system_setting", 4, "rest_domain_system_setting", rest_domain_system_setting},
    {"domain_action", 4, "rest_domain_domain_action", rest_domain_domain_action, field_limit::json_document},
    {"addacc", 4, "rest_domain_addacc", rest_domain_addacc},
    {"cloneaccount", 4, "rest_domain_cloneaccount", rest_domain_cloneaccount},
    {"users", 4, "rest_domain_users", rest_domain_users},
    {"srvflags", 4, "rest_domain_srvflags", rest_domain_srvflags, field_limit::json_document},
    {"paging", 4, "rest_domain_paging", rest_domain_paging},
    {"callingcards", 4, "rest_domain_callingcards", rest_domain_callingcards},
    {"orbits", 4, "rest_domain_orbits", rest_domain_orbits},
    {"acds", 4, "rest_domain_acds", rest_domain_acds},
    {"hunts", 4, "rest_domain_hunts", rest_domain_hunts},
    {"conferences", 4, "rest_domain_conferences", rest_domain_conferences},
    {"attendants", 4, "rest_domain_attendants", rest_domain_attendants},
    {"ivrnodes", 4, "rest_domain_ivrnodes", rest_domain_ivrnodes},
    {"doors", 4, "rest_domain_doors", rest_domain_doors},
    {"colines", 4, "rest_domain_colines", rest_domain_colines},
    {"location", 4, "rest_domain_location", rest_domain_location, field_limit::json_document},
    {"generated", 4, "rest_domain_generated", rest_domain_generated, field_limit::json_document},
    {"reghist", 4, "rest_domain_reghist", rest_domain_reghist},
    {"stats", 4, "rest_domain_stats", rest_domain_statistics},
    {"trunk-stats", 4, "rest_domain_trunk_stats", rest_domain_trunk_stats},
    {"locations", 4, "rest_domain_locations", rest_domain_locations, field_limit::json_document},
    {"moh", 4, "rest_domain_moh", rest_domain_moh, field_limit::json_document},
    {"demo", 4, "rest_domain_demo", rest_domain_demo, field_limit::json_document},
    {"recs", 4, "rest_domain_recs", rest_recs},
    {"image", 4, "rest_image", rest_image},
    {"actionurl_settings", 4, "rest_domain_actionurl_settings", rest_domain_actionurl_settings,
     field_limit::json_document},
    {"email", 4, "rest_domain_email", rest_domain_email, field_limit::json_document},
    {"groups", 4, "rest_domain_groups", rest_groups, field_limit::json_document},
    {"integrations", 4, "rest_domain_integrations", rest_domain_integrations},
    {"room", 6, "rest_domain_room", rest_domain_room, field_limit::json_document},
    {"import", 4, "rest_domain_import", rest_import},
};
// With this root only image finds a row, and it runs the same rest_image as for a known tenant.
// That handler therefore cannot take a resolved tenant for granted. A word added here would be
// answered for names that belong to no tenant.
const rest_route tenant_not_found_routes[] = {
    {"image", 6, "rest_image", rest_image},
};
// The word is the third segment here, index 2, since the path names no tenant. The rows
// pagetemplate and pagedefault ask for one segment behind the word; translation, wave and help ask
// for two. The words cdrs, recs and image run the same handlers as in tenant_routes and carry the
// same labels. Those handlers are told nothing of the root beyond what the rest_call holds, so a
// change made for a tenant's path acts on the system's path as well.
const rest_route system_routes[] = {
    {"config", 3, "rest_system_config", rest_system_config, field_limit::json_document},
    {"token", 3, "rest_system_token", rest_token},
    {"failover", 3, "rest_system_failover", rest_system_failover, field_limit::json_document},
    {"administrators", 3, "rest_system_administrators", rest_system_administrators, field_limit::json_document},
    {"certs", 3, "rest_system_certs", rest_system_certs},
    {"billing", 3, "rest_system_billing", rest_system_billing, field_limit::json_document},
    {"mongodb", 3, "rest_system_mongodb", rest_system_mongodb},
    {"translation", 5, "rest_system_translation", rest_system_translation},
    {"audiofiles", 3, "rest_system_audiofiles", rest_system_audiofiles},
    {"2nd", 3, "rest_system_2nd", rest_second_factor_system},
    {"log", 3, "rest_system_log", rest_system_log, field_limit::json_document},
    {"textedit", 3, "rest_system_textedit", rest_system_textedit},
    {"script", 3, "rest_system_script", rest_system_script},
    {"integrations", 3, "rest_system_integrations", rest_system_integrations},
    {"sms", 3, "rest_system_sms", rest_system_sms},
    {"dns", 3, "rest_system_dns", rest_system_dns, field_limit::json_document},
    {"audiocache", 3, "rest_system_audiocache", rest_system_audiocache, field_limit::json_document},
    {"location", 3, "rest_system_location", rest_system_location},
    {"stats", 3, "rest_system_stats", rest_system_stats},
    {"pagetemplate", 4, "rest_system_pagetemplate", rest_system_pagetemplate},
    {"pagedefault", 4, "rest_system_pagedefault", rest_system_pagedefault},
    {"changes", 3, "rest_system_changes", rest_system_changes},
    {"usage", 3, "rest_system_usage", rest_system_usage, field_limit::json_document},
    {"visibility", 3, "rest_system_visibility", rest_system_visibility, field_limit::json_document},
    {"css", 3, "rest_system_css", rest_system_css, field_limit::json_document},
    {"domains", 3, "rest_system_domains", rest_system_domains, field_limit::json_document},
    {"parameters", 3, "rest_system_parameters", rest_system_parameters, field_limit::json_document},
    {"ringtones", 3, "rest_system_ringtones", rest_system_ringtones, field_limit::json_document},
    {"webtempl", 3, "rest_system_webtempl", rest_system_webtempl},
    {"swupdate", 3, "rest_system_swupdate", rest_system_swupdate, field_limit::json_document},
    {"trunks", 3, "rest_system_trunks", rest_system_trunks, field_limit::json_document},
    {"cdr", 3, "rest_system_cdr", rest_system_cdr, field_limit::json_document},
    {"csta", 3, "rest_system_csta", rest_system_csta_request},
    {"cdrs", 3, "rest_domain_cdrs", rest_cdrs},
    {"pcap", 3, "rest_system_pcap", rest_system_pcap, field_limit::json_document},
    {"domaininfo", 3, "rest_system_domaininfo", rest_system_domaininfo},
    {"getip", 3, "rest_system_getip", rest_system_getip, field_limit::json_document},
    {"prov_phones", 3, "rest_system_prov_phones", rest_system_prov_phones, field_limit::json_document},
    {"http", 3, "rest_system_http", rest_system_http, field_limit::json_document},
    {"did", 3, "rest_system_did", rest_system_did},
    {"users", 3, "rest_system_users", rest_system_users, field_limit::json_document},
    {"localization", 3, "rest_system_localization", rest_system_localization, field_limit::json_document},
    {"numbers", 3, "rest_system_numbers", rest_system_numbers, field_limit::json_document},
    {"session", 3, "rest_system_session", session_resource},
    {"login", 3, "rest_system_login", login_resource},
    {"samllogin", 3, "rest_system_samllogin", saml_login_resource},
    {"weblogin", 3, "rest_system_weblogin", weblogin_list_system},
    {"guestlogin", 3, "js_guest_login", system_guestlogin, field_limit::json_document},
    {"image", 3, "rest_image", rest_image},
    {"moh", 3, "rest_system_moh", rest_system_moh, field_limit::json_document},
    {"recs", 3, "rest_domain_recs", rest_recs},
    {"audio", 3, "rest_system_audio", rest_system_audio, field_limit::json_document},
    {"status", 3, "rest_system_status", rest_system_status, field_limit::json_document},
    {"langedit", 3, "rest_system_langedit", rest_system_langedit, field_limit::json_document},
    {"syncrpc", 3, "rest_system_syncrpc", rest_system_syncrpc, field_limit::json_document},
    {"testemail", 3, "rest_system_testemail", rest_system_testemail, field_limit::json_document},
    {"access", 3, "rest_system_access", rest_system_access, field_limit::json_document},
    {"wave", 5, "rest_system_wave", rest_system_wave},
    {"dict", 3, "rest_system_dict", rest_system_dict, field_limit::json_document},
    {"help", 5, "rest_system_help", rest_system_help, field_limit::json_document},
};
// The root is chosen before the word, so alias is found through this root alone. Offering a word
// below a further root takes a row in that root's own table.
const rest_route account_routes[] = {
    {"alias", 4, "rest_account_alias", rest_account_alias},
};
// The word follows the account's address, at index 3. The words recs, cdrs, groups and
// button_templates run the handlers of tenant_routes and keep their "rest_domain_" labels, so a
// label does not tell which root was asked. Others share only the word: chat runs rest_user_chat
// here and rest_domain_chat for a tenant. Note that message and messages are two rows with
// different handlers, and that message needs a fifth segment.
const rest_route user_routes[] = {
    {"recs", 4, "rest_domain_recs", rest_recs},
    {"language", 4, "rest_user_language", rest_user_language},
    {"messages", 4, "rest_user_messages", rest_user_messages},
    {"greetings", 4, "rest_user_greetings", rest_user_greetings},
    {"wallboard", 4, "rest_user_wallboard", rest_user_wallboard},
    {"parameters", 4, "rest_user_parameters", rest_user_parameters, field_limit::json_document},
    {"acdcalls", 4, "rest_user_acdcalls", rest_acd_calls},
    {"acdcdr", 4, "rest_user_acdcdr", rest_user_acdcdr},
    {"acdinfo", 4, "rest_user_acdinfo", rest_acd_info},
    {"2nd", 4, "rest_user_2nd", rest_second_factor_user},
    {"hid", 4, "rest_user_hid", rest_user_hid},
    {"door", 4, "rest_user_door", rest_user_door},
    {"log", 4, "rest_user_log", rest_user_log},
    {"calls", 4, "rest_user_calls", rest_user_calls},
    {"groups", 4, "rest_domain_groups", rest_groups, field_limit::json_document},
    {"cdrs", 4, "rest_domain_cdrs", rest_cdrs},
    {"integrations", 4, "rest_user_integrations", rest_user_integrations},
    {"stats", 4, "rest_user_stats", rest_user_stats},
    {"starcodes", 4, "rest_user_starcodes", rest_user_starcodes},
    {"orbits", 4, "rest_user_orbits", rest_user_orbits},
    {"srvflags", 4, "rest_user_srvflags", rest_user_srvflags, field_limit::json_document},
    {"availability", 4, "rest_user_availability", rest_user_availability},
    {"history", 4, "rest_user_history", rest_user_history},
    {"activity", 4, "rest_user_activity", rest_user_activity, field_limit::json_document},
    {"chat", 4, "rest_user_chat", rest_user_chat},
    {"chat-history", 4, "rest_user_chat_history", rest_user_chat_history},
    {"im", 4, "rest_user_im", rest_user_im, field_limit::json_document},
    {"sip", 4, "rest_user_sip", rest_user_sip},
    {"adrbook", 4, "rest_user_adrbook", rest_user_adrbook, field_limit::json_document},
    {"buttons", 4, "rest_user_buttons", rest_user_buttons, field_limit::json_document},
    {"button_templates", 4, "rest_domain_button_templates", rest_button_templates, field_limit::json_document},
    {"pwhist", 4, "rest_user_pwhist", rest_user_pwhist, field_limit::json_document},
    {"check-sync", 4, "rest_user_check_sync", rest_user_check_sync},
    {"ani", 4, "rest_user_ani", rest_user_ani, field_limit::json_document},
    {"syncrpc", 4, "rest_user_syncrpc", rest_user_syncrpc, field_limit::json_document},
    {"emergency", 4, "rest_user_emergency", rest_user_emergency},
    {"registration", 4, "rest_user_registration", rest_user_registration},
    {"reghist", 4, "rest_user_reghist", rest_user_reghist},
    {"syslog", 4, "rest_user_syslog", rest_user_syslog},
    {"webtempl", 4, "rest_user_webtempl", rest_user_webtempl},
    {"fax", 4, "rest_user_fax", rest_user_fax},
    {"ringtones", 4, "rest_user_ringtones", rest_user_ringtones, field_limit::json_document},
    {"dnd", 4, "rest_user_dnd", rest_user_dnd, field_limit::json_document},
    {"message", 5, "rest_user_message", rest_user_message},
    {"confstat", 4, "rest_user_confstat", rest_user_confstat, field_limit::json_document},
    {"accounts", 4, "rest_user_accounts", rest_user_accounts},
    {"acd", 4, "rest_user_acd", rest_user_acd},
    {"conference", 4, "rest_user_conference", rest_user_conference, field_limit::json_document},
};
// An address below /rest/user can lead to this root as well, and then user_routes is not searched.
// The message row is therefore repeated with the same count and handler; without it the word would
// find nothing for this root.
const rest_route user_paging_routes[] = {
    {"message", 5, "rest_user_message", rest_user_message},
};
// Both rows are copies of those in user_routes, for the same reason as in user_paging_routes. A
// change to the count or handler of stats or check-sync there has to be made here too, or the same
// path would behave differently by the kind of account.
const rest_route user_door_routes[] = {
    {"stats", 4, "rest_user_stats", rest_user_stats},
    {"check-sync", 4, "rest_user_check_sync", rest_user_check_sync},
};
// The wave rows differ from root to root: here and for acd the least count is 5, so a segment must
// follow the word, while ivrnode, page and hunt let the path end at it with 4. Each has its own
// handler, so neither count nor handler can be copied from one table to the next.
const rest_route attendant_routes[] = {
    {"settings", 4, "rest_attendant_settings", rest_attendant_settings, field_limit::json_document},
    {"wave", 5, "rest_attendant_wave", rest_attendant_wave},
};
// The word webtempl runs rest_user_webtempl, the handler of user_routes, so a change to it reaches
// this root too. The word dial needs one segment behind it, like dial in hunt_routes, but the two
// have separate handlers.
const rest_route ivrnode_routes[] = {
    {"settings", 4, "rest_ivrnode_settings", rest_ivrnode_settings, field_limit::json_document},
    {"dial", 5, "rest_ivrnode_dial", rest_ivrnode_dial},
    {"wave", 4, "rest_ivrnode_wave", rest_ivrnode_wave},
    {"webtempl", 4, "rest_user_webtempl", rest_user_webtempl},
};
const rest_route page_routes[] = {
    {"playback", 4, "rest_page_playback", rest_page_playback},
    {"wave", 4, "rest_page_wave", rest_page_wave},
};
// This list has nothing to do with the list of tenant_account_routes, which asks for 7 segments
// and runs rest_account_lists. Words need to be unique only within one table.
const rest_route conference_routes[] = {
    {"list", 4, "rest_conference_list", rest_conference_list},
};
// The least count of email is 4 although the address is the fifth segment, so the count alone does
// not promise the handler an address. The same row stands in hunt_routes, and both run
// rest_queue_report_email. The word recs runs the rest_recs that the tenant, system and user
// tables use.
const rest_route acd_routes[] = {
    {"wallboard", 4, "rest_acd_wallboard", rest_acd_wallboard},
    {"email", 4, "queue report e-mail", rest_queue_report_email},
    {"recs", 4, "rest_domain_recs", rest_recs},
    {"cdr", 4, "rest_acd_cdr", rest_acd_cdr},
    {"stat", 4, "rest_acd_stat", rest_acd_stat},
    {"outbound", 4, "rest_acd_outbound", rest_acd_outbound, field_limit::json_document},
    {"wave", 5, "rest_acd_wave", rest_acd_wave},
};
const rest_route hunt_routes[] = {
    {"dial", 5, "rest_hunt_dial", rest_hunt_dial},
    {"wave", 4, "rest_hunt_wave", rest_hunt_wave},
    {"email", 4, "queue report e-mail", rest_queue_report_email},
};

// A view of one table, passed by value. It owns nothing: the rows are constants of static
// lifetime, so pointers taken through it stay valid while the program runs and must not be freed.
struct root_table {
    const rest_route* rows;
    // The rows may be a null pointer only together with a count of 0, so a loop bounded by the
    // count never reads through it.
    size_t count;
};

// The array is taken by reference so that the compiler deduces n from it: ivrnode_routes gives 4,
// user_paging_routes gives 1. A row added to a table is thus counted without a second number to
// keep in step. A plain pointer would not compile here, which rules out a table of unknown length.
template <size_t n>
constexpr root_table table_of(const rest_route (&rows)[n]) {
    return {rows, n};
}

// Ties each root to its table; the lookup by word and the listing of rows both go through here, so
// they cannot disagree on a root's rows. A new root needs its table and a case. The switch has no
// default label, which lets compilers that check switches over an enum report a root that was left
// out.
root_table table_for(rest_root root) {
    switch (root) {
        case rest_root::tenant_account: return table_of(tenant_account_routes);
        case rest_root::tenant: return table_of(tenant_routes);
        case rest_root::tenant_not_found: return table_of(tenant_not_found_routes);
        case rest_root::system: return table_of(system_routes);
        case rest_root::account: return table_of(account_routes);
        case rest_root::user: return table_of(user_routes);
        case rest_root::user_paging: return table_of(user_paging_routes);
        case rest_root::user_door: return table_of(user_door_routes);
        case rest_root::attendant: return table_of(attendant_routes);
        case rest_root::ivrnode: return table_of(ivrnode_routes);
        case rest_root::page: return table_of(page_routes);
        case rest_root::conference: return table_of(conference_routes);
        case rest_root::acd: return table_of(acd_routes);
        case rest_root::hunt: return table_of(hunt_routes);
    }
    // A value without a case ends here with the empty table: rest_route_find then returns nullptr
    // and rest_routes_of an empty vector.
    return {nullptr, 0};
}

}  // namespace

// Returns a pointer into the static table, or nullptr when the root has no such word, which the
// caller must test before rest_route_run. The least segment count is not looked at here: a path
// too short for the row still finds it, and the comparison is left to the caller. The rows are
// searched from the top, but as the words of a root differ, their order does not change the
// result.
const rest_route* rest_route_find(rest_root root, const str& word) {
    root_table t = table_for(root);
    size_t n = size_t(word.length());
    for (size_t i = 0; i < t.count; i++) {
        const char* w = t.rows[i].word;
        // The lengths are compared first, so memcmp reads no more bytes than either text has, and
        // "cdr" does not match "cdrs". Letter case counts: "CDR" finds nothing. A word with a zero
        // byte inside is longer than strlen reports for any row it starts like, so it does not
        // match either. An empty word matches no row, since no table has one.
        if (strlen(w) == n && memcmp(w, word.data(), n) == 0) return &t.rows[i];
    }
    return nullptr;
}

// Lists the rows of a root in table order, without regard to word or segment count. The vector is
// the caller's own, but its pointers lead to the same static rows that rest_route_find returns, so
// rows from both can be compared by address.
std::vector<const rest_route*> rest_routes_of(rest_root root) {
    root_table t = table_for(root);
    std::vector<const rest_route*> rows;
    for (size_t i = 0; i < t.count; i++) rows.push_back(&t.rows[i]);
    return rows;
}

void rest_route_run(const rest_route& route, const rest_call& call) {
    // The reply lives on this stack frame and refers to the call's connection, so a handler must
    // not keep it past its return. One that is answered later has to keep something else, as
    // system_guestlogin does with the connection's id.
    rest_reply reply(call.connection);
    // The handler is called directly: neither the least segment count nor a right is checked at
    // this point. Whatever must hold before a handler runs has to be settled by the caller or by
    // the handler itself.
    if (route.call) route.call(call, reply);
    else rest_not_built(call.connection, str(route.word));
}

// Lets the id be given in the path as well as in the query, so that the code behind it reads one
// form only. With /rest/system/certs/7 the segments are "rest", "system", "certs" and "7", and the
// result is "id=7".
str rest_certs_query(const rest_call& call) {
    // A query that is present wins over the path: /rest/system/certs/7?id=9 yields "id=9", and so
    // would a query without any id be returned unchanged. Segments behind the fourth are ignored.
    if (call.count() > 3 && call.query.empty()) return "id=" + call.segment(3);
    return call.query;
}

// Spreads the segments behind /rest/system/dict over three outputs, by their number. One segment
// is the first word; two are the first and the third, with the second left empty; three fill all
// in order. So /rest/system/dict/a/b gives "a", "" and "b", and /rest/system/dict/a/b/c gives "a",
// "b" and "c". Further segments are ignored.
void rest_dict_words(const rest_call& call, str& first, str& second, str& third) {
    // All three are emptied first, because the branches below set only those the path has, and a
    // caller's string could otherwise keep an earlier value that looks like part of this path.
    first.clear();
    second.clear();
    third.clear();
    int n = call.count();
    if (n >= 4) first = call.segment(3);
    // The test is for exactly 5: with a sixth segment, index 4 is the second word instead and the
    // third moves to index 5. Each index is read only when the count covers it.
    if (n == 5) third = call.segment(4);
    if (n >= 6) {
        second = call.segment(4);
        third = call.segment(5);
    }
}

// Splits one segment into the items of a comma list, such as several names in one path. Index k
// counts from zero with "rest" as 0. The pieces keep their order, repeated ones stay, and blanks
// around them are not removed: "12,,15,12," gives "12", "15" and "12".
std::vector<str> rest_segment_pieces(const rest_call& call, int k) {
    std::vector<str> pieces;
    // Segments reach the handlers already decoded, so a comma written as "%2C" in the address
    // divides the list just like a plain one.
    for (const str& piece : str_split(call.segment(k), ',', -1))
        if (!piece.empty()) pieces.push_back(piece);
    // A segment that is empty or holds nothing but commas gives an empty vector, which callers
    // have to expect.
    return pieces;
}
