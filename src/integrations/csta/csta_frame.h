// The binary frame around every CSTA message, the request-name and child
// readers that let clients use any namespace prefix and letter case, and the
// reply builders shared by every CSTA request handler.
#pragma once
#include "core/str.h"
#include <vector>

class int_set;

extern const char* const csta_ns_ed3;
extern const char* const csta_ns_ed4;
extern const char* const csta_ns_appl;   // written with xmlns:xsi
// Every event frame carries this invoke id.
extern const char* const csta_event_invoke_id;
// The largest frame a 16-bit length can describe.
constexpr int csta_frame_limit = 65535;

// Two zero bytes, the big-endian length of invoke id plus body plus 4, the
// invoke id, the body. A frame that would not fit 16 bits comes back empty:
// the caller decides what to send instead.
str csta_frame(const str& invoke_id, const str& body);
str csta_error_body(const str& value);
str csta_framed_error(const str& header, const str& value);
str csta_empty_response(const str& name);
// The request's frame for the reply body; a body too long to frame becomes
// the framed "serverResourcesBusy" error, with a CSTA level-4 line.
str csta_reply_frame(const str& header, const str& body, int tenant);
// The invoke id of the header (bytes 4-7) as two hexadecimal digits per byte.
str csta_invoke_hex(const str& header);

// The lower-cased local name of a tag.
str csta_name(const str& tag);

// One element met while walking a request's content.
struct csta_child {
    str name;      // lower-cased local name
    str raw;       // content as sent (still escaped)
    str text() const;   // entities resolved
};
// Every element of the content, descendants included, in document order;
// parents come before their children.
std::vector<csta_child> csta_children(const str& content);
// The root element of a message body: its tag as sent and its raw content,
// after a leading XML declaration and comments. False when there is none.
bool csta_root(const str& body, str& tag, str& content);

// The shape of every handler of the request table: tenant id, the session's
// accounts, the 8-byte header, the root's raw content and the reply frame.
using csta_request_handler = void (*)(int tenant, const int_set& accounts, const str& header, const str& content,
                                      str& reply);
