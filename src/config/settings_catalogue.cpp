/*
 * Answers questions about a setting from its index alone: its name, default text, whether its
 * value is enciphered or secret, and what form the value takes. No current value of a setting is
 * held here. The catalogue rows carry name, default and flags, while separate lists of indexes are
 * turned, on first use, into a form_table that runs parallel to the rows. The functions at the end
 * are the way in from outside; each checks the index range, directly or through entry(), so an
 * out-of-range index gets a neutral answer. Nothing is written once the tables are built, and the
 * pointers handed out refer to string literals that callers must neither free nor change.
 */
#include "config/settings_catalogue.h"

namespace {

// The three flags are separate bits, so a row could join several with | and a test masks out the
// one it wants; a fourth flag would take the value 8. As the table stands, a row has one flag at
// most. The bit only labels a setting, such as pw_pass at 138: no code here enciphers or deciphers
// anything.
constexpr unsigned char encrypted = 1;
// Set on three rows, cdr_keep, rec_keep and login_keep, each with the default "4w". Unlike the
// other forms, which come from the index lists further down, this one is decided by the flag in
// the row. A similar name is not enough: log_keep has no flag and stands among the numbers, with
// the default "3".
constexpr unsigned char keep_period = 2;
// A secret kept in the clear: the key of the enciphered ones cannot be
// enciphered by itself.
constexpr unsigned char secret = 4;

// One row of the catalogue. A row does not store its index; its position is the index, so adding
// or removing a row in the middle shifts every later one away from its setting_ constant. Rows
// such as reserved_48 and reserved_209 hold their place for that reason. More rows than
// setting_count fail to compile, but fewer compile quietly and leave rows at the end with a null
// name.
struct catalogue_entry {
    // Tied to the setting_ constant by position alone. Nothing checks that the row
    // setting_ip_http_port selects is the one named "ip_http_port", so a constant and its row have
    // to be changed together.
    const char* name;
    // Kept as text whatever the form: log_length has "100" and symmetrical_rtp has "true", so the
    // caller has to parse it. A null pointer is not the same as an empty default and has to be
    // tested for before the text is used as a string.
    const char* default_text;   // nullptr: no default
    // An OR of the bits above, or 0 when none applies. The flags can be read before form_table
    // exists, because they sit in the constant rows.
    unsigned char flags;
};

// In index order; the comment is the index.
const catalogue_entry catalogue[setting_count] = {
    {"random", nullptr, secret},  // 0
    {"log_filename", "", 0},  // 1
    {"log_length", "100", 0},  // 2
    {"log_duration", nullptr, 0},  // 3
    {"log_keep", "3", 0},  // 4
    {"log_sip_register", "false", 0},  // 5
    {"log_sip_subnot", "false", 0},  // 6
    {"log_sip_other", "false", 0},  // 7
    {"log_sip_dialog", "false", 0},  // 8
    {"log_sip_watchlist", "", 0},  // 9
    {"log_sip_routing", "false", 0},  // 10
    {"log_event_general", "5", 0},  // 11
    {"log_event_sip", "5", 0},  // 12
    {"log_event_media", "5", 0},  // 13
    {"log_event_app", "5", 0},  // 14
    {"log_event_email", "5", 0},  // 15
    {"log_event_webserver", "5", 0},  // 16
    {"log_event_register", "5", 0},  // 17
    {"log_event_snmp", "5", 0},  // 18
    {"log_event_ldap", "5", 0},  // 19
    {"log_event_config", "5", 0},  // 20
    {"log_event_trunk", "5", 0},  // 21
    {"log_event_soap", "5", 0},  // 22
    {"log_event_tftp", "5", 0},  // 23
    {"log_event_webclient", "5", 0},  // 24
    {"log_event_pstn", "5", 0},  // 25
    {"log_event_tls", "5", 0},  // 26
    {"log_event_acme", "5", 0},  // 27
    {"log_event_rps", "5", 0},  // 28
    {"log_event_mongodb", "5", 0},  // 29
    {"log_event_dns", "5", 0},  // 30
    {"log_event_billing", "5", 0},  // 31
    {"log_event_script", "5", 0},  // 32
    {"log_event_csta", "5", 0},  // 33
    {"log_event_crm", "5", 0},  // 34
    {"key_log_file", "", 0},  // 35
    {"reboot_event", "", 0},  // 36
    {"reboot_action", "", 0},  // 37
    {"dtmf_gain", "512", 0},  // 38
    {"terminate_dtmf", "false", 0},  // 39
    {"time_before_dtmf", "330", 0},  // 40
    {"tone_gain", "256", 0},  // 41
    {"tone_thres", "50", 0},  // 42
    {"tone_repeat", "5", 0},  // 43
    {"affinity_mask", "", 0},  // 44
    {"mos_threshold", "30", 0},  // 45
    {"email_cpu_limit", "true", 0},  // 46
    {"email_trunk_change", "true", 0},  // 47
    {"reserved_48", "", 0},  // 48
    {"email_cert_expire", "true", 0},  // 49
    {"email_regstatus", "true", 0},  // 50
    {"email_restart_system", "true", 0},  // 51
    {"email_new_recording", "true", 0},  // 52
    {"email_coline_allocation", "true", 0},  // 53
    {"email_trunk_failover", "true", 0},  // 54
    {"email_emergency_call", "true", 0},  // 55
    {"email_rtp_timeout", "true", 0},  // 56
    {"email_call_timeout", "true", 0},  // 57
    {"email_address_change", "true", 0},  // 58
    {"email_bye_no_media", "true", 0},  // 59
    {"email_cpu_report", "true", 0},  // 60
    {"email_blacklist_ip", "true", 0},  // 61
    {"email_page_failure", "true", 0},  // 62
    {"email_low_credit", "true", 0},  // 63
    {"email_trunk_calls", "true", 0},  // 64
    {"email_rec_del", "true", 0},  // 65
    {"email_chg_pass", "true", 0},  // 66
    {"email_actionurl_fail", "true", 0},  // 67
    {"admin_email_hd_limit", "true", 0},  // 68
    {"blacklist_min_duration", "10", 0},  // 69
    {"blacklist_max_duration", "3600", 0},  // 70
    {"blacklist_email_threshold", "600", 0},  // 71
    {"blacklist_sms_threshold", "1800", 0},  // 72
    {"blacklist_attempts_domain", "20", 0},  // 73
    {"blacklist_attempts_other", "5", 0},  // 74
    {"blacklist_period", "1000", 0},  // 75
    {"ignore_wrong_domain", "false", 0},  // 76
    {"sni_sip_ldap", "auto", 0},  // 77
    {"blacklist_user_agent", "sipcli sipvicious sip-scan sipsak sundayddr friendly-scanner iWar CSipSimple SIVuS Gulp sipv smap friendly-request VaxIPUserAgent VaxSIPUserAgent siparmyknife PortSIP pplsip", 0},  // 78
    {"blacklist_conthres", "100", 0},  // 79
    {"blacklist_contdur", "10", 0},  // 80
    {"blacklist_history", "86400", 0},  // 81
    {"version", "", 0},  // 82
    {"code_ipadr", "", 0},  // 83
    {"code_restore", "", 0},  // 84
    {"code_fabtest", "", 0},  // 85
    {"code_version", "*#5190243#", 0},  // 86
    {"sys_name", "", 0},  // 87
    {"sys_adr", "", 0},  // 88
    {"sys_wildcard", nullptr, 0},  // 89
    {"sys_ip4", nullptr, 0},  // 90
    {"sys_ip6", nullptr, 0},  // 91
    {"max_loop", "10", 0},  // 92
    {"extended_status", "", 0},  // 93
    {"trunk_reinvite", "false", 0},  // 94
    {"ip_http_port", "80", 0},  // 95
    {"ip_https_port", "443", 0},  // 96
    {"ip_sip_udp_port", "5060", 0},  // 97
    {"ip_sip_udp_filter", "false", 0},  // 98
    {"ip_sip_tcp_port", "5060", 0},  // 99
    {"ip_sip_tls_port", "5061", 0},  // 100
    {"ip_snmp_port", "161", 0},  // 101
    {"ip_snmp_community", "qorvex", encrypted},  // 102
    {"ip_tftp_port", "", 0},  // 103
    {"ip_ftp_port", "", 0},  // 104
    {"ip_ldap_port", "2345", 0},  // 105
    {"ip_ldaps_port", "2346", 0},  // 106
    {"ip_replacement_list", "", 0},  // 107
    {"ip_routing_list", "", 0},  // 108
    {"ip_public_ip_service_url", nullptr, 0},  // 109
    {"ip_public_ip_service_url6", nullptr, 0},  // 110
    {"ip_public_ip_interval", "300", 0},  // 111
    {"ip_dhcp_monitor", "67", 0},  // 112
    {"tls_rc4", "ALL -RC4", 0},  // 113
    {"tls_min_version", "tls12", 0},  // 114
    {"tls_max_version", "max", 0},  // 115
    {"tlsc_min_version", "tls10", 0},  // 116
    {"tlsc_max_version", "max", 0},  // 117
    {"dtls_min_version", "tls12", 0},  // 118
    {"dtls_max_version", "max", 0},  // 119
    {"siptrans", "", 0},  // 120
    {"c2d_root", "", 0},  // 121
    {"max_udp_invite", "10", 0},  // 122
    {"tftp_write", "false", 0},  // 123
    {"tftp_log", "false", 0},  // 124
    {"port_begin", "49152", 0},  // 125
    {"port_end", "64512", 0},  // 126
    {"port_bind4", "", 0},  // 127
    {"port_bind6", "", 0},  // 128
    {"ip_manual_ip1", nullptr, 0},  // 129
    {"ip_manual_ip2", nullptr, 0},  // 130
    {"http_tls_web", "", 0},  // 131
    {"hsts", "max-age=2592000", 0},  // 132
    {"csp", "default-src 'self'; style-src 'self' 'unsafe-inline'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'", 0},  // 133
    {"http_content", "none", 0},  // 134
    {"http_rate", "5", 0},  // 135
    {"http_threads", "1000", 0},  // 136
    {"pw_user", "admin", 0},  // 137
    {"pw_pass", nullptr, encrypted},  // 138
    {"pw_adr", nullptr, 0},  // 139
    {"pw_api", nullptr, encrypted},  // 140
    {"pw_min_wait", "2", 0},  // 141
    {"pw_max_wait", "360", 0},  // 142
    {"pw_max_session", "604800", 0},  // 143
    {"password_policy", "medium", 0},  // 144
    {"password_history", "4", 0},  // 145
    {"password_duration", "", 0},  // 146
    {"recovery_duration", "3600", 0},  // 147
    {"allow_empty_passwords", "false", 0},  // 148
    {"rest_show_passwords", "false", 0},  // 149
    {"session_timeout", "3600", 0},  // 150
    {"timeout_connected", "120", 0},  // 151
    {"timeout_hold", "3600", 0},  // 152
    {"timeout_conference", "3600", 0},  // 153
    {"allow_pass_through", "true", 0},  // 154
    {"cookie_duration", "2592000", 0},  // 155
    {"seize_timeout", "60", 0},  // 156
    {"location_provider", "", 0},  // 157
    {"location_username", "", 0},  // 158
    {"location_password", "", encrypted},  // 159
    {"soap_trusted_ip", "localhost", 0},  // 160
    {"csta_trusted_ip", "", 0},  // 161
    {"snmp_trusted_ip", "", 0},  // 162
    {"cdr_keep", "4w", keep_period},  // 163
    {"rec_keep", "4w", keep_period},  // 164
    {"login_keep", "4w", keep_period},  // 165
    {"cdr_list_size", "30", 0},  // 166
    {"max_cdr_num", "25000", 0},  // 167
    {"max_rec_num", "25000", 0},  // 168
    {"conf_terminate", "*9", 0},  // 169
    {"conf_list", "*0", 0},  // 170
    {"conf_mute", "*1", 0},  // 171
    {"conf_unmute", "*2", 0},  // 172
    {"conf_muteall", "*7", 0},  // 173
    {"conf_unmuteall", "*8", 0},  // 174
    {"min_expires", "30", 0},  // 175
    {"max_expires", "360", 0},  // 176
    {"sub_expires", "3600", 0},  // 177
    {"save_registration", "false", 0},  // 178
    {"cdr_email_size", "1000", 0},  // 179
    {"symmetrical_rtp", "true", 0},  // 180
    {"keep_alive_threshold", "500", 0},  // 181
    {"ring180", "false", 0},  // 182
    {"packet_size", "20", 0},  // 183
    {"rtcp_loss_rle", "false", 0},  // 184
    {"rtcp_dup_rle", "false", 0},  // 185
    {"rtcp_rcpt_times", "false", 0},  // 186
    {"rtcp_rcvr_rtt", "true", 0},  // 187
    {"rtcp_stat_summary", "false", 0},  // 188
    {"rtcp_voip_metrics", "true", 0},  // 189
    {"always_send_ptime", "false", 0},  // 190
    {"max_regs", "5", 0},  // 191
    {"max_web_requests", "500", 0},  // 192
    {"short_header", "false", 0},  // 193
    {"support_update", "false", 0},  // 194
    {"ext_field", "", 0},  // 195
    {"codec_preference", "0 8 opus 9 18", 0},  // 196
    {"codec_prefmobile", "opus 0 8", 0},  // 197
    {"mcast_addresses", "", 0},  // 198
    {"mcast_ttl", "", 0},  // 199
    {"max_calls", "", 0},  // 200
    {"nat_udp", "30", 0},  // 201
    {"nat_tcp2", "60", 0},  // 202
    {"web_timeout", "60", 0},  // 203
    {"websocket_keepalive", "20", 0},  // 204
    {"soap_cdr_adr", "", 0},  // 205
    {"soap_cdr_username", "", 0},  // 206
    {"soap_cdr_password", "", encrypted},  // 207
    {"soap_mailbox_file", "", 0},  // 208
    {"reserved_209", "", 0},  // 209
    {"language_audio", "en", 0},  // 210
    {"language_tones", "en", 0},  // 211
    {"language_web", "en", 0},  // 212
    {"ccdef", "", 0},  // 213
    {"emdef", "", 0},  // 214
    {"pnp_description", "pnp.xml", 0},  // 215
    {"pnp_duration", "30", 0},  // 216
    {"pnp_after", "5", 0},  // 217
    {"pnp_machash", "15", 0},  // 218
    {"pnp_open_on_creation", "true", 0},  // 219
    {"list_new_macs", "true", 0},  // 220
    {"cloudrps", nullptr, 0},  // 221
    {"ring_description", "ringtones.xml", 0},  // 222
    {"dialplan_description", "dialplans.xml", 0},  // 223
    {"loop_detection", "true", 0},  // 224
    {"offer_sdes", "true", 0},  // 225
    {"mwi_notify", "false", 0},  // 226
    {"max_call_duration", "7200", 0},  // 227
    {"max_rec_duration", "3600", 0},  // 228
    {"ani_dom_admin", "true", 0},  // 229
    {"trunk_dom_admin", "true", 0},  // 230
    {"dp_dom_admin", "true", 0},  // 231
    {"ac_dom_admin", "true", 0},  // 232
    {"multiple_hot_destking", "false", 0},  // 233
    {"register_via_count", "true", 0},  // 234
    {"send_recording", "true", 0},  // 235
    {"cdr_file_name", "$c/$m/$d.csv", 0},  // 236
    {"cdr_field_seperator", ",", 0},  // 237
    {"backup_program", "", 0},  // 238
    {"record_location", "$r/$o/$a/$d-$t-$i-$n.wav", 0},  // 239
    {"record_compress", "false", 0},  // 240
    {"record_annoucement", "true", 0},  // 241
    {"conf_location", "$r/conference-$*.wav", 0},  // 242
    {"cdr_format", "$w$5g$10c$5d", 0},  // 243
    {"file_format", nullptr, 0},  // 244
    {"blf_private_format", nullptr, 0},  // 245
    {"line_private_format", nullptr, 0},  // 246
    {"last_digits", "4", 0},  // 247
    {"app_login_text", "", 0},  // 248
    {"app_copyright", "Copyright &copy; {0} Quilm. All rights reserved.", 0},  // 249
    {"app_link", "https://www.quilm.example/", 0},  // 250
    {"app_doc", "", 0},  // 251
    {"app_ua", "", 0},  // 252
    {"app_product", "Quilm PBX", 0},  // 253
    {"app_logo", "", 0},  // 254
    {"app_banner_def", "https://portal.quilm.example/banners/welcome.png", 0},  // 255
    {"app_banner_fax", "https://portal.quilm.example/banners/fax.png", 0},  // 256
    {"app_banner_911", "https://portal.quilm.example/banners/emergency.png", 0},  // 257
    {"app_banner_vm", "https://portal.quilm.example/banners/mailbox.png", 0},  // 258
    {"app_bgimages", "https://portal.quilm.example/backgrounds/", 0},  // 259
    {"app_store_link", "https://play.google.com/store/apps/details?id=example.quilm.phone", 0},  // 260
    {"app_store_link2", "https://apps.apple.com/app/quilm-phone/id0000000000", 0},  // 261
    {"app_icon", nullptr, 0},  // 262
    {"appexts", "allext", 0},  // 263
    {"appcalls", "false", 0},  // 264
    {"appdisabled", "-web_pass -password -video", 0},  // 265
    {"appremotedial", "", 0},  // 266
    {"apphomescreen", "none", 0},  // 267
    {"native911", nullptr, 0},  // 268
    {"timezone", "", 0},  // 269
    {"timeformat", "", 0},  // 270
    {"dateformat", "", 0},  // 271
    {"nameformat", "", 0},  // 272
    {"ntp_host", "time.google.com", 0},  // 273
    {"ip_ntp_port", "", 0},  // 274
    {"tos_rtp", "ef", 0},  // 275
    {"tos_sip", "cs5", 0},  // 276
    {"diversion_style", "", 0},  // 277
    {"code_record", "false", 0},  // 278
    {"performance_limit", "50", 0},  // 279
    {"email_list_performance", "", 0},  // 280
    {"bandwidth", "", 0},  // 281
    {"cellphone_timeout", "20", 0},  // 282
    {"camp_enabled", "43200", 0},  // 283
    {"conf_expiry", "86400", 0},  // 284
    {"provision_domain_name", "automatic", 0},  // 285
    {"provision_https", "true", 0},  // 286
    {"acme_url", "https://acme-v02.api.letsencrypt.org/directory", 0},  // 287
    {"acme_account", "", 0},  // 288
    {"acme_private", "", encrypted},  // 289
    {"acme_cert_type", "", 0},  // 290
    {"dns_provider", "", 0},  // 291
    {"dns_account", "", 0},  // 292
    {"dns_private", "", encrypted},  // 293
    {"dns_password", "", encrypted},  // 294
    {"presence_auth_token", "", encrypted},  // 295
    {"email_from", "", 0},  // 296
    {"email_user", "", 0},  // 297
    {"email_pass", "", encrypted},  // 298
    {"email_smtp", "", 0},  // 299
    {"smtp_starttls", "true", 0},  // 300
    {"email_global", "false", 0},  // 301
    {"email_domain", "", 0},  // 302
    {"email_certs", "true", 0},  // 303
    {"email_rate_limit", "100", 0},  // 304
    {"email_retry", "10", 0},  // 305
    {"cdr_url_global", "true", 0},  // 306
    {"login_cdr_record", "false", 0},  // 307
    {"billing_setup", "", 0},  // 308
    {"billing_secret", "", encrypted},  // 309
    {"billing_data", "", 0},  // 310
    {"max_tcp_length", "16777216", 0},  // 311
    {"max_tcp_keep", "1000", 0},  // 312
    {"sdp_savp", "true", 0},  // 313
    {"sdp_taglen", nullptr, 0},  // 314
    {"web_client_delay", "60", 0},  // 315
    {"max_ring_duration", "60", 0},  // 316
    {"extension_status_url", "", 0},  // 317
    {"aoc_policy", "flat", 0},  // 318
    {"cdav_scope", "", 0},  // 319
    {"cdav_clientid", "", 0},  // 320
    {"cdav_clientsecret", "", encrypted},  // 321
    {"cdav_redirect", "", 0},  // 322
    {"cdr_call_quality_report", "false", 0},  // 323
    {"hosted_email_address", "", 0},  // 324
    {"override_thread_limit", "false", 0},  // 325
    {"syslog_server_ip", "", 0},  // 326
    {"thread_stack_size", "4", 0},  // 327
    {"write_cobjs_to_fs", "false", 0},  // 328
    {"write_legs_to_fs", "false", 0},  // 329
    {"ldap_size_limit", "100", 0},  // 330
    {"out_of_dialog_options", "false", 0},  // 331
    {"no_rport", "false", 0},  // 332
    {"provuser", "", 0},  // 333
    {"provpath", "", 0},  // 334
    {"provprefix", "", 0},  // 335
    {"provpass", "", encrypted},  // 336
    {"provuser2", "", 0},  // 337
    {"provpath2", "", 0},  // 338
    {"provserv2", "rps.yealink.com", 0},  // 339
    {"provprefix2", "", 0},  // 340
    {"provpass2", "", encrypted},  // 341
    {"provuser3", "", 0},  // 342
    {"provpath3", "", 0},  // 343
    {"provprefix3", "", 0},  // 344
    {"provpass3", "", encrypted},  // 345
    {"provuser4", "", 0},  // 346
    {"provpath4", "", 0},  // 347
    {"provprefix4", "", 0},  // 348
    {"provpass4", "", encrypted},  // 349
    {"provuser5", "", 0},  // 350
    {"provpath5", "", 0},  // 351
    {"provprefix5", "", 0},  // 352
    {"provpass5", "", encrypted},  // 353
    {"provuser6", "", 0},  // 354
    {"provpath6", "", 0},  // 355
    {"provprefix6", "", 0},  // 356
    {"provpass6", "", encrypted},  // 357
    {"provuser7", "", 0},  // 358
    {"provpath7", "", 0},  // 359
    {"provprefix7", "", 0},  // 360
    {"provpass7", "", encrypted},  // 361
    {"provgroup7", "", 0},  // 362
    {"provenabled8", "", 0},  // 363
    {"provdeskenabled8", "", 0},  // 364
    {"provpath8", "", 0},  // 365
    {"provuser9", "", 0},  // 366
    {"provpath9", "", 0},  // 367
    {"provprefix9", "", 0},  // 368
    {"provpass9", "", encrypted},  // 369
    {"provuser10", "", 0},  // 370
    {"provpath10", "", 0},  // 371
    {"provprefix10", "", 0},  // 372
    {"provpass10", "", encrypted},  // 373
    {"provuser11", nullptr, 0},  // 374
    {"provpath11", nullptr, 0},  // 375
    {"provprefix11", nullptr, 0},  // 376
    {"provpass11", nullptr, encrypted},  // 377
    {"provredirect", "", 0},  // 378
    {"provaddress", "", 0},  // 379
    {"migrate_buttons", "true", 0},  // 380
    {"plain_read_timeout", "10000", 0},  // 381
    {"plain_connect_timeout", "10000", 0},  // 382
    {"sms_admin", "", 0},  // 383
    {"sms_provider", "", 0},  // 384
    {"sms_username", "", 0},  // 385
    {"sms_password", "", encrypted},  // 386
    {"sms_recv_prefix", "", 0},  // 387
    {"sms_recv_address", "", 0},  // 388
    {"sms_recv_aadr", nullptr, 0},  // 389
    {"sms_default_ani", nullptr, 0},  // 390
    {"sms_default_ani2", nullptr, 0},  // 391
    {"sms_default_enabled", "true", 0},  // 392
    {"rec_default_enabled", "true", 0},  // 393
    {"rec_access_own", "true", 0},  // 394
    {"thread_level", "", 0},  // 395
    {"google_voice2text_key", "", encrypted},  // 396
    {"google_voice2text_default", "true", 0},  // 397
    {"google_voice2text_max", "30", 0},  // 398
    {"fill_chars", ". -()/", 0},  // 399
    {"mailbox_callback", "", 0},  // 400
    {"allow_wrtc_trunk", "false", 0},  // 401
    {"spam_provider", "", 0},  // 402
    {"truecnam_hostname", "", 0},  // 403
    {"truecnam_username", "", 0},  // 404
    {"truecnam_password", "", encrypted},  // 405
    {"truecnam_timeout", "4000", 0},  // 406
    {"spam_threshold", "75", 0},  // 407
    {"anonymous_spam_score", "50", 0},  // 408
    {"resubscribe", "60", 0},  // 409
    {"backup_server", "", 0},  // 410
    {"rewrite_anonymous", "", 0},  // 411
    {"upgrade_check_sync", "true", 0},  // 412
    {"transcode_url", "", 0},  // 413
    {"syslog_max_size", "100", 0},  // 414
    {"ip_syslog_port", "514", 0},  // 415
    {"t38_switch", "2", 0},  // 416
    {"t38_newport", "false", 0},  // 417
    {"t38_enabled", nullptr, 0},  // 418
    {"login_storage_duration", "1209600", 0},  // 419
    {"chat_history_length", "100", 0},  // 420
    {"dns_server", nullptr, 0},  // 421
    {"tunnel_server", nullptr, 0},  // 422
    {"email_qrcode", "600", 0},  // 423
    {"email_password", "false", 0},  // 424
    {"token", nullptr, encrypted},  // 425
    {"push_url", nullptr, 0},  // 426
    {"mb_pinsize", "4", 0},  // 427
    {"mb_pinstar", nullptr, 0},  // 428
    {"max_mb_duration", "300", 0},  // 429
    {"reg_grace", "15", 0},  // 430
    {"update_exceptions", "message-summary:Grandstream; message-summary:Yealink", 0},  // 431
    {"tls_session_duration", "86400", 0},  // 432
    {"plain_client_duration", "60", 0},  // 433
    {"no_intercom", "Bria ZoIPer", 0},  // 434
    {"write_stats", nullptr, 0},  // 435
    {"rec_adhoc", "false", 0},  // 436
    {"toheader_ua", "\"Grandstream HT*\"", 0},  // 437
    {"rootdb_url", nullptr, encrypted},  // 438
    {"no_cid_update", nullptr, 0},  // 439
    {"syslog_prefix", nullptr, 0},  // 440
    {"notify_count", "10", 0},  // 441
    {"att", "false", 0},  // 442
    {"actdur", "1d", 0},  // 443
    {"avdur", nullptr, 0},  // 444
    {"didr", nullptr, 0},  // 445
    {"cloud_provider_public", nullptr, 0},  // 446
    {"cloud_provider_private", nullptr, encrypted},  // 447
    {"transcription_public", nullptr, 0},  // 448
    {"transcription_private", nullptr, encrypted},  // 449
    {"rest_rate_limit", nullptr, 0},  // 450
    {"comfort_noise_level", "65", 0},  // 451
    {"mssignin", "true", 0},  // 452
    {"treqlabel", nullptr, 0},  // 453
    {"ipvpref", "46", 0},  // 454
    {"contactmethod", "*:ip", 0},  // 455
    {"bursts", "10/10", 0},  // 456
    {"inbound_burst", "wrtc", 0},  // 457
    {"log_call_packets", "true", 0},  // 458
    {"keep_call_logs", "true", 0},  // 459
    {"decode_srtp", "true", 0},  // 460
    {"redirect_emergency", "false", 0},  // 461
    {"redirect_destination", "dial", 0},  // 462
    {"swappiness", "/proc/sys/vm/swappiness=10", 0},  // 463
    {"privacy_clip", "id header session user critical", 0},  // 464
    {"siptestblock", nullptr, 0},  // 465
    {"provhistsize", "20", 0},  // 466
    {"provhistduration", "172800", 0},  // 467
    {"silence_threshold", nullptr, 0},  // 468
    {"srvpolicy", nullptr, 0},  // 469
    {"statspan", nullptr, 0},  // 470
    {"min_file_sys", "25", 0},  // 471
    {"maxws", "", 0},  // 472
    {"reglogout", "false", 0},  // 473
    {"did_pattern", "[0-9]{7,}", 0},  // 474
    {"from_header", "", 0},  // 475
    {"room2room", "true", 0},  // 476
    {"room2trunk", "true", 0},  // 477
    {"roomrec", "false", 0},  // 478
    {"room_header_staff", "position", 0},  // 479
    {"room_header_room", "room", 0},  // 480
    {"room_name", "room", 0},  // 481
    {"room_menu", "", 0},  // 482
    {"mb_size", "nolimit", 0},  // 483
    {"mb_warn", "100%", 0},  // 484
    {"max_tcp_per_address", "32", 0},  // 485
    {"dictionary_url", "", 0},  // 486
    {"tunnel_relay_secret", "", encrypted},  // 487
    {"tunnel_relay_trusted_ip", "", 0},  // 488
};

// The settings whose value has a form of its own, as their readers take it;
// every other setting takes any text. A boolean here is read as "true" or
// "false" alone; where a reader gives other words a meaning the setting is a
// choice of them, or text.
const int booleans[] = {
    setting_log_sip_register, setting_log_sip_subnot, setting_log_sip_other, setting_log_sip_dialog,
    setting_log_sip_routing, setting_terminate_dtmf, setting_ignore_wrong_domain, setting_trunk_reinvite,
    setting_ip_sip_udp_filter, setting_tftp_write, setting_tftp_log, setting_pw_api,
    setting_allow_empty_passwords, setting_rest_show_passwords, setting_save_registration,
    setting_symmetrical_rtp, setting_ring180, setting_rtcp_loss_rle, setting_rtcp_dup_rle,
    setting_rtcp_rcpt_times, setting_rtcp_rcvr_rtt, setting_rtcp_stat_summary, setting_rtcp_voip_metrics,
    setting_always_send_ptime, setting_short_header, setting_support_update, setting_pnp_open_on_creation,
    setting_list_new_macs, setting_loop_detection, setting_offer_sdes, setting_mwi_notify,
    setting_ani_dom_admin, setting_trunk_dom_admin, setting_dp_dom_admin, setting_ac_dom_admin,
    setting_multiple_hot_destking, setting_register_via_count, setting_send_recording,
    setting_record_annoucement, setting_native911, setting_code_record, setting_provision_https,
    setting_smtp_starttls, setting_email_certs, setting_cdr_url_global, setting_login_cdr_record,
    setting_sdp_savp, setting_cdr_call_quality_report, setting_override_thread_limit,
    setting_write_cobjs_to_fs, setting_write_legs_to_fs, setting_out_of_dialog_options, setting_no_rport,
    setting_provenabled8, setting_migrate_buttons, setting_sms_default_enabled, setting_rec_default_enabled,
    setting_rec_access_own, setting_google_voice2text_default, setting_mailbox_callback,
    setting_allow_wrtc_trunk, setting_upgrade_check_sync, setting_t38_newport, setting_mb_pinstar,
    setting_write_stats, setting_rec_adhoc, setting_att, setting_mssignin, setting_treqlabel,
    setting_log_call_packets, setting_keep_call_logs, setting_redirect_emergency, setting_roomrec,
};
// Membership is all that counts here; the order of the entries has no effect. The list sets the
// form but gives no range and promises no default: rest_rate_limit is listed and its default is
// null. Nor does a numeric default make a setting a number, since t38_switch has "2" and is in no
// list. Ports and log levels are left out because they have forms of their own.
const int numbers[] = {
    setting_log_length, setting_log_keep, setting_dtmf_gain, setting_time_before_dtmf, setting_tone_gain,
    setting_tone_thres, setting_tone_repeat, setting_mos_threshold, setting_blacklist_min_duration,
    setting_blacklist_max_duration, setting_blacklist_email_threshold, setting_blacklist_sms_threshold,
    setting_blacklist_attempts_domain, setting_blacklist_attempts_other, setting_blacklist_period,
    setting_blacklist_conthres, setting_blacklist_contdur, setting_blacklist_history, setting_max_loop,
    setting_ip_public_ip_interval, setting_max_udp_invite, setting_port_begin, setting_port_end,
    setting_http_rate, setting_http_threads, setting_pw_min_wait, setting_pw_max_wait, setting_pw_max_session,
    setting_password_history, setting_password_duration, setting_recovery_duration, setting_session_timeout,
    setting_timeout_connected, setting_timeout_hold, setting_timeout_conference, setting_cookie_duration,
    setting_seize_timeout, setting_cdr_list_size, setting_max_cdr_num, setting_max_rec_num,
    setting_min_expires, setting_max_expires, setting_sub_expires, setting_cdr_email_size,
    setting_keep_alive_threshold, setting_packet_size, setting_max_regs, setting_max_web_requests,
    setting_max_calls, setting_nat_udp, setting_nat_tcp2, setting_web_timeout, setting_websocket_keepalive,
    setting_pnp_duration, setting_pnp_after, setting_pnp_machash, setting_max_call_duration,
    setting_max_rec_duration, setting_last_digits, setting_performance_limit, setting_cellphone_timeout,
    setting_conf_expiry, setting_email_rate_limit, setting_email_retry, setting_max_tcp_length,
    setting_max_tcp_keep, setting_web_client_delay, setting_max_ring_duration, setting_thread_stack_size,
    setting_ldap_size_limit, setting_plain_read_timeout, setting_plain_connect_timeout,
    setting_google_voice2text_max, setting_truecnam_timeout, setting_spam_threshold,
    setting_anonymous_spam_score, setting_syslog_max_size, setting_login_storage_duration,
    setting_chat_history_length, setting_mb_pinsize, setting_max_mb_duration, setting_reg_grace,
    setting_tls_session_duration, setting_plain_client_duration, setting_notify_count, setting_rest_rate_limit,
    setting_comfort_noise_level, setting_provhistsize, setting_provhistduration, setting_min_file_sys,
    setting_max_tcp_per_address,
};
// The listeners' ports: a port alone listens on every address.
const int port_lists[] = {
    setting_ip_http_port, setting_ip_https_port, setting_ip_sip_udp_port, setting_ip_sip_tcp_port,
    setting_ip_sip_tls_port, setting_ip_snmp_port, setting_ip_tftp_port, setting_ip_ftp_port,
    setting_ip_ldap_port, setting_ip_ldaps_port,
};

// The administrator notices: "false" none, "email" or "sms" that way only,
// "true" both.
const int notices[] = {
    setting_email_cpu_limit, setting_email_trunk_change, setting_email_cert_expire, setting_email_regstatus,
    setting_email_restart_system, setting_email_new_recording, setting_email_coline_allocation,
    setting_email_trunk_failover, setting_email_emergency_call, setting_email_rtp_timeout,
    setting_email_call_timeout, setting_email_address_change, setting_email_bye_no_media,
    setting_email_cpu_report, setting_email_blacklist_ip, setting_email_page_failure, setting_email_low_credit,
    setting_email_trunk_calls, setting_email_rec_del, setting_email_chg_pass, setting_email_actionurl_fail,
    setting_admin_email_hd_limit,
};

// Pairs a setting with the words it accepts. Unlike a catalogue row it names its index outright,
// so the entries can stand in any order and cover just a few settings.
struct choice_entry {
    // Used unchecked as a subscript when form_table is built, so it must be a valid index, from 0
    // to setting_count - 1.
    int index;
    // The accepted words in one string, parted by single spaces, so no word can itself contain a
    // space. A value has to be compared with whole words: in "4 6 46 64" the text "4" is also
    // found inside "46" and "64", so a plain substring search would not tell them apart.
    const char* words;
};
// Choices that differ from setting to setting; the notices share one word list and are handled
// apart. The TLS pairs are not symmetrical: "max" is accepted for an upper version but not for a
// lower one, and the two DTLS settings have no "tls13". If a default in the catalogue is changed,
// it should still be one of the words here, as "tls12" is for tls_min_version.
const choice_entry choices[] = {
    {setting_email_global, "true false cloud"},
    {setting_ipvpref, "4 6 46 64"},
    {setting_tls_min_version, "tls10 tls11 tls12 tls13"},
    {setting_tls_max_version, "tls10 tls11 tls12 tls13 max"},
    {setting_tlsc_min_version, "tls10 tls11 tls12 tls13"},
    {setting_tlsc_max_version, "tls10 tls11 tls12 tls13 max"},
    {setting_dtls_min_version, "tls10 tls11 tls12"},
    {setting_dtls_max_version, "tls10 tls11 tls12 max"},
};

// The lists above turned round: they go from a form to its settings, while callers ask from a
// setting to its form. Building the arrays once makes each later question a single subscript
// instead of a search through all the lists. Both arrays use the catalogue index, so the same
// number addresses a row, its form and its words.
struct form_table {
    // The empty braces set every element to the enumerator with the value 0, and a setting that no
    // list names keeps it. That enumerator therefore has to stand for free text, to agree with the
    // rule that an unlisted setting takes any text. The keep-period rows are left at this value
    // too, as setting_catalogue_form answers for them before it looks here.
    setting_form form[setting_count] = {};
    // Null unless the form is choice; the two places in the constructor that set choice each fill
    // in the words as well. Only the pointer is stored, which is enough because the word lists are
    // string literals that last as long as the program.
    const char* words[setting_count] = {};
    // Writes the lists one after another without checking for overlap, so if an index stood in two
    // of them the later write would win. At present no index is in more than one, and the order of
    // the steps does not affect the result. A setting given a new form should be taken out of its
    // old list, or the outcome starts to depend on this order.
    form_table() {
        // The list entries are used as subscripts with no range check, here and in the loops
        // below. That holds as long as the lists contain nothing but setting_ constants below
        // setting_count.
        for (int i : booleans) form[i] = setting_form::boolean;
        for (int i : numbers) form[i] = setting_form::number;
        // Kept apart from the single ports below because these values may be more than a bare
        // number: the list's own comment says that a port alone listens on every address, which
        // leaves room for an address beside it.
        for (int i : port_lists) form[i] = setting_form::port_list;
        // These two take a single port. They are too few for a named list, so they are written out
        // here; another setting of this form can simply be added between the braces.
        for (int i : {setting_ip_syslog_port, setting_ip_ntp_port}) form[i] = setting_form::port;
        // The one setting with this form. Its default in the catalogue is "67", an ordinary port
        // number; the form also admits a value that turns it off.
        form[setting_ip_dhcp_monitor] = setting_form::port_or_off;
        // A range instead of a list, with both ends included. By the row comments it runs from 11
        // to 34, which is 24 settings. It relies on the log_event_ settings being numbered without
        // a gap or a stranger between them: a setting placed inside the range would become a log
        // level, and one added after log_event_crm would be missed until the upper end is moved.
        for (int i = setting_log_event_general; i <= setting_log_event_crm; i++) form[i] = setting_form::log_level;
        // The codec settings hold several entries in one text, numbers and names mixed, as the
        // defaults "0 8 opus 9 18" and "opus 0 8" show. That is why they have neither the number
        // form nor a fixed choice of words.
        form[setting_codec_preference] = form[setting_codec_prefmobile] = setting_form::codec_list;
        // The notices are choices and not booleans, since "email" and "sms" are accepted beside
        // "true" and "false". Sharing one literal saves repeating it in the choices table for each
        // of them.
        for (int i : notices) {
            form[i] = setting_form::choice;
            words[i] = "true false email sms";
        }
        // Runs last, so an entry in choices would replace both the form and the words that an
        // earlier list had given the same index.
        for (const choice_entry& c : choices) {
            // Form and words must be set together. With the form alone, a caller would be told
            // that the setting is a choice and then get a null word list from
            // setting_catalogue_choices.
            form[c.index] = setting_form::choice;
            words[c.index] = c.words;
        }
    }
};

// Gives access to the one shared form_table. It returns a reference, so the two arrays of
// setting_count elements are not copied at each call.
const form_table& forms() {
    // Built at the first call, not at program start, so code that runs during the start-up of
    // another source file can already ask for a form. The language lets one thread run the
    // constructor while others that arrive meanwhile wait for it. After that the table is const,
    // and reading it needs no lock.
    static const form_table table;
    return table;
}

// The range check that the row-based functions share. Valid indexes run from 0 to setting_count -
// 1; anything else, negative numbers included, gives null, and each caller has to test for that
// before it touches the row. The pointer leads into the static table, so it stays valid and is not
// owned by the caller.
const catalogue_entry* entry(int index) {
    // Both bounds are tested before the subscript is formed, because even taking the address of an
    // element far outside the array is undefined.
    return index >= 0 && index < setting_count ? &catalogue[index] : nullptr;
}

}  // namespace

// Null means that the index is out of range, as each row written in the table has a name. A loop
// can therefore start at 0 and go on until it gets null.
const char* setting_catalogue_name(int index) {
    const catalogue_entry* e = entry(index);
    return e ? e->name : nullptr;
}

// Null has two meanings that the caller cannot tell apart here: the index is out of range, or the
// row has no default. Index 2 gives "100", while index 3, log_duration, gives null although the
// setting exists. To tell the cases apart, ask setting_catalogue_name, which is null only for the
// first.
const char* setting_catalogue_default(int index) {
    const catalogue_entry* e = entry(index);
    return e ? e->default_text : nullptr;
}

// True only for the enciphered settings. Index 0, random, gives false although it is a secret,
// because it is kept in the clear; code that decides whether to decipher a value needs this
// function and not setting_catalogue_secret.
bool setting_catalogue_encrypted(int index) {
    const catalogue_entry* e = entry(index);
    // The test of e comes first and stops the expression for an index out of range, so the row is
    // not read through a null pointer and the answer is false.
    return e && (e->flags & encrypted) != 0;
}

// The wider question, for code that must not show a value: true for every enciphered setting and
// also for the secret kept in the clear. Whatever setting_catalogue_encrypted accepts is accepted
// here too, but not the other way round.
bool setting_catalogue_secret(int index) {
    const catalogue_entry* e = entry(index);
    // The mask is 1 | 4 = 5, and one matching bit is enough. Flags of 1 (pw_pass) give 1 and flags
    // of 4 (random) give 4, both true; flags of 2 (cdr_keep) give 0, so false.
    return e && (e->flags & (encrypted | secret)) != 0;
}

// Also used by setting_catalogue_form, so setting the flag on a row changes the reported form with
// no entry in any list.
bool setting_catalogue_keep_period(int index) {
    const catalogue_entry* e = entry(index);
    return e && (e->flags & keep_period) != 0;
}

// Combines the two sources of a form, the row flag and the table. Index 163, cdr_keep, has the
// flag and returns at once; index 95, ip_http_port, has none and gets port_list from the table. An
// index out of range is reported as text, so this result does not show whether a setting exists.
setting_form setting_catalogue_form(int index) {
    // Has to come before the table is read, because form_table knows nothing of the flag and would
    // give these settings its starting value. An index out of range passes through here unharmed,
    // as the flag test answers false for it.
    if (setting_catalogue_keep_period(index)) return setting_form::keep_period;
    return index >= 0 && index < setting_count ? forms().form[index] : setting_form::text;
}

// Gives the accepted words parted by spaces, for example "true false email sms" for index 46,
// email_cpu_limit. Null is the answer both for a setting that is not a choice and for an index out
// of range, so callers must test the result before they split it.
const char* setting_catalogue_choices(int index) {
    // The range is checked before forms() is called, so a bad index neither reads outside the
    // array nor causes the table to be built.
    return index >= 0 && index < setting_count ? forms().words[index] : nullptr;
}
