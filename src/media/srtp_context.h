// The state of one media stream in one direction under SRTP and SRTCP
// (RFC 3711, AES-CM with HMAC-SHA1, key derivation rate 0): the session keys
// of both packet kinds, the rollover counter, and the replay windows that keep
// a recorded packet from being accepted twice. Used by the RTP thread alone.
#pragma once
#include "core/owned.h"
#include "core/str.h"
#include <cstdint>

struct srtp_session_keys;

// Received packets further behind the newest accepted one than this are
// dropped as replays (RFC 3711 section 3.3.2 asks for at least 64).
constexpr int srtp_replay_window = 64;

// The tag code of field 99 (second byte): 1 = 10-byte tag, 2 = 4-byte tag,
// 0 = no tag. The suite without a tag is never installed (see set_suite).
enum class srtp_suite : int { none = 0, sha1_80 = 1, sha1_32 = 2 };

// A sliding window over 48-bit (SRTP) or 31-bit (SRTCP) packet indexes.
struct srtp_replay_state {
    bool started = false;
    uint64_t highest = 0;
    uint64_t seen = 0;   // bit i: highest - i was accepted

    // True when the index was accepted before or lies behind the window.
    bool is_replay(uint64_t index) const;
    void accept(uint64_t index);
    void reset() { started = false; highest = 0; seen = 0; }
};

class srtp_context {
public:
    str ssrc;                 // own SSRC when sending; empty when receiving
    uint32_t tag_length = 0;
    uint32_t mki_length = 0;
    uint32_t roc = 0;
    str mki_value;            // mki_length bytes, big-endian, written into sent SRTCP

    // Receive side: the SSRC the replay windows belong to and the windows.
    str replay_ssrc;
    srtp_replay_state rtp_replay;
    str rtcp_replay_ssrc;
    srtp_replay_state rtcp_replay;
    // Send side: the SSRC and highest index sent, from which the rollover
    // counter of the next packet is estimated.
    str send_ssrc;
    uint64_t send_index = 0;
    bool send_started = false;

    srtp_context();
    ~srtp_context();
    srtp_context(const srtp_context&) = delete;
    srtp_context& operator=(const srtp_context&) = delete;

    bool keyed() const { return keys_set; }
    // master_key 16 bytes, master_salt 14 bytes; SSRC may be empty. Resets the
    // rollover counter and both replay windows.
    void set_keys(const str& master_key, const str& master_salt, const str& own_ssrc);
    void reset();
    // Tag length from the field-99 code; false for the suite without SRTP tag,
    // which is refused (the caller leaves the context unkeyed).
    bool set_suite(int code);
    // The "value:length" MKI text of the call port.
    void set_mki(const str& text);
    // The length that text gives: 1 to 8, else 0 (no MKI).
    static int mki_length_of(const str& text);

    void set_rtp_index(uint16_t seq);
    void set_rtp_ssrc(const str& packet_ssrc = str());
    str transform(const str& payload, uint32_t index);
    str decrypt_rtp(const str& payload, uint16_t seq, const str& packet_ssrc);
    str rtp_tag(const str& portion) const;
    // The tag of the portion for a rollover-counter candidate, cut to length.
    str rtp_tag_for(const unsigned char* portion, int n, uint32_t candidate, int length) const;
    bool check_rtp_tag(const str& tag, const str& portion, int delta);

    void set_rtcp_index(uint32_t index);
    void set_rtcp_ssrc(const str& packet_ssrc = str());
    str encrypt_rtcp(const str& payload, uint32_t index);
    str decrypt_rtcp(const str& payload, uint32_t index, const str& packet_ssrc);
    void append_rtcp_tag(str& packet, uint32_t index) const;
    bool check_rtcp_tag(const str& packet) const;
    uint32_t rtcp_tag_length() const { return tag_length < 10 ? 10 : tag_length; }

    // ---- packet paths ----
    // Receive: authenticates the packet (header_length bytes of header) without
    // changing any state. On success *index is the 48-bit index of the
    // rollover candidate that matched and *payload_end where the tag starts.
    bool authenticate_rtp(const str& packet, int header_length, uint64_t* index, int* payload_end) const;
    // After the source rules accepted the packet's SSRC: true when the index
    // is a replay of that SSRC's stream. A new SSRC has a fresh window.
    bool rtp_replayed(const str& packet_ssrc, uint64_t index) const;
    // Takes the packet's index (rollover counter, window) and returns the
    // decrypted payload between header and payload_end.
    str accept_rtp(const str& packet, int header_length, int payload_end, uint64_t index);
    // Send: the protected packet (encrypted payload, tag appended).
    str protect_rtp(const str& packet, int header_length);
    // SRTCP: the packet with trailer and tag (index given by the caller's counter).
    str protect_rtcp(const str& packet, uint32_t index);
    // SRTCP receive: false when the tag is wrong, the packet too short or the
    // index a replay; else the plain compound packet in *plain.
    bool unprotect_rtcp(const str& packet, str* plain);

private:
    bool keys_set = false;
    // The keystreams and authentication keys, made on first keying: most
    // legs carry plain RTP and never need the kilobyte they take.
    owned<srtp_session_keys> session;
    srtp_session_keys& keys();
    const srtp_session_keys& keys() const;
};
