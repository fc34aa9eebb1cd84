// sdp: the in-memory form of an SDP session description as SIP message bodies
// carry it: the session values, the session attribute lines and one sdp_media
// per media description. Parsed from a body and printed back as a template in
// which the transport fills in the address type.
#pragma once
#include "core/str.h"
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

    // Equal in every field but type, lists line by line in order.
    bool operator==(const sdp& o) const;
    bool operator!=(const sdp& o) const { return !(*this == o); }

private:
    struct unset_tag {};
    explicit sdp(unset_tag) {}
    void parse(const str& text);
};
