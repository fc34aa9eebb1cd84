/*
 * Casts each typed code to its integer and encodes it, so a message is its fields joined and
 * wrapped once more under its type.
 */
#include "media/media_protocol.h"
#include "core/str.h"
#include "core/tlv.h"

str media_field_item(media_field code, const str& value) { return tlv_encode(int(code), value); }

str media_field_item(media_field code, int32_t value) { return tlv_encode_int(int(code), value); }

str media_command_item(media_command type, const str& fields) { return tlv_encode(int(type), fields); }

str media_event_item(media_event tag, const str& fields) { return tlv_encode(int(tag), fields); }
