#include "core/str.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include <gtest/gtest.h>
#include <string>

namespace media_protocol_test {

namespace {

std::string bytes(const str& v) { return std::string(v.data(), size_t(v.length())); }

// The wire form of messages each side writes: a type byte, a 24-bit length,
// the value; fields the same way inside.
TEST(media_protocol, messages_on_the_wire) {
    struct row {
        const char* label;
        str item;
        std::string wire;
    } rows[] = {
        {"log line of the media thread",
         media_event_item(media_event::log_line, media_field_item(media_field::log_level, 5) +
                                                     media_field_item(media_field::log_text, str("up"))),
         std::string("1\0\0\x0b\xa2\0\0\x01" "5B\0\0\x02up", 15)},
        {"setting record",
         media_command_item(media_command::setting_changed, media_field_item(media_field::setting_name, str("a")) +
                                                                media_field_item(media_field::setting_value, str("1"))),
         std::string("\x27\0\0\x0a\x4f\0\0\x01" "a\x9d\0\0\x01" "1", 14)},
        {"audio cache piece",
         media_command_item(media_command::audio_cache_entry, media_field_item(media_field::cache_flags, str("r"))),
         std::string(">\0\0\x05?\0\0\x01r", 9)},
        {"port deletion", media_command_item(media_command::delete_port, media_field_item(media_field::port_index, 7)),
         std::string("\x01\0\0\x05\x38\0\0\x01" "7", 9)},
    };
    for (const row& r : rows) EXPECT_EQ(bytes(r.item), r.wire) << r.label;
}

// The fields of a value: the last of a repeated code counts, the text code
// keeps every value in order, numbers read as decimal text.
TEST(media_protocol, fields_of_a_value) {
    str value = media_field_item(media_field::port_index, 3) + media_field_item(media_field::capture_record, str("a")) +
                media_field_item(media_field::capture_record, str("b")) + media_field_item(media_field::port_index, 4) +
                media_field_item(media_field::dtls_clean, str("true"));
    media_fields f(value);
    EXPECT_EQ(f.number(media_field::port_index, -1), 4);
    EXPECT_EQ(f.number(media_field::media_load, -1), -1);
    ASSERT_EQ(f.texts.size(), 2u);
    EXPECT_EQ(bytes(f.texts[0]), "a");
    EXPECT_EQ(bytes(f.text(media_field::capture_record)), "b");
    EXPECT_TRUE(f.flag(media_field::dtls_clean));
    EXPECT_FALSE(f.has(media_field::keep));
}

}  // namespace

}  // namespace media_protocol_test
