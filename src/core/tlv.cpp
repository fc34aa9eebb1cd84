/*
 * Builds and parses length-prefixed binary items. The encoders turn their value into bytes or
 * decimal text and end in encode_bytes, which writes header and value; tlv_put_int writes the same
 * layout straight into the caller's memory. Decoding rests on tlv_decode_at, and tlv_decode_next
 * is that call at offset 0 followed by cutting off the consumed front.
 */
#include "core/tlv.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <cstring>

namespace {

str decimal_text(int64_t value) {
    char buf[24];
    // The digits are written backwards, ending just before end, so the text starts at the returned
    // pointer.
    char* end = buf + sizeof buf;
    char* p = format_decimal_before(end, value);
    return str(p, int(end - p));
}

str encode_bytes(int type, const char* value, int64_t length) {
    str out;
    if (length < 0) length = 0;
    if (length > tlv_max_value_length) {
        LOG_AT(log_general, 2, 0,
               format_text("TLV value of %d bytes is too long for an item of type %d",
               {format_arg_int(int(length)), format_arg_int(type & 0xFF)}),
               empty_str);
        return out;
    }
    int len = int(length);
    out.reserve(len + 4);
    char* p = out.writable(len + 4);
    p[0] = char(type & 0xFF);
    // The length goes out highest byte first: 300 becomes 0, 1, 44.
    p[1] = char((len >> 16) & 0xFF);
    p[2] = char((len >> 8) & 0xFF);
    p[3] = char(len & 0xFF);
    if (len) memcpy(p + 4, value, size_t(len));
    return out;
}

}  // namespace

str tlv_encode(int type, const str& value) { return encode_bytes(type, value.data(), value.length()); }

str tlv_encode_int(int type, int32_t value) { return tlv_encode(type, decimal_text(value)); }

int tlv_put_int(char* at, int type, int32_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = format_decimal_before(end, value);
    int len = int(end - first);
    at[0] = char(type & 0xFF);
    at[1] = 0;
    at[2] = 0;
    // One byte is enough, since the longest text, -2147483648, has 11 characters.
    at[3] = char(len);
    memcpy(at + 4, first, size_t(len));
    return 4 + len;
}

str tlv_encode_uint(int type, uint32_t value) { return tlv_encode(type, decimal_text(value)); }

str tlv_encode_bool(int type, bool value) { return tlv_encode(type, value ? true_str : false_str); }

str tlv_encode_cstr(int type, const char* text) {
    return encode_bytes(type, text ? text : "", text ? int64_t(strlen(text)) : 0);
}

bool tlv_decode_at(const str& buffer, int& offset, int& type, str& value) {
    int rest = buffer.length() - offset;
    if (offset < 0 || rest <= 3) return false;
    const unsigned char* b = buffer.udata() + offset;
    type = b[0];
    int len = (int(b[1]) << 16) | (int(b[2]) << 8) | int(b[3]);
    // type is already assigned here, while offset and value still have their old contents. With a
    // length field of 6, rest must be at least 10.
    if (rest < len + 4) return false;
    value = buffer.substr(offset + 4, len);
    offset += len + 4;
    return true;
}

bool tlv_decode_next(str& buffer, int& type, str& value) {
    int offset = 0;
    if (!tlv_decode_at(buffer, offset, type, value)) return false;
    buffer = buffer.substr(offset);
    return true;
}
