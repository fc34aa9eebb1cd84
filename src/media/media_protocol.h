// The protocol between the control thread and the media thread. Every message
// through a pipe is one type-length-value item: commands flow to the media
// thread through the command pipe, events back through the event pipe; the
// value of an item is a sequence of type-length-value fields keyed by field
// code. Senders and receivers name types, tags and codes only through these
// enums; the numbers are the wire format.
#pragma once
#include "core/media_protocol_numbers.h"
#include <cstdint>

class str;

// One field of a message value: decimal text for a number.
str media_field_item(media_field code, const str& value);
str media_field_item(media_field code, int32_t value);
// A whole message from its fields.
str media_command_item(media_command type, const str& fields);
str media_event_item(media_event tag, const str& fields);
