// Type-length-value items: the tagged binary records of the messages between the
// control thread and the RTP thread. An item is one type byte, a 24-bit length
// (most significant byte first) and the value bytes, with nothing in between.
#pragma once
#include <cstdint>

class str;

// The largest value an item can carry: its length must fit the 24-bit field.
constexpr int tlv_max_value_length = 0xFFFFFF;

// One item of the low 8 bits of type and the value. A value too long for the
// length field gives the empty text and a log line, never a wrong length.
str tlv_encode(int type, const str& value);
str tlv_encode_int(int type, int32_t value);     // decimal text
// The bytes tlv_encode_int makes, written at at, which has room for
// tlv_int_item_room; returns how many. For encoders that put many items into
// one buffer without a text per item.
constexpr int tlv_int_item_room = 4 + 11;
int tlv_put_int(char* at, int type, int32_t value);
str tlv_encode_uint(int type, uint32_t value);   // decimal text
str tlv_encode_bool(int type, bool value);       // "true" or "false"
str tlv_encode_cstr(int type, const char* text); // without its terminator

// Takes the first complete item off the front of buffer. False when the buffer
// holds no complete item yet; buffer and value are then unchanged (type is set
// as soon as the header's first byte is there).
bool tlv_decode_next(str& buffer, int& type, str& value);
// The item that starts at offset, which then moves past it; false (nothing
// changed) when no complete item starts there. A reader of a whole message
// walks it this way instead of cutting the front off the rest at every item.
bool tlv_decode_at(const str& buffer, int& offset, int& type, str& value);
