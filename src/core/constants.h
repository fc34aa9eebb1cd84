// The words many components share (transport and scheme names, SIP header names
// and reason phrases, content types, call states, account kinds, prompt files,
// option values), each one global str so that comparisons need no conversion
// and copies share the constant's buffer. Built before any other code runs.
#pragma once
#include "core/str.h"

// Transport and scheme names
extern const str udp_str;
extern const str tcp_str;
extern const str tls_str;
extern const str ws_str;
extern const str sip_str;
extern const str sips_str;
extern const str http_str;
extern const str https_str;
extern const str http_upper_str;
extern const str soap_str;
extern const str soaps_str;
extern const str ip_str;
extern const str http_url_prefix;
extern const str https_url_prefix;
extern const str sip_scheme_prefix;
extern const str transport_str;
extern const str transport_param_str;

// Language and country codes
extern const str en_str;
extern const str uk_str;
extern const str au_str;

// Request methods
extern const str method_register;
extern const str method_post;
extern const str method_get;

// Local names, path words and file names
extern const str localhost_str;
extern const str tftp_dir_str;
extern const str tftp_str;
extern const str trunk_str;
extern const str dialplan_str;
extern const str x_cgi_str;
extern const str remote_call_htm_str;
extern const str call_state_htm_str;
extern const str file_str;
extern const str recordings_str;
extern const str images_str;
extern const str message_wav_str;
extern const str playback_wav_str;
extern const str playpage_wav_str;
extern const str playrec_wav_str;
extern const str certificate_cert_str;
extern const str moh_wav_str;
extern const str wav_suffix_str;

// Form, query and JSON field names
extern const str domain_str;
extern const str search_str;
extern const str maxlen_str;
extern const str user_str;
extern const str login_name_str;
extern const str phone_str;
extern const str lang_str;
extern const str date_str;
extern const str id_str;
extern const str login_id_str;
extern const str login_admin_str;
extern const str login_domain_str;
extern const str queue_str;
extern const str orbit_str;
extern const str filename_str;
extern const str host_str;
extern const str scheme_str;
extern const str name_str;
extern const str reject_str;
extern const str display_str;
extern const str max_accounts_str;
extern const str max_extensions_str;
extern const str max_calls_str;
extern const str max_regs_str;
extern const str tcp_socket_str;
extern const str personal_str;
extern const str dest_str;
extern const str auth_str;
extern const str msg_str;
extern const str selected_attr_str;

// The caller identity of anonymous calls (RFC 3261 section 8.1.1.3)
extern const str anonymous_from_str;

// Call application kinds ("orbit" is orbit_str above)
extern const str mailbox_str;
extern const str attendant_str;
extern const str caller_str;
extern const str extcall_str;
extern const str hunt_str;
extern const str acd_str;
extern const str hoot_str;
extern const str conference_str;
extern const str starcode_str;
extern const str srvflag_str;
extern const str ivrnode_str;
extern const str door_str;

// Reason phrases of SIP responses and HTTP replies
extern const str reason_ok;
extern const str reason_trying;
extern const str reason_ringing;
extern const str reason_session_progress;
extern const str reason_accepted;
extern const str reason_request_terminated;
extern const str reason_call_completed_elsewhere;
extern const str reason_busy_here;
extern const str reason_permission_denied;
extern const str reason_forbidden;
extern const str reason_authentication_required;
extern const str reason_not_found;
extern const str reason_not_available;
extern const str reason_not_implemented;
extern const str reason_too_many_registrations;
extern const str reason_bad_event;
extern const str reason_registration_not_possible;
extern const str reason_line_unavailable;
extern const str reason_service_unavailable;
extern const str reason_temporarily_unavailable;
extern const str reason_request_timeout;
extern const str reason_call_does_not_exist;
extern const str reason_loop_detected;
extern const str reason_unsupported_media_type;
extern const str reason_already_exists;

// Dial characters and separators ("/" is slash_str of the string type)
extern const str star_str;
extern const str hash_str;
extern const str plus_str;
extern const str minus_str;

// Option values of redirection and call forwarding
extern const str always_str;
extern const str unreg_str;
extern const str only_5xx_str;
extern const str except_busy_str;

// Option values of voicemail delivery by e-mail and of switches
extern const str on_str;
extern const str off_str;
extern const str attach_str;
extern const str plain_str;
extern const str none_str;
extern const str read_str;
extern const str delete_str;
extern const str keep_str;

// Feature and action words
extern const str in_str;
extern const str out_str;
extern const str i_str;
extern const str o_str;
extern const str specify_str;
extern const str dnd_str;
extern const str dndon_str;
extern const str dndoff_str;
extern const str login_str;
extern const str logout_str;
extern const str record_str;
extern const str page_str;
extern const str wakeup_str;
extern const str callback_str;
extern const str cell_callback_str;
extern const str conf_join_str;
extern const str outbound_str;

// Audio prompts and pauses, as prompt references of the audio file cache
extern const str prompt_ringback;
extern const str prompt_hold_redirect;
extern const str prompt_noise;
extern const str prompt_dingdong;
extern const str prompt_dongding;
extern const str prompt_beep;
extern const str prompt_charge1;
extern const str prompt_charge3;
extern const str prompt_from;
extern const str prompt_press_star;
extern const str prompt_minus;
extern const str prompt_your_credit;
extern const str prompt_hangup;
extern const str prompt_callback_number;
extern const str space5_str;
extern const str space10_str;
extern const str space20_str;
extern const str space50_str;
extern const str prompt_press[10];   // "$a/bi_press_0.wav" to "$a/bi_press_9.wav"

// Media source and sink words
extern const str wavein_str;
extern const str rtp_str;
extern const str tape_str;

// Call and dialog states
extern const str idle_str;
extern const str ringback_str;
extern const str alerting_str;
extern const str connected_str;
extern const str terminated_str;
extern const str onhold_str;
extern const str holding_str;
extern const str seized_str;
extern const str confirmed_str;
extern const str barge_str;
extern const str teach_str;
extern const str mixin_str;
extern const str listen_str;
extern const str redirected_str;
extern const str normal_str;

// SDP and media key words
extern const str sendrecv_str;
extern const str recvonly_str;
extern const str sendonly_str;
extern const str inactive_str;
extern const str multicast_str;
extern const str sdp_attribute_prefix;
extern const str ptime_str;
extern const str srtp_aes_cm_128_sha1_0;
extern const str srtp_aes_cm_128_sha1_32;
extern const str srtp_aes_cm_128_sha1_80;

// Content types and event packages
extern const str content_type_sdp;
extern const str multipart_str;
extern const str content_type_multipart_mixed;
extern const str content_type_text_plain;
extern const str content_type_text_xml;
extern const str content_type_png;
extern const str content_type_form;
extern const str content_type_dtmf_relay;
extern const str content_type_dialog_info;
extern const str content_type_message_summary;
extern const str event_message_summary;
extern const str event_dialog;
extern const str event_as_feature;

// Header names, long forms
extern const str header_from;
extern const str header_to;
extern const str header_call_id;
extern const str header_cseq;
extern const str header_via;
extern const str header_contact;
extern const str header_expires;
extern const str header_route;
extern const str header_record_route;
extern const str header_max_forwards;
extern const str header_content_type;
extern const str header_content_length;
extern const str header_subject;
extern const str header_history_info;
extern const str header_user_agent;
extern const str header_alert_info;
extern const str header_call_info;
extern const str header_answer_mode;
extern const str header_subscription_state;
extern const str header_remote_party_id;
extern const str header_privacy;
extern const str header_reason;
extern const str header_p_preferred_identity;
extern const str header_p_asserted_identity;
extern const str header_p_charging_vector;
extern const str header_sip_etag;
extern const str header_www_authenticate;
extern const str header_authorization;
extern const str header_proxy_authenticate;
extern const str header_proxy_authorization;
extern const str header_authentication_info;
extern const str header_refer_to;
extern const str header_replaces;
extern const str header_proxy_require;
extern const str header_warning;
extern const str header_event;
extern const str header_supported;
extern const str header_require;
extern const str header_rack;
extern const str header_rseq;
extern const str header_allow;
extern const str header_allow_events;
extern const str header_accept;
extern const str header_retry_after;
extern const str header_diversion;
extern const str header_in_reply_to;

// Header names, compact forms
extern const str header_compact_f;
extern const str header_compact_t;
extern const str header_compact_i;
extern const str header_compact_c;
extern const str header_compact_l;
extern const str header_compact_m;
extern const str header_compact_v;

// Header values and URI or header parameters
extern const str active_expires_str;
extern const str terminated_noresource_str;
extern const str expires_str;
extern const str privacy_str;
extern const str reg_id_str;
extern const str received_str;
extern const str maddr_str;
extern const str rport_str;
extern const str branch_str;
extern const str lr_str;
extern const str path_str;
extern const str rel100_str;
extern const str refer_str;

// Digest authentication parameters
extern const str digest_str;
extern const str response_str;
extern const str nonce_str;
extern const str username_str;
extern const str realm_str;
extern const str uri_str;
extern const str qop_str;
extern const str opaque_str;
extern const str nextnonce_str;

// Call-leg and media-port event words ("reject" is reject_str above)
extern const str cancel_str;
extern const str bye_str;
extern const str oneway_str;
extern const str nomedia_str;
extern const str duration_str;
extern const str timeout_str;
extern const str resource_str;
extern const str cleanup_str;
extern const str lo_str;
extern const str rg_str;
extern const str nr_str;

// Raw address bytes: the unspecified IPv4 (4 zero bytes) and IPv6 (16 zero
// bytes) addresses for sockets bound to every interface, and an internet
// address used only as the peer of the route lookup that finds which local
// address faces the internet; nothing is ever sent to it.
extern const str ipv4_any_adr;
extern const str ipv6_any_adr;
extern const str route_probe_adr;

// The pairs that a flag picks.
const str& tcp_or_tls(bool tls);
const str& http_or_https(bool https);
const str& http_url_prefix_for(bool https);
const str& provisional_reason(int status);            // "Ringing" for 180, else "Session Progress"
const str& ringback_or_alerting(bool ringback);
