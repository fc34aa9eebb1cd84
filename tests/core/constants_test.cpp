/*
 * Compares the shared string constants with their expected texts, one table entry per constant,
 * and checks the few that are not plain texts on their own. The table is read twice: once during
 * static construction, into early_texts, and again inside the test, so a constant that is built
 * too late shows up as a difference. The remaining tests cover the digit prompts, the raw address
 * bytes, the functions that pick one of two constants, and the sharing of a constant's text with
 * its copies.
 */
#include "core/constants.h"
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace constants_test {

namespace {

// Holds the address of the constant, not a copy of it. An address is known before any constructor
// runs, so the table itself is ready during static construction, and reading through it shows the
// state of the constant at that moment.
struct constant_case {
    const str* value;
    const char* text;
};

// A new constant is covered once it has a line here. The text is written out a second time on
// purpose: taking it from the constant would make the comparison prove nothing. Entries are
// compared up to the terminating zero, so values with zero bytes, such as the addresses, cannot be
// listed and have a test of their own.
const constant_case cases[] = {
    {&udp_str, "udp"},
    {&tcp_str, "tcp"},
    {&tls_str, "tls"},
    {&ws_str, "ws"},
    {&sip_str, "sip"},
    {&sips_str, "sips"},
    {&http_str, "http"},
    {&https_str, "https"},
    {&http_upper_str, "HTTP"},
    {&soap_str, "soap"},
    {&soaps_str, "soaps"},
    {&ip_str, "ip"},
    {&http_url_prefix, "http://"},
    {&https_url_prefix, "https://"},
    {&sip_scheme_prefix, "sip:"},
    {&transport_str, "transport"},
    {&transport_param_str, ";transport="},
    {&en_str, "en"},
    {&uk_str, "uk"},
    {&au_str, "au"},
    {&method_register, "REGISTER"},
    {&method_post, "POST"},
    {&method_get, "GET"},
    {&localhost_str, "localhost"},
    {&tftp_dir_str, "tftp/"},
    {&tftp_str, "tftp"},
    {&trunk_str, "trunk"},
    {&dialplan_str, "dialplan"},
    {&x_cgi_str, "x.cgi"},
    {&remote_call_htm_str, "remote_call.htm"},
    {&call_state_htm_str, "call_state.htm"},
    {&file_str, "file"},
    {&recordings_str, "recordings"},
    {&images_str, "images"},
    {&message_wav_str, "message.wav"},
    {&playback_wav_str, "playback.wav"},
    {&playpage_wav_str, "playpage.wav"},
    {&playrec_wav_str, "playrec.wav"},
    {&certificate_cert_str, "certificate.cert"},
    {&moh_wav_str, "moh.wav"},
    {&wav_suffix_str, ".wav"},
    {&domain_str, "domain"},
    {&search_str, "search"},
    {&maxlen_str, "maxlen"},
    {&user_str, "user"},
    {&login_name_str, "login_name"},
    {&phone_str, "phone"},
    {&lang_str, "lang"},
    {&date_str, "date"},
    {&id_str, "id"},
    {&login_id_str, "login_id"},
    {&login_admin_str, "login_admin"},
    {&login_domain_str, "login_domain"},
    {&queue_str, "queue"},
    {&orbit_str, "orbit"},
    {&filename_str, "filename"},
    {&host_str, "host"},
    {&scheme_str, "scheme"},
    {&name_str, "name"},
    {&reject_str, "reject"},
    {&display_str, "display"},
    {&max_accounts_str, "max_accounts"},
    {&max_extensions_str, "max_extensions"},
    {&max_calls_str, "max_calls"},
    {&max_regs_str, "max_regs"},
    {&tcp_socket_str, "tcp_socket"},
    {&personal_str, "personal"},
    {&dest_str, "dest"},
    {&auth_str, "auth"},
    {&msg_str, "msg"},
    {&selected_attr_str, " selected=\"selected\""},
    {&anonymous_from_str, "\"Anonymous\" <sip:anonymous@anonymous.invalid>"},
    {&mailbox_str, "mailbox"},
    {&attendant_str, "attendant"},
    {&caller_str, "caller"},
    {&extcall_str, "extcall"},
    {&hunt_str, "hunt"},
    {&acd_str, "acd"},
    {&hoot_str, "hoot"},
    {&conference_str, "conference"},
    {&starcode_str, "starcode"},
    {&srvflag_str, "srvflag"},
    {&ivrnode_str, "ivrnode"},
    {&door_str, "door"},
    {&reason_ok, "Ok"},
    {&reason_trying, "Trying"},
    {&reason_ringing, "Ringing"},
    {&reason_session_progress, "Session Progress"},
    {&reason_accepted, "Accepted"},
    {&reason_request_terminated, "Request Terminated"},
    {&reason_call_completed_elsewhere, "Call Completed Elsewhere"},
    {&reason_busy_here, "Busy Here"},
    {&reason_permission_denied, "Permission Denied"},
    {&reason_forbidden, "Forbidden"},
    {&reason_authentication_required, "Authentication Required"},
    {&reason_not_found, "Not Found"},
    {&reason_not_available, "Not Available"},
    {&reason_not_implemented, "Not Implemented"},
    {&reason_too_many_registrations, "Too Many Registrations"},
    {&reason_bad_event, "Bad Event"},
    {&reason_registration_not_possible, "Registration Not Possible"},
    {&reason_line_unavailable, "Line Unavailable"},
    {&reason_service_unavailable, "Service Unavailable"},
    {&reason_temporarily_unavailable, "Temporarily Unavailable"},
    {&reason_request_timeout, "Request Timeout"},
    {&reason_call_does_not_exist, "Call/Transaction Does Not Exist"},
    {&reason_loop_detected, "Loop Detected"},
    {&reason_unsupported_media_type, "Unsupported Media Type"},
    {&reason_already_exists, "Already Exists"},
    {&star_str, "*"},
    {&hash_str, "#"},
    {&plus_str, "+"},
    {&minus_str, "-"},
    {&always_str, "always"},
    {&unreg_str, "unreg"},
    {&only_5xx_str, "only_5xx"},
    {&except_busy_str, "except_busy"},
    {&on_str, "on"},
    {&off_str, "off"},
    {&attach_str, "attach"},
    {&plain_str, "plain"},
    {&none_str, "none"},
    {&read_str, "read"},
    {&delete_str, "delete"},
    {&keep_str, "keep"},
    {&in_str, "in"},
    {&out_str, "out"},
    {&i_str, "i"},
    {&o_str, "o"},
    {&specify_str, "specify"},
    {&dnd_str, "dnd"},
    {&dndon_str, "dndon"},
    {&dndoff_str, "dndoff"},
    {&login_str, "login"},
    {&logout_str, "logout"},
    {&record_str, "record"},
    {&page_str, "page"},
    {&wakeup_str, "wakeup"},
    {&callback_str, "callback"},
    {&cell_callback_str, "cell_callback"},
    {&conf_join_str, "conf_join"},
    {&outbound_str, "outbound"},
    {&prompt_ringback, "$t/ringback.wav"},
    {&prompt_hold_redirect, "$a/pb_hold_redirect.wav"},
    {&prompt_noise, "$m/noise.wav"},
    {&prompt_dingdong, "$m/dingdong.wav"},
    {&prompt_dongding, "$m/dongding.wav"},
    {&prompt_beep, "$m/mb_beep.wav"},
    {&prompt_charge1, "$m/bi_charge1.wav"},
    {&prompt_charge3, "$m/bi_charge3.wav"},
    {&prompt_from, "$a/bi_from.wav"},
    {&prompt_press_star, "$a/bi_press_star.wav"},
    {&prompt_minus, "$a/bi_minus.wav"},
    {&prompt_your_credit, "$a/ex_your_credit.wav"},
    {&prompt_hangup, "$a/ex_hangup.wav"},
    {&prompt_callback_number, "$a/mb_callback_number.wav"},
    {&space5_str, "space5"},
    {&space10_str, "space10"},
    {&space20_str, "space20"},
    {&space50_str, "space50"},
    {&wavein_str, "wavein"},
    {&rtp_str, "rtp"},
    {&tape_str, "tape"},
    {&idle_str, "idle"},
    {&ringback_str, "ringback"},
    {&alerting_str, "alerting"},
    {&connected_str, "connected"},
    {&terminated_str, "terminated"},
    {&onhold_str, "onhold"},
    {&holding_str, "holding"},
    {&seized_str, "seized"},
    {&confirmed_str, "confirmed"},
    {&barge_str, "barge"},
    {&teach_str, "teach"},
    {&mixin_str, "mixin"},
    {&listen_str, "listen"},
    {&redirected_str, "redirected"},
    {&normal_str, "normal"},
    {&sendrecv_str, "sendrecv"},
    {&recvonly_str, "recvonly"},
    {&sendonly_str, "sendonly"},
    {&inactive_str, "inactive"},
    {&multicast_str, "multicast"},
    {&sdp_attribute_prefix, "a="},
    {&ptime_str, "ptime"},
    {&srtp_aes_cm_128_sha1_0, "AES_CM_128_HMAC_SHA1_0"},
    {&srtp_aes_cm_128_sha1_32, "AES_CM_128_HMAC_SHA1_32"},
    {&srtp_aes_cm_128_sha1_80, "AES_CM_128_HMAC_SHA1_80"},
    {&content_type_sdp, "application/sdp"},
    {&multipart_str, "multipart"},
    {&content_type_multipart_mixed, "multipart/mixed"},
    {&content_type_text_plain, "text/plain"},
    {&content_type_text_xml, "text/xml"},
    {&content_type_png, "image/png"},
    {&content_type_form, "application/x-www-form-urlencoded"},
    {&content_type_dtmf_relay, "application/dtmf-relay"},
    {&content_type_dialog_info, "application/dialog-info+xml"},
    {&content_type_message_summary, "application/simple-message-summary"},
    {&event_message_summary, "message-summary"},
    {&event_dialog, "dialog"},
    {&event_as_feature, "as-feature-event"},
    {&header_from, "From"},
    {&header_to, "To"},
    {&header_call_id, "Call-Id"},
    {&header_cseq, "CSeq"},
    {&header_via, "Via"},
    {&header_contact, "Contact"},
    {&header_expires, "Expires"},
    {&header_route, "Route"},
    {&header_record_route, "Record-Route"},
    {&header_max_forwards, "Max-Forwards"},
    {&header_content_type, "Content-Type"},
    {&header_content_length, "Content-Length"},
    {&header_subject, "Subject"},
    {&header_history_info, "History-Info"},
    {&header_user_agent, "User-Agent"},
    {&header_alert_info, "Alert-Info"},
    {&header_call_info, "Call-Info"},
    {&header_answer_mode, "Answer-Mode"},
    {&header_subscription_state, "Subscription-State"},
    {&header_remote_party_id, "Remote-Party-ID"},
    {&header_privacy, "Privacy"},
    {&header_reason, "Reason"},
    {&header_p_preferred_identity, "P-Preferred-Identity"},
    {&header_p_asserted_identity, "P-Asserted-Identity"},
    {&header_p_charging_vector, "P-Charging-Vector"},
    {&header_sip_etag, "SIP-ETag"},
    {&header_www_authenticate, "WWW-Authenticate"},
    {&header_authorization, "Authorization"},
    {&header_proxy_authenticate, "Proxy-Authenticate"},
    {&header_proxy_authorization, "Proxy-Authorization"},
    {&header_authentication_info, "Authentication-Info"},
    {&header_refer_to, "Refer-To"},
    {&header_replaces, "Replaces"},
    {&header_proxy_require, "Proxy-Require"},
    {&header_warning, "Warning"},
    {&header_event, "Event"},
    {&header_supported, "Supported"},
    {&header_require, "Require"},
    {&header_rack, "RAck"},
    {&header_rseq, "RSeq"},
    {&header_allow, "Allow"},
    {&header_allow_events, "Allow-Events"},
    {&header_accept, "Accept"},
    {&header_retry_after, "Retry-After"},
    {&header_diversion, "Diversion"},
    {&header_in_reply_to, "In-Reply-To"},
    {&header_compact_f, "f"},
    {&header_compact_t, "t"},
    {&header_compact_i, "i"},
    {&header_compact_c, "c"},
    {&header_compact_l, "l"},
    {&header_compact_m, "m"},
    {&header_compact_v, "v"},
    {&active_expires_str, "active;expires="},
    {&terminated_noresource_str, "terminated;reason=noresource"},
    {&expires_str, "expires"},
    {&privacy_str, "privacy"},
    {&reg_id_str, "reg-id"},
    {&received_str, "received"},
    {&maddr_str, "maddr"},
    {&rport_str, "rport"},
    {&branch_str, "branch"},
    {&lr_str, "lr"},
    {&path_str, "path"},
    {&rel100_str, "100rel"},
    {&refer_str, "refer"},
    {&digest_str, "Digest"},
    {&response_str, "response"},
    {&nonce_str, "nonce"},
    {&username_str, "username"},
    {&realm_str, "realm"},
    {&uri_str, "uri"},
    {&qop_str, "qop"},
    {&opaque_str, "opaque"},
    {&nextnonce_str, "nextnonce"},
    {&cancel_str, "cancel"},
    {&bye_str, "bye"},
    {&oneway_str, "oneway"},
    {&nomedia_str, "nomedia"},
    {&duration_str, "duration"},
    {&timeout_str, "timeout"},
    {&resource_str, "resource"},
    {&cleanup_str, "cleanup"},
    {&lo_str, "lo"},
    {&rg_str, "RG"},
    {&nr_str, "NR"},
};

// Read during this file's own static construction, in whatever order the
// linker put the files: the constants longer than 15 bytes are built at run time
// and must exist before any ordinary constructor of another file reads them.
std::vector<std::string> read_before_main() {
    std::vector<std::string> texts;
    // Copies the bytes out, so the later comparison sees what the constant held at this moment,
    // not what it holds once main has started. A constant not yet built would leave a wrong text
    // in the vector.
    for (const auto& c : cases) texts.emplace_back(c.value->data(), size_t(c.value->length()));
    return texts;
}
// Has to stay at file scope and below the table: the initializer runs before main as part of this
// file's static construction. Inside a test it would run long after the constructors had finished
// and could no longer detect a constant that comes too late.
const std::vector<std::string> early_texts = read_before_main();

TEST(constants, each_holds_its_text_before_main_runs) {
    // The loop below uses one index for both, so a difference in size has to end the test here,
    // before anything is read out of range.
    ASSERT_EQ(early_texts.size(), std::size(cases));
    int long_ones = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(early_texts[i], cases[i].text);
        // The length is checked apart from the text, because code that takes data and length from
        // a constant depends on both. For "udp" it must be 3, without the terminating zero.
        EXPECT_EQ(cases[i].value->length(), int(strlen(cases[i].text))) << cases[i].text;
        EXPECT_TRUE(cases[i].value->equals(cases[i].text)) << cases[i].text;
        // Counts the entries over the 15-byte limit. "Session Progress" has 16 characters and
        // counts, "message-summary" has exactly 15 and does not.
        if (strlen(cases[i].text) > 15) long_ones++;
    }
    EXPECT_GT(long_ones, 0);   // the table does reach the constants built at run time
}

// The prompts form an array indexed by the digit itself, so prompt_press[7] must be the file for
// 7. An array shifted by one place would announce the wrong key and fails here at the first digit.
TEST(constants, prompt_per_digit) {
    for (int d = 0; d < 10; d++) {
        char text[32];
        // Builds the expected name from the index; for d = 3 that is "$a/bi_press_3.wav", 17
        // characters, which fits the buffer with room to spare.
        snprintf(text, sizeof text, "$a/bi_press_%d.wav", d);
        EXPECT_TRUE(prompt_press[d].equals(text)) << text;
    }
}

// These constants hold an address in network form, one byte per position, not its printed text: 4
// bytes for IPv4 and 16 for IPv6. The lengths are asserted first because the loops index up to
// them, and because a zero byte must not end the value early.
TEST(constants, addresses_are_raw_bytes) {
    ASSERT_EQ(ipv4_any_adr.length(), 4);
    ASSERT_EQ(ipv6_any_adr.length(), 16);
    for (int i = 0; i < 4; i++) EXPECT_EQ(ipv4_any_adr.at(i), 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(ipv6_any_adr.at(i), 0);
    ASSERT_EQ(route_probe_adr.length(), 4);
    // outside 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16 and 100.64/10
    int a = route_probe_adr.at(0), b = route_probe_adr.at(1);
    // The first two bytes decide whether the address is in a private or otherwise special range.
    // Three of the ranges cover a whole first byte, so for these the first byte is enough.
    EXPECT_NE(a, 0);
    EXPECT_NE(a, 10);
    EXPECT_NE(a, 127);
    EXPECT_FALSE(a == 169 && b == 254);
    // A /12 leaves the upper four bits of the second byte fixed, which gives 16 to 31: 172.20 is
    // inside the range, 172.32 is outside and would be accepted.
    EXPECT_FALSE(a == 172 && b >= 16 && b <= 31);
    EXPECT_FALSE(a == 192 && b == 168);
    // A /10 fixes the upper two bits of the second byte, so the range runs from 100.64 to 100.127,
    // while 100.63 and 100.128 lie outside it.
    EXPECT_FALSE(a == 100 && b >= 64 && b <= 127);
    // From 224 upwards come the multicast addresses and, from 240, the reserved ones; neither is
    // an ordinary destination for a single host.
    EXPECT_LT(a, 224);
}

// For the transport and scheme pickers, true selects the encrypted variant. Swapped arguments
// would still compile and give a valid text, so both values of each flag are checked.
TEST(constants, pairs_picked_by_a_flag) {
    EXPECT_TRUE(tcp_or_tls(true).equals("tls"));
    EXPECT_TRUE(tcp_or_tls(false).equals("tcp"));
    EXPECT_TRUE(http_or_https(true).equals("https"));
    EXPECT_TRUE(http_or_https(false).equals("http"));
    // The prefix includes the colon and slashes, unlike http_or_https, which returns the bare
    // scheme. Mixing up the two would give a broken address.
    EXPECT_TRUE(http_url_prefix_for(true).equals("https://"));
    EXPECT_TRUE(http_url_prefix_for(false).equals("http://"));
    EXPECT_TRUE(provisional_reason(180).equals("Ringing"));
    EXPECT_TRUE(provisional_reason(183).equals("Session Progress"));
    // Of the codes tried here, 180 alone gives "Ringing". 181 stands for a code without a text of
    // its own and falls back to "Session Progress", the same as 183.
    EXPECT_TRUE(provisional_reason(181).equals("Session Progress"));
    EXPECT_TRUE(ringback_or_alerting(true).equals("ringback"));
    EXPECT_TRUE(ringback_or_alerting(false).equals("alerting"));
}

// The chosen constant has 24 characters and so belongs to the long ones, whose text is built at
// run time. Copying it must not duplicate the text, and changing the copy must not reach the
// constant.
TEST(constants, copies_share_the_constant) {
    str copy = reason_call_completed_elsewhere;
    // Equal addresses prove that the copy uses the same bytes; comparing the texts would also pass
    // for a duplicate.
    EXPECT_EQ(copy.data(), reason_call_completed_elsewhere.data());
    // Appending has to give the copy a buffer of its own first. If it wrote into the shared one,
    // the constant would end in "!" for the rest of the process, and for whatever else uses it.
    copy += "!";
    EXPECT_TRUE(reason_call_completed_elsewhere.equals("Call Completed Elsewhere"));
}

}  // namespace

}  // namespace constants_test
