/*
 * Checks how settings written on the control side reach the RTP side's own copy. A write raises
 * setting_written, the mirror subscribed to it puts one setting_changed item on the pipe, and
 * media_setting_receive stores the fields for media_setting_value to read. Nothing is sent until
 * media_settings_sync has passed on the whole set, closed by a record named "finished". Some tests
 * read the sender's items from pipe_items(), others feed the receiver directly, and calls() shows
 * what was triggered in the media code.
 */
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "core/tlv.h"
#include "media/media_engine.h"
#include "media/media_protocol.h"
#include "config/config_start.h"
#include "media/media_start.h"
#include "media/settings_media.h"
#include "storage/table.h"
#include "tests/config/settings_fixture.h"

namespace settings_media_test {

using namespace settings_test;

namespace {

struct record {
    std::string name, value;
};

// Takes a pipe item apart as the RTP thread's dispatcher does.
bool decode(const str& item, record& out, str& fields) {
    // Decoding consumes its input, so the work is done on a copy and the caller's item stays
    // whole.
    str buffer = item;
    int type = 0;
    // The item must hold exactly one outer element: bytes left over after it fail the check just
    // as a wrong type does.
    if (!tlv_decode_next(buffer, type, fields) || type != int(media_command::setting_changed) || !buffer.empty())
        return false;
    str rest = fields, v;
    // Callers reuse one record, so it is reset here; otherwise an item lacking a field would show
    // the previous item's text.
    out = record();
    while (tlv_decode_next(rest, type, v)) {
        if (type == int(media_field::setting_name)) out.name = s(v);
        else if (type == int(media_field::setting_value)) out.value = s(v);
        else return false;
    }
    // The loop also ends on bytes that do not parse; only an empty rest means that every field was
    // read.
    return rest.empty();
}

// Builds the inner fields alone, without the setting_changed wrapper, because that is the form
// media_setting_receive takes.
str fields_of(const std::string& name, const std::string& value) {
    str f = media_field_item(media_field::setting_name, t(name));
    f += media_field_item(media_field::setting_value, t(value));
    return f;
}

}  // namespace

// The settings fixture with the mirror's real sender in place of its recorder,
// and the mirror on both sides back at its start state.
class settings_media : public settings_dir_test {
protected:
    void SetUp() override {
        settings_dir_test::SetUp();
        media_settings_clear();
        config_start();
        setting_written.subscribe(media_mirror_setting_written);
    }
    void TearDown() override {
        // The subscription does not end with the test object, so it is removed before the state it
        // works on is cleared.
        setting_written.unsubscribe(media_mirror_setting_written);
        media_settings_clear();
        settings_dir_test::TearDown();
    }
};

TEST_F(settings_media, nothing_goes_before_the_start_up_transfer) {
    settings_apply_defaults();
    schema_load_tables();
    int t1 = domains::rows.new_row(false), t2 = domains::rows.new_row(false);
    domains::rows.set(t1, domains::log_level, str("regs=true"), false, false);
    (void)t2;

    // One write through each operation, since both must be held back.
    ctrl_write_setting(setting_ip_http_port, str("8080"));
    ctrl_write_registry(setting_sys_name, str("pbx1"), false);
    EXPECT_TRUE(pipe_items().empty());

    calls().clear();
    media_settings_sync();
    EXPECT_FALSE(media_setting_hold);
    ASSERT_EQ(pipe_items().size(), size_t(setting_count) + 1);
    // Items come in index order, which is why a setting's index also finds its item further down.
    for (int i = 0; i < setting_count; i++) {
        record r;
        str fields;
        ASSERT_TRUE(decode(pipe_items()[size_t(i)], r, fields)) << i;
        EXPECT_EQ(r.name, s(setting_name(i)));
        EXPECT_EQ(r.value, s(setting_value(i)));   // the codec lists as numbers
    }
    record r;
    str fields;
    ASSERT_TRUE(decode(pipe_items()[setting_ip_http_port], r, fields));
    // The value written during the hold is not lost: the transfer sends what the setting holds
    // now.
    EXPECT_EQ(r.value, "8080");
    ASSERT_TRUE(decode(pipe_items().back(), r, fields));
    EXPECT_EQ(r.name, "finished");
    EXPECT_EQ(r.value, "true");
    // The order counts: the codec list first, then one entry per domain row. The second row has no
    // log level and still gets its entry, with empty text.
    std::vector<std::string> want = {"codecs:0 8 opus 9 18", "domain_log:" + std::to_string(t1) + ":regs=true",
                                     "domain_log:" + std::to_string(t2) + ":"};
    EXPECT_EQ(calls(), want);

    // From now on every write is mirrored, by either operation.
    pipe_items().clear();
    ctrl_write_setting(setting_ip_http_port, str("8081"));
    ctrl_write_registry(setting_codec_prefmobile, str("g722 opus"), false);
    ASSERT_EQ(pipe_items().size(), 2u);
    ASSERT_TRUE(decode(pipe_items()[1], r, fields));
    EXPECT_EQ(r.name, "codec_prefmobile");
    // The codec names are translated on the way: g722 becomes its RTP payload type 9, while opus
    // stays a name.
    EXPECT_EQ(r.value, "9 opus");
    domains::rows.delete_all_rows();
}

TEST_F(settings_media, the_copy_follows_the_records) {
    settings_apply_defaults();
    ctrl_write_registry(setting_mcast_addresses, str("239.1.1.1"), false);
    // The pipe delivers each item to the RTP side's receiver.
    rtp_pipe_send.provide([](const str& item) {
        // This runs inside the send call, so the copy is already complete when media_settings_sync
        // returns.
        str buffer = item, fields;
        int type = 0;
        if (tlv_decode_next(buffer, type, fields) && type == int(media_command::setting_changed))
            media_setting_receive(fields);
    });
    calls().clear();
    media_settings_sync();
    EXPECT_TRUE(media_settings_complete());
    for (int i = 0; i < setting_count; i++) EXPECT_EQ(s(media_setting_value(i)), s(setting_value(i))) << i;
    // "finished" opened the ports once, then the codec list was set.
    ASSERT_GE(calls().size(), 2u);
    EXPECT_EQ(calls()[0], "multicast");
    EXPECT_EQ(calls()[1], "codecs:0 8 opus 9 18");

    // Settings cleared in place (acme_url) keep their old text on the RTP side.
    settings_store_value(setting_acme_account, str("acct"));
    ctrl_write_setting(setting_acme_account, str("acct"));
    ctrl_write_registry(setting_acme_cert_type, str("rsa"), false);
    // The record is empty by now while the copy still reads "acct", so the clearing itself was not
    // mirrored.
    EXPECT_EQ(value(setting_acme_account), "");
    EXPECT_EQ(s(media_setting_value(setting_acme_account)), "acct");
}

TEST_F(settings_media, multicast_settings_reopen_the_ports_after_the_transfer) {
    struct {
        const char* name;
        const char* value;
        bool reopens;
    } steps[] = {
        {"mcast_ttl", "4", false},          // before "finished": only stored
        {"finished", "true", true},
        {"mcast_ttl", "4", false},          // unchanged
        {"mcast_ttl", "8", true},
        {"MCAST_ADDRESSES", "239.0.0.1", true},   // names in any case
        {"sys_name", "x", false},
        {"no_such_setting", "1", false},
    };
    // The steps build on each other. The first stores 4 without reopening, so the third finds 4
    // unchanged and does nothing, and 8 then differs and reopens.
    for (const auto& st : steps) {
        calls().clear();
        media_setting_receive(fields_of(st.name, st.value));
        EXPECT_EQ(calls().size(), st.reopens ? 1u : 0u) << st.name << "=" << st.value;
    }
    EXPECT_EQ(s(media_setting_value(setting_mcast_ttl)), "8");
    EXPECT_EQ(s(media_setting_value(setting_mcast_addresses)), "239.0.0.1");
    EXPECT_EQ(s(media_setting_value(setting_sys_name)), "x");
    // Indexes just outside the valid range, -1 and setting_count, read as empty text.
    EXPECT_EQ(s(media_setting_value(-1)), "");
    EXPECT_EQ(s(media_setting_value(setting_count)), "");

    // A record without value field stores the empty text.
    media_setting_receive(media_field_item(media_field::setting_name, str("sys_name")));
    // The "x" stored by the table above is replaced, not kept.
    EXPECT_EQ(s(media_setting_value(setting_sys_name)), "");
}

TEST_F(settings_media, string_vector_access) {
    std::vector<str> v;
    EXPECT_EQ(str_vector_get(v, 0).length(), 0);
    // Setting index 3 of an empty vector grows it to 4 entries, with 0 to 2 left empty.
    str_vector_set(v, 3, str("d"));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(s(str_vector_get(v, 3)), "d");
    EXPECT_EQ(s(str_vector_get(v, 1)), "");
    EXPECT_EQ(s(str_vector_get(v, 4)), "");
    EXPECT_EQ(s(str_vector_get(v, -1)), "");
    // A negative index is ignored on writing: the size stays 4.
    str_vector_set(v, -2, str("x"));
    str_vector_set(v, 1, str("b"));
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(s(str_vector_get(v, 1)), "b");
}

// The media area's start subscribes the mirror once, however often it runs.
TEST(media_start, registering_again_adds_nothing) {
    // An earlier start may have left the mirror subscribed; then the count taken next would
    // already include it and could not rise by one.
    setting_written.unsubscribe(media_mirror_setting_written);
    int before = setting_written.subscriber_count();
    media_start();
    media_start();
    EXPECT_EQ(setting_written.subscriber_count(), before + 1);
    EXPECT_EQ(rtp_pipe_send.current(), &write_command_pipe);
    setting_written.unsubscribe(media_mirror_setting_written);
}

}  // namespace settings_media_test
