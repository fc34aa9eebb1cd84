// sdp: the in-memory form of an SDP session description as SIP message bodies
// carry it: the session values, the session attribute lines and one sdp_media
// per media description. Parsed from a body and printed back as a template in
// which the transport fills in the address type.
#pragma once
#include "core/str.h"
#include <set>
#include <vector>

struct sdp_media {
    str type;                    // "audio", "video", "image", ...
    str port;                    // as written; may be a placeholder
    str proto;                   // "RTP/AVP", ... or "{x-pre-avp}"
    std::vector<str> formats;    // payload type numbers, "t38", ...
    std::vector<str> attributes; // every other "x=" line of the section, whole
    str direction;               // "a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive" or empty

    bool operator==(const sdp_media& o) const;
    bool operator!=(const sdp_media& o) const { return !(*this == o); }

    // The port, read as a number, is above 0.
    bool is_active() const;
    // A line "a=" + name (no colon needed: "rtcp-mux" finds the flag line).
    bool has_attribute(const char* name) const;
    // The rest of the first line "a=" + name + ":", empty when none.
    str attribute(const char* name) const;
    // The rests of all such lines, in order.
    std::vector<str> attributes_named(const char* name) const;
    // The value of the first rtpmap line of the payload type ("101
    // telephone-event/8000"), empty when none.
    str rtpmap(int payload_type) const;
    void remove_rtpmap(int payload_type);
    // The value of the first ptime line, empty when none.
    str ptime() const;
};

class sdp {
public:
    str type;                 // "offer" or "answer" on a description built here; not printed
    str origin_user;
    str session_id;
    str session_version;
    str origin_address;
    str timing;
    str session_name;
    str bandwidth;            // modifier, colon and number
    str connection_address;
    std::vector<str> attributes;   // session "a=" lines other than direction lines
    std::vector<sdp_media> media;

    // Defaults: origin user "-", session name "-", timing "0 0", a random session id.
    sdp();
    // Keeps whatever the text holds; never fails.
    static sdp from_text(const str& text);
    // The same, made in place (a list's emplace_back).
    explicit sdp(const str& text) { parse(text); }
    str to_text() const;

    // Back to the defaults: everything empty but the origin user "-", the
    // session name "-", the timing "0 0" and a new random session id.
    void reset();

    // Media lookups; media types compare byte for byte.
    bool has_media(const char* type) const;
    // The first media description of the type, else a shared empty one that
    // is not active.
    const sdp_media& find_media(const char* type) const;
    str media_port(const char* type) const;
    // The formats of every description of the type as numbers (not a number: 0).
    std::set<int> payload_types(const char* type) const;
    // No media description, or the first one has no formats.
    bool is_empty() const;
    // The first audio description's direction word; "sendrecv" without one.
    str audio_direction() const;
    // Every audio description gets "a=" + the word.
    void set_audio_direction(const str& word);
    // A session line "a=" + name + ":"; its rest.
    bool has_attribute(const char* name) const;
    str attribute(const char* name) const;

    // Equal in every field but type, lists line by line in order.
    bool operator==(const sdp& o) const;
    bool operator!=(const sdp& o) const { return !(*this == o); }

private:
    struct unset_tag {};
    explicit sdp(unset_tag) {}
    void parse(const str& text);
};

// Values the peer writes in its SDP lines.
// A port as a number; 0 (unset) outside 1 to 65535 or not a number.
int sdp_port_number(const str& text);
// An address as raw bytes; empty when it does not parse.
str sdp_address_bytes(const str& text);
// The rest of a c= line, "IN IP4 <address>" or "IN IP6 <address>": the
// address as raw bytes, empty for anything else.
str sdp_connection_address(const str& rest);
