/*
 * Exercises the loading of settings and tables at start, and the in-process restart. One group of
 * tests fills the extension table with broken PINs and watches the corruption check stop the load;
 * others follow log levels and a generated secret through the settings. Exits are recorded instead
 * of carried out, so a test can look at the state after a load that would have ended the program.
 */
#include "app/data_load.h"
#include "app_test_util.h"
#include "config/columns/extensions.h"
#include "config/columns/mohs.h"
#include "core/file.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace data_load_test {

using app_test::record;
using app_test::s;

namespace {

class data_load_test : public app_test::app_dir_test {
protected:
    void add_extension(const char* pin) {
        int id = extensions::rows.new_row(false);
        extensions::rows.set(id, extensions::mb_pin, str(pin), true, false);
    }
};

// The measure is the share of extensions whose PIN is not valid UTF-8, and it must exceed one
// half. The bytes ff and fe never occur in UTF-8, and c3 must be followed by a continuation byte,
// which 28 is not. The steps give 0 of 1, 1 of 2, 2 of 3 and 2 of 4.
TEST_F(data_load_test, corruption_measure_of_the_voicemail_pins) {
    EXPECT_FALSE(database_seems_corrupt());                  // empty table
    add_extension("1234");
    add_extension("\xff\xfe");
    EXPECT_FALSE(database_seems_corrupt());                  // 50 %: not above half
    add_extension("\xc3\x28");
    EXPECT_TRUE(database_seems_corrupt());                   // 66 %
    add_extension("");
    EXPECT_FALSE(database_seems_corrupt());                  // an empty PIN is valid: 50 %
}

TEST_F(data_load_test, corrupt_database_ends_the_start_unless_ignored) {
    add_extension("\xff");
    add_extension("\xfe");
    // One valid PIN beside two broken ones gives 2 of 3, above the limit.
    add_extension("1");
    ::testing::internal::CaptureStdout();
    load_data();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway\n");
    ASSERT_EQ(record().exits.size(), 1u);
    EXPECT_EQ(record().exits[0].first, 1);
    log_start();

    // Starts with fresh records; the exit noted above would otherwise fail the check for none
    // below.
    app_test::install_recorders();
    // The broken rows are still in the table, so only this switch makes the second load silent.
    options.corruption_check = false;
    ::testing::internal::CaptureStdout();
    load_data();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(record().exits.empty());
}

// The word true stands for level 5, digits for their own value, and another word such as "loud"
// for 0. No setting is written here for log_packets, which is expected at 5.
TEST_F(data_load_test, log_levels_from_the_settings) {
    ctrl_write_setting(setting_log_event_sip, str("true"));
    ctrl_write_setting(setting_log_event_general, str("7"));
    ctrl_write_setting(setting_log_event_dns, str("loud"));
    ctrl_write_setting(setting_log_event_mongodb, str("3"));
    apply_log_settings();
    EXPECT_EQ(log_level(log_sip), 5);
    EXPECT_EQ(log_level(log_general), 7);
    EXPECT_EQ(log_level(log_dns), 0);
    EXPECT_EQ(log_level(log_packets), 5);
    EXPECT_EQ(log_level(log_mongodb), 3);
}

// A second load reads back what the first start wrote: the secret stays, and
// the program version is stored once.
TEST_F(data_load_test, second_load_reads_the_same_settings_file) {
    load_data();
    str secret = setting_value(setting_random);
    EXPECT_FALSE(secret.empty());
    EXPECT_EQ(s(setting_value(setting_version)), "70.2.1");
    str file = load_file(str("pbx.xml"));
    EXPECT_NE(file.find(str("<version>70.2.1</version>")), -1);
    EXPECT_EQ(mohs::rows.size(), 3);
    // Empties the settings in memory, so the equal secret below can only have come from the file.
    settings_clear();
    load_data();
    EXPECT_EQ(setting_value(setting_random), secret);
    // Still three rows: the second load must not add the first start's rows again.
    EXPECT_EQ(mohs::rows.size(), 3);
    EXPECT_EQ(load_file(str("pbx.xml")), file);
}

// Links a leg to a call and takes a call port, so the restart has to clear both tables, the port
// index and the set of used ports. A port left in either of the last two would outlive its call.
TEST_F(data_load_test, restart_in_process_drops_calls_and_reports) {
    int call = cobjs.new_row();
    int leg = legs.new_row();
    legs.set(leg, leg_col::call, call);
    allocate_call_port(str("abc@host"));
    restart_in_process();
    EXPECT_EQ(cobjs.size(), 0);
    EXPECT_EQ(legs.size(), 0);
    EXPECT_EQ(call_port_index_size(), 0);
    EXPECT_TRUE(call_ports.used().empty());
    EXPECT_TRUE(app_test::logged("Restart inside the running process: calls ended, settings and tables read "
                                "again, ports opened as the settings name them"));
}

}  // namespace

}  // namespace data_load_test
