// The call legs as call control reaches them without their ports: a leg is
// named by its key (the port index in decimal, or its Call-ID), answered,
// linked, told of transfers; a response it received comes back as a
// leg_response; a leg the system places is described by an outbound_leg.
#pragma once
#include "config/codec_list_rule.h"
#include "core/str.h"
#include "sip/digest_auth.h"
#include "sip/recording_metadata.h"
#include <cstdint>
#include <vector>

// A response received by a leg as call control takes it.
struct leg_response {
    int code = 0;
    str reason;
    uint32_t cseq = 0;
    str method;
    str direction;               // audio direction of the SDP; empty without one
    str contact;
    bool has_sdp = false;
    str early_media;             // P-Early-Media
    str text;
    str user_agent;
    // Call control's own: the leg's port key, a result the system made up
    // itself, a leg taken over from another call.
    str id;
    bool internal = false;
    bool joined = false;
};

// ---- the call-leg control interface ----
// The port index of a leg key: the index in decimal when it names a port,
// else the port of the Call-ID; -1 with a log line when neither.
int lookup_index(const str& key);
// The Call-ID map alone; -1 without a log line.
int call_port_index_by_call_id(const str& call_id);
// What call control answers a leg with; the ringing mode "true" for 180,
// "false" for 183, else empty.
struct call_answer_record {
    str pcap_path;
    bool loop = false;
    bool report_end = false;
    bool caching = false;
    bool conference = false;
    int code = 0;
    int max_duration = 0;        // seconds; 0 none
};
int call_port_set_code(const str& key, const str& prompt, const str& conference_id, const str& reason,
                       const str& ringing_mode, const str& pcap_account, const call_answer_record& record);
// The NOTIFY of a REFER's progress (final sipfrag: the subscription ends).
void ReferResponse(const str& key, const str& sipfrag);
// The answer to the REFER of that CSeq.
void ReferResponse(const str& key, uint32_t cseq, int code, const str& reason);
void call_port_send_info(const str& key, const str& content_type, const str& body);
void call_port_send_notify_event(const str& key, const str& event);
void call_port_send_refer(const str& key, const str& refer_to);
void call_port_set_credentials(const str& key, const credential_pairs& credentials);
// Links two legs' media each to the other.
void connect_call_ports(const str& key_a, const str& key_b);
// Erases the port of the index at once.
void call_port_erase(int index);
// ---- outbound legs ----
// Everything a leg that the system places needs before its first request
// leaves. A multicast leg fills only tenant, Call-ID, multicast target, To,
// codec list (the payload type number) and the preference count.
struct outbound_leg {
    int tenant = 0;
    str call_id;
    str destinations;            // comma-separated name-addr texts, the first the target
    str from, to;                // name-addr texts
    str outbound_proxy;          // a URI
    str ring_tone, ring_tone_params;
    str trunk_id;
    str registration;            // Call-ID of the registration the leg reaches
    str multicast;               // "ip:" host ":" port
    str diversion, x_group;
    str codecs, second_codecs;
    str connection_id;
    str connected_leg;           // port index as text
    str ppi, asserted_identity, rpid, privacy, charging_vector, extra_headers;
    str pcap_path;
    str referred_by;
    credential_pairs credentials;
    int pcap_account = 0;
    bool follow_redirect = false;
    int no_in_reply_to = 0;      // 1 suppresses In-Reply-To
    int max_duration = 0;        // seconds; 0 none
    std::vector<str> history_info;
    int64_t identity_date = 0;
    str identity;
    str geolocation;
    str spam_score;
    recording_metadata siprec;
    int preference_count = 256;
    // An extension's or trunk's own codecs cell is offered as it stands.
    codec_list_rule codec_rule = codec_list_rule::completed;
    bool webrtc = false;
};
// Prepares a new port completely and sends its INVITE (a multicast leg starts
// sending RTP instead); the new index. With no destination the port ends again.
int call_port_create_outbound(const outbound_leg& leg);
