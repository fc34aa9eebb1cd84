// The columns of every catalogue table, in declaration order, with their
// flags. Declaration order is the column numbering of the memory and disk
// tables, so entries are only ever appended at the end of a table's list.
#include "config/catalogue_columns.h"

namespace {

constexpr bool idx = true;   // indexed
constexpr bool enc = true;   // encrypted
constexpr bool no = false;

const column_decl domains_columns[] = {
    {"name", idx, no}, {"display", no, no}, {"cfn_timeout", no, no}, {"noa_timeout", no, no},
    {"mb_timeout", no, no}, {"mb_size", no, no}, {"mb_warn", no, no}, {"mb_pinsize", no, no},
    {"mb_enter_pin", no, no}, {"mb_min_dur", no, no}, {"mb_offer_cell", no, no}, {"mb_offer_return", no, no},
    {"mb_policy", no, no}, {"trust_callerid", no, no}, {"disa_cid", no, no}, {"mb_prefix", no, no},
    {"mb_alias", no, no}, {"max_mb_duration", no, no}, {"mb_compress", no, no}, {"mb_transcode", no, no},
    {"max_ring_duration", no, no}, {"code_park", no, no}, {"code_retrieve", no, no}, {"code_pickup", no, no},
    {"code_connect", no, no}, {"code_return", no, no}, {"code_redial", no, no}, {"code_cfr", no, no},
    {"code_cfaa", no, no}, {"code_cfae", no, no}, {"code_cfad", no, no}, {"code_cfat", no, no},
    {"code_cfbe", no, no}, {"code_cfbd", no, no}, {"code_cfne", no, no}, {"code_cfnd", no, no},
    {"code_bcide", no, no}, {"code_bcidd", no, no}, {"code_banoe", no, no}, {"code_banod", no, no},
    {"code_dnde", no, no}, {"code_dndd", no, no}, {"code_dndt", no, no}, {"code_roomcleaned", no, no},
    {"code_agent_login", no, no}, {"code_agent_logout", no, no}, {"code_agent_toggle", no, no},
    {"code_agent_jump_in", no, no}, {"code_agent_jump_out", no, no}, {"code_agent_jump_toggle", no, no},
    {"code_play_recs", no, no}, {"code_clrvm", no, no}, {"code_intercom", no, no}, {"code_govm", no, no},
    {"code_rec", no, no}, {"code_transfer", no, no}, {"code_conf", no, no}, {"code_trace", no, no},
    {"code_vme", no, no}, {"code_vmd", no, no}, {"code_barge", no, no}, {"code_listen", no, no},
    {"code_teach", no, no}, {"code_mixin", no, no}, {"code_white", no, no}, {"code_black", no, no},
    {"code_dnc", no, no}, {"code_cat", no, no}, {"code_page", no, no}, {"code_seize", no, no},
    {"code_unseize", no, no}, {"code_readvm", no, no}, {"code_callcell", no, no}, {"code_wakeup", no, no},
    {"code_credit", no, no}, {"code_cleanup", no, no}, {"code_c1", no, no}, {"code_c2", no, no},
    {"code_c3", no, no}, {"code_cm", no, no}, {"code_sa", no, no}, {"email_from", no, no},
    {"email_user", no, no}, {"email_pass", no, enc}, {"email_smtp", no, no}, {"email_starttls", no, no},
    {"email_cdr", no, no}, {"cdr_time", no, no}, {"default_dialplan", no, no}, {"max_extensions", no, no},
    {"max_attendants", no, no}, {"max_callingcards", no, no}, {"max_hunts", no, no}, {"max_hoots", no, no},
    {"max_srvflags", no, no}, {"max_ivrnodes", no, no}, {"max_doors", no, no}, {"max_acds", no, no},
    {"max_conferences", no, no}, {"max_colines", no, no}, {"max_calls", no, no}, {"max_trunk_calls", no, no},
    {"max_trunk_notify", no, no}, {"max_call_duration", no, no}, {"voice2text", no, no},
    {"spamreject", no, no}, {"anonymous", no, no}, {"sms_enabled", no, no}, {"sms_ani", no, no},
    {"sms_ani2", no, no}, {"rec_enabled", no, no}, {"record_location", no, no},
    {"cloud_provider_public", no, no}, {"cloud_provider_private", no, enc}, {"transcription_public", no, no},
    {"transcription_private", no, enc}, {"lastdigits", no, no}, {"show_cell", no, no}, {"visible", no, no},
    {"prov_proxy", no, no}, {"mailbox_escape", no, no}, {"record_annoucement", no, no},
    {"lang_audio", no, no}, {"lang_patterns", no, no}, {"lang_tones", no, no}, {"flag", no, no},
    {"night", no, no}, {"moh", no, no}, {"melody", no, no}, {"melodyt", no, no}, {"melodyh", no, no},
    {"tz", no, no}, {"siptrans", no, no}, {"dp", no, no}, {"country_code", no, no}, {"area_code", no, no},
    {"outbound_chars", no, no}, {"lang_web", no, no}, {"voicemail", no, no}, {"canon", no, no},
    {"park_reminder", no, no}, {"pickups", no, no}, {"orbits", no, no}, {"e911", no, no}, {"edest", no, no},
    {"e911_emails", no, no}, {"e911_ani", no, no}, {"epage", no, no}, {"efile", no, no},
    {"redirect_emergency", no, no}, {"redirect_destination", no, no}, {"rec_hunt", no, no},
    {"rec_acd", no, no}, {"rec_extension", no, no}, {"rec_internal", no, no}, {"rec_external", no, no},
    {"rec_911", no, no}, {"rec_chat", no, no}, {"rec_custid", no, no}, {"rec_siteid", no, no},
    {"reset_dnd", idx, no}, {"reset_hot", idx, no}, {"reset_block_cid", idx, no}, {"reboot_phones", idx, no},
    {"camp_enabled", no, no}, {"last_cmc", no, no}, {"mailbox_call", no, no}, {"record_start", no, no},
    {"record_end", no, no}, {"park_call", no, no}, {"end_call", no, no}, {"prov_user", no, no},
    {"prov_pass", no, enc}, {"prov_pin", no, enc}, {"prov_lineup", no, no}, {"charge_beep", no, no},
    {"cdr_adr", no, no}, {"cdr_user", no, no}, {"cdr_pass", no, enc}, {"cdr_keep", no, no},
    {"rec_keep", no, no}, {"login_keep", no, no}, {"ani", no, no}, {"didr", no, no}, {"fani", no, no},
    {"faxname", no, no}, {"anipolicy", no, no}, {"max_regs", no, no}, {"parm1", no, no}, {"parm2", no, no},
    {"parm3", no, no}, {"credit", no, no}, {"recharge", no, no}, {"defaa", no, no}, {"seven_digits", no, no},
    {"trback", no, no}, {"email_dom_black_call", no, no}, {"rb", no, no}, {"rbb", no, no}, {"att", no, no},
    {"cmcmode", no, no}, {"wuc", no, no}, {"wallboard", no, no}, {"craccs", no, no}, {"cremail", no, no},
    {"crtime", no, no}, {"crasatt", no, no}, {"play_envelope", no, no}, {"midnight_logout", idx, no},
    {"welcome_email", no, no}, {"teams_in_acd", no, no}, {"rec_message", no, no}, {"t38_switch", no, no},
    {"urc", no, no}, {"display_format", no, no}, {"mb_fail_count", no, no}, {"lync_address", no, no},
    {"code_ob", no, no}, {"code_echo", no, no}, {"cdr_as_att", no, no}, {"cdr_trunks", no, no},
    {"default_location", no, no}, {"extn_pai", no, no}, {"extn_ppi", no, no}, {"max_idle", no, no},
    {"log_level", no, no}, {"notification_url", no, no}, {"acturl_call", no, enc},
    {"acturl_wakeupcall", no, enc}, {"acturl_clearwakeup", no, enc}, {"acturl_missedwakeup", no, enc},
    {"wakeup_fail_email", no, no}, {"wakeup_acd", no, no}, {"wakeup_retries", no, no},
    {"wakeup_pause", no, no}, {"acturl_dnd", no, enc}, {"acturl_cleardnd", no, enc},
    {"acturl_roomcleaned", no, enc}, {"acturl_emergency", no, enc}, {"acturl_newcall", no, enc},
    {"acturl_connect", no, enc}, {"acturl_mailbox", no, enc}, {"trunkchange", no, enc},
    {"pms_recv_prefix", no, no}, {"pms_public", no, no}, {"pms_private", no, enc}, {"uhll_adr", no, no},
    {"uhll_dmm", no, no}, {"uhll_type", no, no}, {"uhll_call_charge", no, no}, {"uhll_maid_code", no, no},
    {"uhll_dnd", no, no}, {"from_header", no, no}, {"room2room", no, no}, {"room2trunk", no, no},
    {"room2acc", no, no}, {"roomrec", no, no}, {"roomdp", no, no}, {"roomdp0", no, no}, {"roomdp1", no, no},
    {"room_from_header", no, no}, {"room_from_header2", no, no}, {"room_name", no, no}, {"room_menu", no, no},
    {"billing_start", no, no}, {"bill_customer", no, no}, {"bill_admin", no, no}, {"bill_data", no, no},
    {"bill_plan", no, no}, {"msggrp", no, no}, {"msgpre", no, no}, {"callclassroom", no, no},
    {"dndflag", no, no}, {"dnd_duration", no, no}, {"anonymous_spam_score", no, no}, {"score_found", no, no},
    {"score_not_found", no, no}, {"adrbook_pref", no, no}, {"include_local", no, no}, {"appexts", no, no},
    {"appcalls", no, no}, {"appdisabled", no, no}, {"appremotedial", no, no}, {"apphomescreen", no, no},
    {"spam_threshold", no, no}, {"hubspot_api_key", no, enc}, {"hubspot_settings", no, no},
    {"csta_username", no, no}, {"csta_password", no, enc}, {"csta_address", no, no}, {"acme_id", no, enc},
    {"google_signin_id", no, no}, {"ignore_star_cdr", no, no}, {"google_client_id", no, no},
    {"google_client_secret", no, enc}, {"google_voice2text_key", idx, enc}, {"sso_login_settings", no, no},
    {"cp_group", no, no}, {"actdur", no, no}, {"avdur", no, no}, {"assign_to_acd", no, no},
    {"reglogout", no, no}, {"line_private_format", no, no}, {"blf_private_format", no, no},
    {"mssign", no, no}, {"crm_system", no, no}, {"crm_public", no, no}, {"crm_secret", no, enc},
    {"intpub", no, no}, {"intpri", no, enc}, {"cell_night", idx, no}, {"hours_mon", no, no},
    {"hours_tue", no, no}, {"hours_wed", no, no}, {"hours_thu", no, no}, {"hours_fri", no, no},
    {"hours_sat", no, no}, {"hours_sun", no, no}, {"hours_holiday", no, no}, {"oauth_list", no, no},
};

const column_decl domain_alias_columns[] = {
    {"domain", idx, no}, {"name", idx, no},
};

const column_decl users_columns[] = {
    {"alias", no, no}, {"domain", idx, no}, {"type", idx, no}, {"id", idx, no}, {"disabled", no, no},
    {"ename", no, no}, {"comment", no, no}, {"dial_plan", no, no}, {"reggrp", idx, no}, {"param1", no, no},
    {"param2", no, no}, {"param3", no, no}, {"epid", idx, no}, {"ani", no, no}, {"acdani", no, no},
    {"teams_number", idx, no}, {"sani", idx, no}, {"fani", no, no}, {"email_cdr", no, no}, {"credit", no, no},
    {"rf", no, no}, {"rb", no, no}, {"cdr_time", no, no}, {"cdr_as_att", no, no}, {"max_cdrs", no, no},
    {"max_call_duration", no, no}, {"location", idx, no}, {"visible", no, no}, {"view_settings", no, no},
    {"anonymous_spam_score", no, no}, {"spam_threshold", no, no}, {"acturl_call", no, enc},
    {"acturl_wakeupcall", no, enc}, {"acturl_clearwakeup", no, enc}, {"acturl_missedwakeup", no, enc},
    {"acturl_dnd", no, enc}, {"acturl_cleardnd", no, enc}, {"acturl_roomcleaned", no, enc},
    {"acturl_emergency", no, enc}, {"acturl_newcall", no, enc}, {"acturl_connect", no, enc},
    {"acturl_mailbox", no, enc}, {"oauth_list", no, no}, {"google_calendar", no, no}, {"department", idx, no},
    {"building", idx, no}, {"room", idx, no}, {"shortname", no, no},
};

const column_decl user_alias_columns[] = {
    {"user", idx, no}, {"domain", idx, no}, {"name", idx, no}, {"display", no, no}, {"text", no, no},
    {"wav", no, no}, {"comment", no, no}, {"type", idx, no}, {"trunk", idx, no}, {"areas", no, no},
};

const column_decl groups_columns[] = {
    {"name", no, no}, {"domain", idx, no}, {"flag", no, no}, {"owner", idx, no}, {"data", no, no},
    {"members", no, no},
};

const column_decl group_permissions_columns[] = {
    {"ref", idx, no}, {"name", idx, no}, {"scope", no, no},
};

const column_decl admins_columns[] = {
    {"name", idx, no}, {"display", no, no}, {"domain", idx, no}, {"password", no, enc}, {"email", no, no},
    {"phone", no, no}, {"api", no, no}, {"type", no, no}, {"adr", no, no},
};

const column_decl extensions_columns[] = {
    {"password", no, enc}, {"web_pass", no, enc}, {"sip_hist", no, no}, {"web_hist", no, no},
    {"ldap_pass", idx, enc}, {"app_pass", no, enc}, {"first_name", no, no}, {"display_name", no, no},
    {"room2room", no, no}, {"room2trunk", no, no}, {"room2acc", no, no}, {"roomrec", no, no},
    {"roomdp", no, no}, {"roomdp0", no, no}, {"roomdp1", no, no}, {"room_from_header", no, no},
    {"room_from_header2", no, no}, {"room_name", no, no}, {"room_menu", no, no}, {"auth_adr", no, no},
    {"mb_enable", no, no}, {"mb_timeout", no, no}, {"mb_pin", no, enc}, {"mb_size", no, no},
    {"mb_warn", no, no}, {"mb_offer_cell", no, no}, {"mb_policy", no, no}, {"mb_groups", no, no},
    {"fax", no, no}, {"faxname", no, no}, {"t38_switch", no, no}, {"mb_play_env", no, no},
    {"email_address", idx, no}, {"email_recadr", no, no}, {"email_vmail", no, no}, {"vmail_option", no, no},
    {"email_missed", no, no}, {"email_mb_full", no, no}, {"email_all", no, no}, {"email_status", no, no},
    {"email_black_call", no, no}, {"block_cid", no, no}, {"anonymous", no, no}, {"cfr", idx, no},
    {"cfa", no, no}, {"cfa_times", no, no}, {"cfa_numbers", no, no}, {"cfb", no, no}, {"cfb_times", no, no},
    {"cfb_numbers", no, no}, {"bob", no, no}, {"cfn", no, no}, {"cfn_timeout", no, no}, {"cfn_times", no, no},
    {"cfn_numbers", no, no}, {"cfd", no, no}, {"cfg", no, no}, {"hunt", no, no}, {"hunt_condition", no, no},
    {"melodyh", no, no}, {"loggedout", no, no}, {"dnd", no, no}, {"dnd_reason", no, no},
    {"dnd_duration", no, no}, {"dnd_expiry", no, no}, {"dnd_forward", no, no}, {"dndflag", no, no},
    {"vm_indicator", no, no}, {"ua_type", no, no}, {"prompts", idx, no}, {"record_annoucement", no, no},
    {"call_return", no, no}, {"call_redial", no, no}, {"callback", no, no}, {"mailbox_access", no, no},
    {"delcopies", no, no}, {"log_register", no, no}, {"rec_extension", no, no}, {"rec_internal", no, no},
    {"rec_external", no, no}, {"rec_911", no, no}, {"redirect_emergency", no, no},
    {"redirect_destination", no, no}, {"avail", no, no}, {"tz", no, no}, {"siptrans", no, no},
    {"lang_web", no, no}, {"lang_audio", no, no}, {"lines", no, no}, {"cw", no, no}, {"cell_dis", no, no},
    {"cell_in", no, no}, {"sms_enabled", no, no}, {"cell_mwi", no, no}, {"cell_retries", no, no},
    {"cell_pause", no, no}, {"super_mwi", no, no}, {"super_number", no, no}, {"super_number2", no, no},
    {"super_number3", no, no}, {"super_number4", no, no}, {"super_number5", no, no},
    {"super_retries", no, no}, {"super_retries2", no, no}, {"super_retries3", no, no},
    {"super_retries4", no, no}, {"super_retries5", no, no}, {"super_pause", no, no}, {"super_pause2", no, no},
    {"super_pause3", no, no}, {"super_pause4", no, no}, {"super_pause5", no, no}, {"cell_time", no, no},
    {"cell_night", idx, no}, {"cell_hunt", no, no}, {"cell_acd", no, no}, {"cell_conn", no, no},
    {"cell_c2d", no, no}, {"cell_never", no, no}, {"cell_always", no, no}, {"teams_calling", no, no},
    {"pound2", no, no}, {"hours_mon", no, no}, {"hours_tue", no, no}, {"hours_wed", no, no},
    {"hours_thu", no, no}, {"hours_fri", no, no}, {"hours_sat", no, no}, {"hours_sun", no, no},
    {"hours_holiday", no, no}, {"codecs", no, no}, {"codecf", no, no}, {"pcap", idx, no}, {"syslog", no, no},
    {"mailbox_escape", no, no}, {"mailbox_escape9", no, no}, {"profile", no, no}, {"orbits", no, no},
    {"pickups", no, no}, {"hotline", no, no}, {"active_calls", no, no}, {"edest", no, no}, {"eani", no, no},
    {"wakeup", no, no}, {"checked_in", no, no}, {"access_level", no, no}, {"showacd", no, no},
    {"max_regs", no, no}, {"adrbook_pref", no, no}, {"include_local", no, no}, {"position", no, no},
    {"no_vpa", no, no}, {"from_header", no, no}, {"cell_callback", no, no}, {"cell_callback_dest", no, no},
    {"door_url", no, no}, {"use_acd_dp", no, no}, {"num_acds", no, no}, {"wakeup_fail_email", no, no},
    {"mailbox_group", no, no}, {"moh", no, no}, {"melody", no, no}, {"melodyt", no, no}, {"lastcall", no, no},
    {"lync_username", no, no}, {"lync_authname", no, no}, {"lync_password", no, enc}, {"lync_uuid", no, no},
    {"extcall", no, no}, {"extts", no, no}, {"euse", idx, no}, {"actsync_username", no, no},
    {"actsync_password", no, enc}, {"actsync_address", no, no}, {"actsync_cert", no, no},
    {"actsync_calendar", no, no}, {"actsync_room", no, no}, {"actsync_timer", no, no},
    {"carddav_email", no, no}, {"xmpp_adr", no, no}, {"wrtc_register", no, no}, {"crm_username", no, no},
    {"crm_password", no, enc}, {"crm_address", no, no}, {"crm_type", no, no}, {"intpub", no, no},
    {"intpri", no, enc}, {"ui_data", no, no}, {"counterpath", no, no}, {"cp_group", no, no},
    {"cp_servicelevel", no, no}, {"zoiper", no, no}, {"score_found", no, no}, {"score_not_found", no, no},
    {"disable_cell", no, no}, {"disable_app", no, no}, {"disable_voip", no, no}, {"voice2text", no, no},
    {"mfcm", no, no}, {"actdur", no, no}, {"avdur", no, no}, {"appexts", no, no}, {"appcalls", no, no},
    {"appdisabled", no, no}, {"appremotedial", no, no}, {"apphomescreen", no, no},
};

const column_decl apptokens_columns[] = {
    {"token", idx, enc}, {"user", idx, no}, {"domain", idx, no}, {"adr", no, no}, {"begins", no, no},
    {"expires", no, no}, {"factor", idx, no}, {"type", idx, no}, {"last", no, no}, {"ip", no, no},
    {"ua", no, no},
};

const column_decl dnsentries_columns[] = {
    {"type", idx, no}, {"adr", idx, no}, {"value", no, no},
};

const column_decl emails_columns[] = {
    {"adr", idx, no}, {"body", no, no}, {"retry", no, no}, {"domain", no, no}, {"to", no, no},
    {"addresses", no, no}, {"header", no, no},
};

const column_decl extlog_columns[] = {
    {"u", idx, no}, {"d", idx, no}, {"t", no, no}, {"a", idx, no}, {"w", idx, no}, {"m", idx, no},
};

const column_decl login_columns[] = {
    {"e", idx, no}, {"g", idx, no}, {"t", no, no}, {"d", idx, no}, {"i", no, no}, {"a", no, no},
    {"r", no, no},
};

const column_decl weblogin_columns[] = {
    {"account", idx, no}, {"domain", idx, no}, {"url", no, no}, {"address", no, no}, {"stamp", no, no},
    {"failures", no, no}, {"success", no, no}, {"ua", no, no},
};

const column_decl macs_columns[] = {
    {"adr", idx, no}, {"macpin", no, enc}, {"domain", idx, no}, {"user", no, no}, {"pass", no, enc},
    {"buttons", no, no}, {"templ", idx, no}, {"vendor", idx, no}, {"model", no, no}, {"version", no, no},
    {"check-sync", no, no}, {"rps", no, no}, {"refresh", no, no}, {"siptrans", no, no}, {"prov", no, no},
    {"ip", idx, no}, {"name", no, no}, {"pairing", no, no},
};

const column_decl ipeis_columns[] = {
    {"name", no, no}, {"adr", idx, no}, {"mac", idx, no}, {"serial", no, no}, {"vendor", no, no},
    {"model", no, no}, {"version", no, no}, {"buttons", no, no}, {"templ", idx, no}, {"domain", idx, no},
    {"user", idx, no},
};

const column_decl btmpl_columns[] = {
    {"name", no, no}, {"domain", idx, no}, {"buttons", no, no}, {"models", no, no}, {"defaults", no, no},
};

const column_decl cells_columns[] = {
    {"number", idx, no}, {"user", idx, no}, {"out", no, no},
};

const column_decl attendants_columns[] = {
    {"wavfile", no, no}, {"wf1", no, no}, {"wf2", no, no}, {"wf3", no, no}, {"wf4", no, no}, {"wf5", no, no},
    {"wc1", no, no}, {"wc2", no, no}, {"wc3", no, no}, {"wc4", no, no}, {"wc5", no, no}, {"flag", no, no},
    {"night", no, no}, {"timeout", no, no}, {"operator", no, no}, {"name_trigger", no, no},
    {"min_digits", no, no}, {"first_lang", no, no}, {"second_lang", no, no}, {"code_0", no, no},
    {"code_1", no, no}, {"code_2", no, no}, {"code_3", no, no}, {"code_4", no, no}, {"code_5", no, no},
    {"code_6", no, no}, {"code_7", no, no}, {"code_8", no, no}, {"code_9", no, no}, {"input_0", no, no},
    {"input_1", no, no}, {"input_2", no, no}, {"input_3", no, no}, {"input_4", no, no}, {"input_5", no, no},
    {"input_6", no, no}, {"input_7", no, no}, {"input_8", no, no}, {"input_9", no, no}, {"prompt_0", no, no},
    {"prompt_1", no, no}, {"prompt_2", no, no}, {"prompt_3", no, no}, {"prompt_4", no, no},
    {"prompt_5", no, no}, {"prompt_6", no, no}, {"prompt_7", no, no}, {"prompt_8", no, no},
    {"prompt_9", no, no}, {"def_gap", no, no}, {"gap_0", no, no}, {"gap_1", no, no}, {"gap_2", no, no},
    {"gap_3", no, no}, {"gap_4", no, no}, {"gap_5", no, no}, {"gap_6", no, no}, {"gap_7", no, no},
    {"gap_8", no, no}, {"gap_9", no, no}, {"completion", no, no}, {"action", no, no}, {"parameter", no, no},
    {"record_code", no, no}, {"record_ext", no, no}, {"verify", no, no}, {"hangup", no, no},
    {"display", no, no}, {"se", no, no}, {"sd", no, no}, {"sl", no, no}, {"answer_wait", no, no},
    {"welcome_loop", no, no}, {"special_key", no, no}, {"play_def", no, no}, {"def_file", no, no},
    {"name_confirm", no, no}, {"moh", no, no}, {"muting", no, no}, {"from_header", no, no},
    {"att_vpa", no, no}, {"anonymous_dest", no, no}, {"announce", no, no}, {"digit_timeout", no, no},
};

const column_decl autocallback_columns[] = {
    {"fuser", no, no}, {"tuser", no, no}, {"number", no, no}, {"ts", no, no}, {"active", no, no},
};

const column_decl callingcards_columns[] = {
    {"display", no, no}, {"block_cid", no, no}, {"num_id", no, no}, {"intern", no, no}, {"callback", no, no},
    {"balthres", no, no}, {"autodial", no, no},
};

const column_decl hunts_columns[] = {
    {"st1_ext", no, no}, {"st1_dur", no, no}, {"st1_miss", no, no}, {"st2_ext", no, no}, {"st2_dur", no, no},
    {"st2_miss", no, no}, {"st3_ext", no, no}, {"st3_dur", no, no}, {"st3_miss", no, no}, {"st4_ext", no, no},
    {"melody", no, no}, {"from_header", no, no}, {"display", no, no}, {"flag", no, no}, {"night", no, no},
    {"rec", no, no}, {"moh", no, no}, {"conn_sym", no, no}, {"ncf", no, no}, {"hunt_anonymous_dest", no, no},
    {"email", no, no}, {"connect", no, no}, {"crm_account", no, no}, {"ext_blink", no, no}, {"algo", no, no},
    {"state", no, no}, {"fra", no, no}, {"allow_redirect", no, no}, {"announce", no, no}, {"shared", no, no},
    {"cwi", no, no}, {"rac", no, no}, {"rat", no, no},
};

const column_decl hoots_columns[] = {
    {"ext", no, no}, {"display", no, no}, {"from", no, no}, {"mode", no, no}, {"ip", no, no},
    {"codec", no, no}, {"record", no, no}, {"playback", no, no}, {"wavfile", no, no}, {"announce", no, no},
    {"p2p", no, no}, {"email", no, no}, {"attach", no, no}, {"emailstart", no, no}, {"transfer", no, no},
    {"start_page_audio", no, no}, {"end_page_audio", no, no}, {"acturl_settings", no, no},
    {"call_mode", no, no}, {"call_first", no, no}, {"cdr", no, no},
};

const column_decl srvflags_columns[] = {
    {"state", no, no}, {"last", no, no}, {"display", no, no}, {"pin", no, enc}, {"mode", idx, no},
    {"menu", no, no}, {"invert", no, no}, {"mon", no, no}, {"tue", no, no}, {"wed", no, no}, {"thu", no, no},
    {"fri", no, no}, {"sat", no, no}, {"sun", no, no}, {"holiday", no, no}, {"hol", no, no},
    {"sound", no, no}, {"today", no, no}, {"tz", no, no}, {"page", no, no}, {"ctrlflag", no, no},
    {"audio1", no, no}, {"audio2", no, no},
};

const column_decl ivrnodes_columns[] = {
    {"wavfile", no, no}, {"match", no, no}, {"match_from", no, no}, {"match_to", no, no},
    {"soap_uri", no, no}, {"display", no, no}, {"timeout", no, no}, {"gap", no, no}, {"mute", no, no},
    {"language", no, no}, {"acturl_settings", no, no}, {"acturl_regex", no, no}, {"csta", no, no},
    {"rec", no, no},
};

const column_decl doors_columns[] = {
    {"display", no, no}, {"destination", no, no}, {"open", no, no}, {"flag", no, no},
};

const column_decl acds_columns[] = {
    {"wavfile0", no, no}, {"wavfile1", no, no}, {"wavfile2", no, no}, {"wavfile3", no, no},
    {"wavfile4", no, no}, {"wavfile5", no, no}, {"wavfile6", no, no}, {"wavfile7", no, no},
    {"wavfile8", no, no}, {"wavfile9", no, no}, {"flag0", no, no}, {"flag1", no, no}, {"flag2", no, no},
    {"flag3", no, no}, {"flag4", no, no}, {"flag5", no, no}, {"flag6", no, no}, {"flag7", no, no},
    {"flag8", no, no}, {"flag9", no, no}, {"cond1", no, no}, {"cond2", no, no}, {"cond3", no, no},
    {"cond4", no, no}, {"cond5", no, no}, {"parm1", no, no}, {"parm2", no, no}, {"parm3", no, no},
    {"parm4", no, no}, {"parm5", no, no}, {"color1", no, no}, {"color2", no, no}, {"color3", no, no},
    {"color4", no, no}, {"color5", no, no}, {"all_agents", no, no}, {"pool1", no, no}, {"pool2", no, no},
    {"pool3", no, no}, {"pool4", no, no}, {"pool5", no, no}, {"gap_time", no, no}, {"ignore_login", no, no},
    {"distribution", no, no}, {"recover_time", no, no}, {"melody", no, no}, {"dndring", no, no},
    {"ecf", no, no}, {"ecc", no, no}, {"im", no, no}, {"timeout", no, no}, {"redirect", no, no},
    {"act0", no, no}, {"act1", no, no}, {"act2", no, no}, {"act3", no, no}, {"act4", no, no},
    {"act5", no, no}, {"act6", no, no}, {"act7", no, no}, {"act8", no, no}, {"act9", no, no},
    {"key0", no, no}, {"key1", no, no}, {"key2", no, no}, {"key3", no, no}, {"key4", no, no},
    {"key5", no, no}, {"key6", no, no}, {"key7", no, no}, {"key8", no, no}, {"key9", no, no},
    {"keyf", no, no}, {"flag", no, no}, {"night", no, no}, {"speed_limit", no, no},
    {"stage_behavior", no, no}, {"last_state", no, no}, {"from_header", no, no}, {"display", no, no},
    {"algorithm", no, no}, {"ipos", no, no}, {"delay", no, no}, {"usage", no, no}, {"jump", no, no},
    {"contyp", no, no}, {"wait_time", no, no}, {"wait_dest", no, no}, {"acd_anonymous_dest", no, no},
    {"moh", no, no}, {"ringback", no, no}, {"add_cmc", no, no}, {"add_adr", no, no}, {"last_adr", no, no},
    {"offer_callback", no, no}, {"callback_flag", no, no}, {"callback_method", no, no},
    {"callback_mailbox", no, no}, {"announce_callback", no, no}, {"callback_dialplan", no, no},
    {"minstaff", no, no}, {"rec", no, no}, {"policy", no, no}, {"readpos", no, no}, {"posthres", no, no},
    {"readrec", no, no}, {"readwait", no, no}, {"lastwait", no, no}, {"autologout", no, no},
    {"reglogout", no, no}, {"prio", no, no}, {"maxcall", no, no}, {"multicall", no, no},
    {"parallel_ring", no, no}, {"parallel_free", no, no}, {"soap_welcome", no, no}, {"muting", no, no},
    {"ncf", no, no}, {"max_call_action", no, no}, {"max_call_dest", no, no}, {"connect", no, no},
    {"hangup_policy", no, no}, {"callup", no, no}, {"cudis", no, no}, {"cuma", no, no}, {"cumw", no, no},
    {"cumt", no, no}, {"cuto", no, no}, {"cuco", no, no}, {"cugap", no, no}, {"crm_account", no, no},
    {"ext_blink", no, no}, {"missed_duration", no, no}, {"missed_logout", no, no},
    {"abandoned_duration", no, no}, {"abandoned_exception", no, no}, {"add_missed", no, no},
    {"email_added", no, no}, {"default_wuc", no, no}, {"require_wuc", no, no}, {"missed_delay", no, no},
    {"change_callerid", no, no}, {"midnight_logout", no, no}, {"rate_method", no, no},
    {"rate_trigger", no, no}, {"rate_redirect", no, no}, {"allow_redirect", no, no}, {"reject", no, no},
    {"fra", no, no}, {"announce", no, no},
};

const column_decl conferences_columns[] = {
    {"name", no, no}, {"type", no, no}, {"pin", idx, enc}, {"upin", idx, enc}, {"length", no, no},
    {"intro", no, no}, {"language", no, no}, {"moh", no, no}, {"numbers", no, no}, {"limit", no, no},
    {"conflangs", no, no}, {"mod_enter", no, no}, {"mod_exit", no, no}, {"record", no, no},
    {"compress", no, no},
};

const column_decl orbits_columns[] = {
    {"name", no, no}, {"moh", no, no}, {"reminder", no, no}, {"destination", no, no}, {"msg", no, no},
    {"groups", no, no},
};

const column_decl schedules_columns[] = {
    {"id", idx, no}, {"name", no, no}, {"upin", idx, enc}, {"mpin", idx, enc}, {"start", no, no},
    {"end", no, no}, {"moderator", idx, no}, {"emails", no, no}, {"numbers", no, no}, {"record", no, no},
    {"mod_enter", no, no}, {"mod_exit", no, no}, {"initiate_call", idx, no}, {"status", no, no},
};

const column_decl wipers_columns[] = {
    {"context", idx, no}, {"name", idx, no}, {"info", no, no}, {"domain", no, no},
};

const column_decl registrations_columns[] = {
    {"domain", idx, no}, {"from", no, no}, {"to", no, no}, {"fuser", idx, no}, {"tuser", idx, no},
    {"start", no, no}, {"accounted", no, no}, {"date", no, no}, {"ad", no, no}, {"contact", no, no},
    {"instance", idx, no}, {"callid", idx, no}, {"event", idx, no}, {"parameter", idx, no}, {"www", no, no},
    {"user_agent", no, no}, {"adr", no, no}, {"socket", no, no}, {"body", no, no}, {"ct", no, no},
    {"un", no, no},
};

const column_decl regidx_columns[] = {
    {"user", idx, no}, {"reg", idx, no}, {"event", idx, no},
};

const column_decl timelines_columns[] = {
    {"domain", idx, no}, {"purpose", idx, no}, {"time", no, no}, {"content", no, no},
};

const column_decl fcmregs_columns[] = {
    {"token", idx, no}, {"ref", no, no}, {"device", idx, no}, {"ts", no, no}, {"domain", idx, no},
    {"user", idx, no}, {"ua", no, no},
};

const column_decl dial_plan_columns[] = {
    {"name", no, no}, {"domain", idx, no}, {"global", idx, no}, {"dnc", no, no}, {"glob", no, no},
    {"starcodes", no, no}, {"internal", no, no},
};

const column_decl dial_plan_entry_columns[] = {
    {"id", idx, no}, {"preference", no, no}, {"trunk", no, no}, {"pattern", no, no}, {"replacement", no, no},
    {"cmc", no, no}, {"sf", no, no}, {"dis", no, no},
};

const column_decl cobjs_columns[] = {
    {"id", idx, no}, {"leg", idx, no}, {"ofrom", no, no}, {"oto", no, no}, {"from", no, no}, {"to", no, no},
    {"t0", no, no}, {"t1", no, no}, {"sc", no, no}, {"ss", no, no}, {"st", no, no}, {"ds", no, no},
    {"dw", no, no}, {"dr", no, no}, {"dt", no, no}, {"hs", no, no}, {"dh", no, no}, {"tr", no, no},
    {"state", no, no}, {"type", idx, no}, {"is", idx, no}, {"if", no, no}, {"i1", no, no}, {"i2", no, no},
    {"i3", no, no}, {"i4", idx, no}, {"i5", no, no}, {"i6", no, no}, {"i7", no, no}, {"i8", no, no},
    {"iu", idx, no}, {"il", idx, no}, {"ia", idx, no}, {"domain", idx, no}, {"clip", no, no},
    {"flag", no, no}, {"lang", no, no}, {"diversion", no, no}, {"loop", no, no}, {"cmc", no, no},
    {"comment", no, no}, {"category", no, no}, {"rating", no, no}, {"priority", idx, no}, {"tp", no, no},
    {"cdrid", idx, no}, {"dialplan", no, no}, {"history", no, no}, {"score", no, no}, {"pcap", no, no},
    {"dtmf", no, no}, {"missed", no, no}, {"rejected", no, no}, {"abandoned", no, no},
    {"referred_by", no, no}, {"melody", no, no}, {"nolog", idx, no}, {"users", no, no}, {"trunks", no, no},
    {"outbound", idx, no},
};

const column_decl legs_columns[] = {
    {"ref", idx, no}, {"id", idx, no}, {"domain", idx, no}, {"cid", idx, no}, {"ext", idx, no},
    {"trunk", idx, no}, {"reg", idx, no}, {"inbound", no, no}, {"from", no, no}, {"to", no, no},
    {"ppi", no, no}, {"pai", no, no}, {"rpi", no, no}, {"state", idx, no}, {"prevstate", no, no},
    {"code", no, no}, {"start", no, no}, {"ring", no, no}, {"connect", no, no}, {"stamp", no, no},
    {"last", no, no}, {"dtmfhist", no, no}, {"party", no, no}, {"group", no, no}, {"cu", no, no},
    {"cr", no, no}, {"cl", no, no}, {"cp", no, no}, {"cd", no, no}, {"cn", no, no}, {"cc", no, no},
    {"rate", no, no}, {"codec", no, no}, {"ua", no, no}, {"tap", no, no}, {"listener", idx, no},
    {"source", no, no}, {"rm", no, no}, {"reci", no, no}, {"prio", no, no}, {"stat", no, no},
    {"number", no, no}, {"reason", no, no}, {"redirect", no, no}, {"cell_leg", no, no}, {"history", no, no},
    {"moh", no, no}, {"refnot", no, no}, {"cdrinfo", no, no}, {"cidinfo", no, no}, {"sip", no, no},
};

const column_decl syncedcontacts_columns[] = {
    {"domain", idx, no}, {"user", idx, no}, {"number", idx, no}, {"number2", idx, no}, {"mobile", idx, no},
    {"first", no, no}, {"name", no, no}, {"type", no, no}, {"agent", no, no}, {"cd", no, no}, {"ct", no, no},
    {"md", no, no}, {"app", idx, no},
};

const column_decl adrbook_columns[] = {
    {"domain", idx, no}, {"user", idx, no}, {"number", idx, no}, {"mobile", idx, no}, {"fax", idx, no},
    {"first", no, no}, {"name", no, no}, {"company", no, no}, {"email", no, no}, {"position", no, no},
    {"speed", idx, no}, {"display_number", no, no}, {"display_mobile", no, no}, {"display_fax", no, no},
    {"type", no, no}, {"tag", idx, no}, {"cmc", idx, no}, {"comment", no, no}, {"expires", idx, no},
    {"agent", no, no}, {"dnc", no, no}, {"melody", no, no}, {"category", idx, no},
};

const column_decl chat_columns[] = {
    {"r", idx, no}, {"i", no, no}, {"c", no, no}, {"t", no, no}, {"p", no, no}, {"m", no, no},
};

const column_decl chist_columns[] = {
    {"n", idx, no}, {"m", no, no}, {"e", idx, no}, {"u", idx, no}, {"l", idx, no}, {"d", idx, no},
    {"r", idx, no}, {"s", no, no},
};

const column_decl smsprovider_columns[] = {
    {"domain", idx, no}, {"name", no, no}, {"provider", no, no}, {"username", no, no}, {"password", no, enc},
    {"aadr", no, no},
};

const column_decl smsnumber_columns[] = {
    {"domain", idx, no}, {"name", no, no}, {"number", idx, no}, {"policy", no, no}, {"provider", no, no},
    {"prefix", idx, no}, {"destination", no, no}, {"source", no, no}, {"global", idx, no},
};

const column_decl smspolicy_columns[] = {
    {"domain", idx, no}, {"name", no, no}, {"number", idx, no}, {"ani", no, no}, {"opting", no, no},
    {"welcome_message", no, no}, {"welcome_duration", no, no}, {"keywords", no, no}, {"responses", no, no},
    {"keywordr", no, no}, {"responser", no, no}, {"keyword1", no, no}, {"srvflag1", no, no},
    {"response1", no, no}, {"keyword2", no, no}, {"srvflag2", no, no}, {"response2", no, no},
    {"keyword3", no, no}, {"srvflag3", no, no}, {"response3", no, no}, {"keyword4", no, no},
    {"srvflag4", no, no}, {"response4", no, no}, {"keyword5", no, no}, {"srvflag5", no, no},
    {"response5", no, no}, {"keyword6", no, no}, {"srvflag6", no, no}, {"response6", no, no},
    {"keyword7", no, no}, {"srvflag7", no, no}, {"response7", no, no}, {"keyword8", no, no},
    {"srvflag8", no, no}, {"response8", no, no}, {"keyword9", no, no}, {"srvflag9", no, no},
    {"response9", no, no}, {"keyword10", no, no}, {"srvflag10", no, no}, {"response10", no, no},
    {"retention", no, no}, {"text", no, no},
};

const column_decl smsopting_columns[] = {
    {"d", idx, no}, {"p", idx, no}, {"n", no, no}, {"r", idx, no}, {"s", no, no}, {"w", no, no},
    {"e", no, no},
};

const column_decl activity_columns[] = {
    {"d", idx, no}, {"u", idx, no}, {"t", idx, no}, {"a", no, no}, {"n", idx, no}, {"c", no, no},
    {"j", no, no},
};

const column_decl availdata_columns[] = {
    {"domain", idx, no}, {"user", idx, no}, {"group", idx, no}, {"day", idx, no}, {"activity", idx, no},
    {"data", no, no},
};

const column_decl availbegin_columns[] = {
    {"domain", idx, no}, {"user", idx, no}, {"group", idx, no}, {"begin", no, no}, {"activity", idx, no},
};

const column_decl messages_columns[] = {
    {"user", idx, no}, {"from", no, no}, {"to", no, no}, {"dest", no, no}, {"did", no, no},
    {"start", idx, no}, {"duration", no, no}, {"new", no, no}, {"urgent", no, no}, {"type", idx, no},
    {"filename", idx, no}, {"comment", idx, no}, {"note", no, no}, {"callid", idx, no}, {"avail", no, no},
    {"when", no, no}, {"delcopy", no, no}, {"text", no, no}, {"meta", no, no}, {"mp3", no, no},
    {"preview", no, no},
};

const column_decl trunks_columns[] = {
    {"name", no, no}, {"type", no, no}, {"domain", idx, no}, {"code", no, no}, {"uuid", no, no},
    {"dir", no, no}, {"dis", idx, no}, {"global", idx, no}, {"reg_display", no, no}, {"reg_account", no, no},
    {"reg_registrar", no, no}, {"wrtc_dest_name", no, no}, {"wrtc_dest_number", no, no}, {"reg_keep", no, no},
    {"reg_user", no, no}, {"reg_pass", no, enc}, {"require", no, no}, {"other_headers", no, no},
    {"icid", no, no}, {"bcp", no, no}, {"anonymous", no, no}, {"outbound_proxy", no, no},
    {"remote_party", no, no}, {"dial_extension", no, no}, {"status", no, no}, {"minor", no, no},
    {"staadr", no, no}, {"trusted", no, no}, {"redirect", no, no}, {"rfcrtp", no, no}, {"behind_nat", no, no},
    {"rtcpxr", no, no}, {"rtcpmode", no, no}, {"use_uuid", no, no}, {"pidflo", no, no},
    {"info_agent", no, no}, {"reregister_dns", no, no}, {"use_history", no, no}, {"ring180", no, no},
    {"t38_enabled", no, no}, {"earlymedia", no, no}, {"failover", no, no}, {"glob", no, no},
    {"country_code", no, no}, {"area_code", no, no}, {"request_timeout", no, no}, {"codecs", no, no},
    {"codec_count", no, no}, {"pcap", idx, no}, {"spam", no, no}, {"stir", no, no}, {"expires", no, no},
    {"fraction", no, no}, {"minimum", no, no}, {"send_email", no, no}, {"from_user", no, no},
    {"from_source", no, no}, {"tel", no, no}, {"analog", no, no}, {"allow_ssrc_change", no, no},
    {"rtp_begin", no, no}, {"rtp_end", no, no}, {"sip_port", no, no}, {"prack", no, no}, {"reinvite", no, no},
    {"ice", no, no}, {"identity", no, no}, {"use_epid", no, no}, {"dtmf", no, no}, {"aadr", no, no},
    {"interoffice", no, no}, {"dialplan", no, no}, {"dtmf_mode", no, no}, {"hru", no, no}, {"hf", no, no},
    {"ht", no, no}, {"hpai", no, no}, {"hppi", no, no}, {"hrpi", no, no}, {"hpr", no, no}, {"hcv", no, no},
    {"ignore_18x_sdp", no, no}, {"concurrent_registration", no, no}, {"cid_update", no, no},
    {"contact_hdr", no, no}, {"user_defined_hdr", no, no}, {"hd", no, no}, {"cobusy", no, no},
    {"codest", no, no}, {"teams", idx, no}, {"prefix", no, no}, {"ani_regular", no, no},
    {"ani_emergency", no, no},
};

const column_decl colines_columns[] = {
    {"trunk", idx, no}, {"type", no, no}, {"leg", idx, no}, {"user", idx, no}, {"ts", no, no}, {"on", no, no},
    {"ov", no, no}, {"oh", no, no}, {"in", no, no}, {"iv", no, no}, {"ih", no, no},
};

const column_decl mohs_columns[] = {
    {"name", no, no}, {"type", no, no}, {"seek", no, no}, {"file", no, no}, {"volume", no, no},
    {"domain", idx, no}, {"act0", no, no}, {"act1", no, no}, {"act2", no, no}, {"act3", no, no},
    {"act4", no, no}, {"act5", no, no}, {"act6", no, no}, {"act7", no, no}, {"act8", no, no},
    {"act9", no, no}, {"acts", no, no}, {"actp", no, no}, {"key0", no, no}, {"key1", no, no},
    {"key2", no, no}, {"key3", no, no}, {"key4", no, no}, {"key5", no, no}, {"key6", no, no},
    {"key7", no, no}, {"key8", no, no}, {"key9", no, no}, {"keys", no, no}, {"keyp", no, no},
};

const column_decl audiofiles_columns[] = {
    {"name", no, no}, {"atype", no, no}, {"desc", no, no}, {"domain", idx, no},
};

const column_decl pnp_parms_columns[] = {
    {"domain", idx, no}, {"user", idx, no}, {"name", idx, no}, {"value", no, no},
};

const column_decl accesslist_columns[] = {
    {"adr", no, no}, {"mask", no, no}, {"type", no, no}, {"comment", no, no},
};

const column_decl blocklist_columns[] = {
    {"type", no, no}, {"remote", no, no}, {"local", no, no}, {"duration", no, no}, {"attempts", no, no},
    {"stamp", no, no},
};

const column_decl connections_columns[] = {
    {"remote", idx, no}, {"local", idx, no}, {"count", no, no}, {"time", idx, no},
};

const column_decl webpages_columns[] = {
    {"name", idx, no}, {"domain", idx, no}, {"user", idx, no}, {"content", no, no}, {"original", no, no},
    {"comment", no, no}, {"timestamp", no, no},
};

const column_decl certificates_columns[] = {
    {"private", no, enc}, {"public", no, no}, {"csr", no, no}, {"subject", idx, no}, {"type", idx, no},
    {"url", no, no},
};

const column_decl locations_columns[] = {
    {"domain", idx, no}, {"name", no, no}, {"comment", no, no}, {"street", no, no}, {"apartment", no, no},
    {"city", no, no}, {"state", no, no}, {"zip", no, no}, {"country", no, no}, {"latitude", no, no},
    {"longitude", no, no}, {"callback", no, no}, {"timestamp", no, no}, {"url", no, no}, {"webhook", no, no},
    {"email", no, no}, {"page", no, no}, {"file", no, no},
};

const column_decl images_columns[] = {
    {"domain", idx, no}, {"user", idx, no}, {"category", no, no}, {"content", no, no}, {"mime", no, no},
    {"resolution", no, no}, {"modified", no, no}, {"version", no, no},
};

const column_decl billcfg_columns[] = {
    {"name", no, no}, {"data", no, no}, {"rates", no, no},
};

const column_decl billdata_columns[] = {
    {"domain", no, no}, {"month", no, no}, {"year", no, no}, {"day", no, no}, {"read", no, no},
    {"ext", no, no}, {"extm", no, no}, {"exth", no, no}, {"extr", no, no}, {"exta", no, no}, {"extc", no, no},
    {"extl", no, no}, {"extq", no, no}, {"exto", no, no}, {"acd", no, no}, {"conf", no, no},
};

const column_decl billcdr_columns[] = {
    {"d", idx, no}, {"s", no, no}, {"y", idx, no}, {"m", no, no}, {"r", no, no}, {"c", no, no}, {"t", no, no},
    {"l", no, no},
};

const column_decl integrations_columns[] = {
    {"name", no, no}, {"identifier", idx, no}, {"version", no, no}, {"domain", idx, no}, {"dom_html", no, no},
    {"dom_css", no, no}, {"dom_js", no, no}, {"usr_html", no, no}, {"usr_css", no, no}, {"usr_js", no, no},
    {"code", no, no}, {"prefix", idx, no},
};

const column_decl cdrt_columns[] = {
    {"cid", idx, no}, {"id", no, no}, {"f", no, no}, {"t", no, no}, {"final_t", no, no}, {"o", no, no},
    {"r", no, no}, {"l", idx, no}, {"i", idx, no}, {"u", no, no}, {"d", idx, no}, {"s", no, no},
    {"c", no, no}, {"e", no, no}, {"k", no, no}, {"p", no, no}, {"vq", no, no}, {"dtmf", no, no},
    {"y", no, no}, {"x", no, no}, {"tc", no, no}, {"mos", no, no}, {"trace", no, no},
};

const column_decl cdr_columns[] = {
    {"i", idx, no}, {"d", idx, no}, {"f", idx, no}, {"t", idx, no}, {"p", no, no}, {"t0", no, no},
    {"t1", no, no}, {"t2", no, no}, {"y", idx, no}, {"n", idx, no}, {"cb", no, no}, {"ab", no, no},
    {"av", no, no}, {"u", no, no}, {"tr", no, no}, {"cm", no, no}, {"co", no, no}, {"ca", no, no},
    {"l", no, no}, {"a", no, no}, {"r", no, no},
};

const column_decl cdre_columns[] = {
    {"cid", idx, no}, {"i", idx, no}, {"f", idx, no}, {"t", idx, no}, {"o", no, no}, {"u", idx, no},
    {"r", no, no}, {"d", idx, no}, {"idle", no, no}, {"s", no, no}, {"sd", idx, no}, {"c", no, no},
    {"e", no, no}, {"p", no, no}, {"vq", no, no}, {"ct", idx, no}, {"dtmf", no, no}, {"y", no, no},
    {"xc", no, no}, {"dl", idx, no}, {"ua", no, no}, {"rp", idx, no}, {"trace", idx, no},
};

const column_decl cdri_columns[] = {
    {"cid", idx, no}, {"y", no, no}, {"u", idx, no}, {"e", idx, no}, {"f", no, no}, {"t", no, no},
    {"d", idx, no}, {"l", no, no}, {"c", no, no}, {"s", no, no}, {"ds", idx, no}, {"di", no, no},
    {"dr", no, no}, {"dt", no, no}, {"dh", no, no}, {"dl", no, no}, {"r", no, no}, {"ic", no, no},
    {"im", no, no},
};

const column_decl gstatm_columns[] = {
    {"month", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl astatm_columns[] = {
    {"month", idx, no}, {"agent", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl gstatw_columns[] = {
    {"week", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl astatw_columns[] = {
    {"week", idx, no}, {"agent", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl gstatd_columns[] = {
    {"day", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl astatd_columns[] = {
    {"day", idx, no}, {"agent", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl gstath_columns[] = {
    {"hour", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl astath_columns[] = {
    {"hour", idx, no}, {"agent", idx, no}, {"group", idx, no}, {"content", no, no},
};

const column_decl recs_columns[] = {
    {"c", idx, no}, {"t", idx, no}, {"r", idx, no}, {"f", idx, no}, {"a", idx, no}, {"e", idx, no},
    {"d", idx, no}, {"s", idx, no}, {"F", idx, no}, {"T", idx, no}, {"D", no, no}, {"C", no, no},
    {"n", no, no}, {"l", no, no}, {"p", no, no},
};

const column_decl outbounds_columns[] = {
    {"number", idx, no}, {"name", no, no}, {"status", idx, no}, {"time", no, no}, {"user", idx, no},
    {"atts", no, no}, {"pos", idx, no}, {"agent", no, no}, {"wait", no, no}, {"note", no, no},
    {"priority", no, no}, {"callid", no, no}, {"ani", no, no},
};

}  // namespace

#define COLUMNS(t) {#t, t##_columns, int(sizeof(t##_columns) / sizeof(t##_columns[0]))}

const table_columns catalogue_columns[catalogue_table_count] = {
    COLUMNS(domains), COLUMNS(domain_alias), COLUMNS(users), COLUMNS(user_alias), COLUMNS(groups),
    COLUMNS(group_permissions), COLUMNS(admins), COLUMNS(extensions), COLUMNS(apptokens), COLUMNS(dnsentries),
    COLUMNS(emails), COLUMNS(extlog), COLUMNS(login), COLUMNS(weblogin), COLUMNS(macs), COLUMNS(ipeis),
    COLUMNS(btmpl), COLUMNS(cells), COLUMNS(attendants), COLUMNS(autocallback), COLUMNS(callingcards),
    COLUMNS(hunts), COLUMNS(hoots), COLUMNS(srvflags), COLUMNS(ivrnodes), COLUMNS(doors), COLUMNS(acds),
    COLUMNS(conferences), COLUMNS(orbits), COLUMNS(schedules), COLUMNS(wipers), COLUMNS(registrations),
    COLUMNS(regidx), COLUMNS(timelines), COLUMNS(fcmregs), COLUMNS(dial_plan), COLUMNS(dial_plan_entry),
    COLUMNS(cobjs), COLUMNS(legs), COLUMNS(syncedcontacts), COLUMNS(adrbook), COLUMNS(chat), COLUMNS(chist),
    COLUMNS(smsprovider), COLUMNS(smsnumber), COLUMNS(smspolicy), COLUMNS(smsopting), COLUMNS(activity),
    COLUMNS(availdata), COLUMNS(availbegin), COLUMNS(messages), COLUMNS(trunks), COLUMNS(colines),
    COLUMNS(mohs), COLUMNS(audiofiles), COLUMNS(pnp_parms), COLUMNS(accesslist), COLUMNS(blocklist),
    COLUMNS(connections), COLUMNS(webpages), COLUMNS(certificates), COLUMNS(locations), COLUMNS(images),
    COLUMNS(billcfg), COLUMNS(billdata), COLUMNS(billcdr), COLUMNS(integrations), COLUMNS(cdrt), COLUMNS(cdr),
    COLUMNS(cdre), COLUMNS(cdri), COLUMNS(gstatm), COLUMNS(astatm), COLUMNS(gstatw), COLUMNS(astatw),
    COLUMNS(gstatd), COLUMNS(astatd), COLUMNS(gstath), COLUMNS(astath), COLUMNS(recs), COLUMNS(outbounds),
};

#undef COLUMNS
