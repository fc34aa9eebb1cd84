/*
 * Builds the framed XML replies sent to clients and takes apart the XML of their requests.
 * Outgoing bodies pass through csta_frame, and the reply helpers copy bytes 4 to 7 of the request
 * header into the new frame, so a reply carries the invoke id of its request. Incoming bodies go
 * to csta_root for the outer element and its content to csta_children for a flat list; both rest
 * on read_element, which matches tags as plain text and returns content still escaped. No state is
 * kept between calls.
 */
#include "integrations/csta/csta_frame.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "util/xml.h"

const char* const csta_ns_ed3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
const char* const csta_ns_ed4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char* const csta_ns_appl = "http://www.ecma-international.org/standards/ecma-354/appl_session";
const char* const csta_event_invoke_id = "9999";

str csta_frame(const str& invoke_id, const str& body) {
    // The 4 stands for the leading bytes, which the length counts too. A 4-byte invoke id and a
    // 300-byte body make 308, sent as the bytes 0, 0, 1, 52.
    int length = invoke_id.length() + body.length() + 4;
    if (length > csta_frame_limit) return str();
    str out;
    out.reserve(length);
    char head[4] = {0, 0, char((length >> 8) & 255), char(length & 255)};
    out.append(head, 4);
    out += invoke_id;
    out += body;
    return out;
}

str csta_error_body(const str& value) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CSTAErrorCode xmlns=\"");
    out += csta_ns_ed4;
    out += "\">\r\n  <operation>";
    out += xml_escape(value);
    out += "</operation>\r\n</CSTAErrorCode>";
    return out;
}

str csta_framed_error(const str& header, const str& value) {
    return csta_frame(header.substr(4, 4), csta_error_body(value));
}

str csta_empty_response(const str& name) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<");
    out += name;
    out += " xmlns=\"";
    out += csta_ns_ed4;
    out += "\"/>";
    return out;
}

// An empty result from csta_frame can only mean that the body was too long, since even an empty
// body yields the four leading bytes. The error sent instead has a short fixed body.
str csta_reply_frame(const str& header, const str& body, int tenant) {
    str frame = csta_frame(header.substr(4, 4), body);
    if (!frame.empty()) return frame;
    LOG_AT_WITH_DOMAIN(log_csta, 4, tenant,
                       format_text("Reply of %d bytes does not fit a CSTA frame", {format_arg_int(body.length())}));
    return csta_framed_error(header, str("serverResourcesBusy"));
}

// The invoke id "0001" becomes "30303031". A header shorter than 8 bytes gives fewer digits.
str csta_invoke_hex(const str& header) {
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 4; i < 8 && i < header.length(); i++) {
        int b = header.at(i);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

str csta_name(const str& tag) { return xml_local_name(tag).to_lower(); }

str csta_child::text() const { return xml_unescape(raw); }

namespace {

// Gives the position from the start of the text, or -1 if the byte is absent or from lies past the
// end.
int find_byte(const str& t, char c, int from) {
    if (from < 0) from = 0;
    if (from >= t.length()) return -1;
    const void* hit = __builtin_memchr(t.data() + from, c, size_t(t.length() - from));
    return hit ? int(static_cast<const char*>(hit) - t.data()) : -1;
}

bool name_end(int c) { return c == 0 || c == '>' || c == '/' || xml_is_blank(c); }

// From the '<' of an element at p: its tag, its raw content and the end of the
// element. False when the element does not end in the text.
bool read_element(const str& t, int p, str& tag, str& content, int& end) {
    int n = t.length();
    int q = p + 1;
    while (q < n && !name_end(t.at(q))) q++;
    tag = t.substr(p + 1, q - p - 1);
    int close = find_byte(t, '>', q);
    if (close < 0) return false;
    // A self-closing element such as <a/> has no end tag to look for.
    if (t.at(close - 1) == '/') {
        content = str();
        end = close + 1;
        return true;
    }
    // The matching end tag, counting nested elements of the same name.
    str open_tag = str("<") + tag;
    str end_tag = str("</") + tag;
    // For <a><a>x</a></a> the inner start tag raises the depth to 2, the first end tag lowers it
    // to 1 and the second to 0, so the content is <a>x</a>.
    int depth = 1;
    int from = close + 1;
    while (true) {
        int e = t.find(end_tag, from);
        if (e < 0) return false;
        // Skips longer names that merely begin alike: inside <device>, a <deviceID> is no nested
        // device.
        int o = t.find(open_tag, from);
        while (o >= 0 && o < e && !name_end(t.at(o + open_tag.length()))) o = t.find(open_tag, o + 1);
        if (o >= 0 && o < e) {
            int oc = find_byte(t, '>', o);
            if (oc < 0) return false;
            // A self-closing nested element has no end tag, so it must not raise the depth.
            if (t.at(oc - 1) != '/') depth++;
            from = oc + 1;
            continue;
        }
        int ee = find_byte(t, '>', e);
        if (ee < 0) return false;
        if (--depth == 0) {
            content = t.substr(close + 1, e - close - 1);
            end = ee + 1;
            return true;
        }
        from = ee + 1;
    }
}

void walk(const str& t, std::vector<csta_child>& out, int depth) {
    // Bounds the recursion on deeply nested input. Deeper elements get no entry of their own but
    // remain in the raw content of their ancestors.
    if (depth > 16) return;
    int p = 0;
    int n = t.length();
    while (true) {
        p = find_byte(t, '<', p);
        if (p < 0 || p + 1 >= n) return;
        int c = t.at(p + 1);
        if (c == '/' || c == '?' || c == '!') {
            // A comment may contain '>', so it is skipped up to its "-->"; the others end at the
            // next '>'.
            int q = c == '!' && t.substr(p, 4) == "<!--" ? t.find(str("-->"), p) : find_byte(t, '>', p);
            if (q < 0) return;
            p = q + 1;
            continue;
        }
        str tag, content;
        int end = 0;
        // An element without an end stops the walk at this level; entries already collected are
        // kept.
        if (!read_element(t, p, tag, content, end)) return;
        // Added before the descent, which is what puts parents ahead of their children.
        out.push_back(csta_child{csta_name(tag), content});
        if (content.contains('<')) walk(content, out, depth + 1);
        p = end;
    }
}

}  // namespace

std::vector<csta_child> csta_children(const str& content) {
    std::vector<csta_child> out;
    walk(content, out, 0);
    return out;
}

bool csta_root(const str& body, str& tag, str& content) {
    int p = 0;
    int n = body.length();
    while (true) {
        p = find_byte(body, '<', p);
        if (p < 0 || p + 1 >= n) return false;
        int c = body.at(p + 1);
        if (c == '?' || c == '!') {
            int q = c == '!' && body.substr(p, 4) == "<!--" ? body.find(str("-->"), p) : find_byte(body, '>', p);
            if (q < 0) return false;
            p = q + 1;
            continue;
        }
        if (c == '/') return false;
        int end = 0;
        // Only the first element counts; whatever follows it in the body is ignored.
        return read_element(body, p, tag, content, end);
    }
}
