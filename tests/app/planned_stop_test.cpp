/*
 * Sets a stop event and an action in the settings, calls check_reboot() and reads the outcome from
 * the recorders, the log, the tables and the reason file. The event decides when the stop happens,
 * the action whether the process or the machine goes down. A stop that has to wait leaves the
 * event in place, so the tests call check_reboot() again after changing what it waits for. The
 * recorders stand in for the platform, which lets the code after an exit or a reboot run on inside
 * the test.
 */
#include "config/columns/registrations.h"
#include "web/software_update.h"
#include "app/planned_stop.h"
#include "app_test_util.h"
#include "core/file.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace planned_stop_test {

using app_test::logged;
using app_test::record;
using app_test::s;

namespace {

class planned_stop_test : public app_test::app_dir_test {
protected:
    void request(const char* event, const char* action) {
        ctrl_write_registry(setting_reboot_event, str(event), true);
        ctrl_write_registry(setting_reboot_action, str(action), true);
    }
    std::string reason_file() { return s(load_file(str("reboot.txt"), true)); }
};

// Restarting the whole machine must be asked for by name; an unset action
// only ends the process.
TEST_F(planned_stop_test, empty_or_exit_action_ends_the_process) {
    for (const char* action : {"", "exit"}) {
        // Fresh recorders for each action, or the second round would find two exits and four
        // sleeps.
        app_test::install_recorders();
        // This row gives the later size check its meaning: the stop has to empty a table that held
        // something.
        int reg = registrations::rows.new_row(true);
        (void)reg;
        request("next", action);
        check_reboot();
        ASSERT_EQ(record().exits.size(), 1u) << action;
        EXPECT_EQ(record().exits[0], (std::pair<int, bool>{0, false}));
        EXPECT_EQ(record().reboots, 0);
        EXPECT_EQ(reason_file(), "{\"reason\":\"exit\"}");
        // The event must be gone from the saved file too, or the next start would read it again.
        EXPECT_TRUE(setting_value(setting_reboot_event).empty());
        EXPECT_NE(load_file(str("pbx.xml")).find(str("<reboot_event/>")), -1);
        EXPECT_EQ(registrations::rows.size(), 0);
        EXPECT_TRUE(logged("Automatic shutdown"));
        EXPECT_EQ(record().sleeps, (std::vector<int>{10, 1}));
    }
    EXPECT_FALSE(reboot_action_restarts_machine(str("")));
    EXPECT_FALSE(reboot_action_restarts_machine(str("exit")));
    EXPECT_TRUE(reboot_action_restarts_machine(str("reboot")));
}

TEST_F(planned_stop_test, other_action_restarts_the_machine_through_the_platform) {
    request("force", "reboot");
    check_reboot();
    EXPECT_EQ(record().reboots, 1);
    EXPECT_TRUE(record().exits.empty());
    EXPECT_EQ(reason_file(), "{\"reason\":\"reboot\"}");
    EXPECT_TRUE(logged("Automatic reboot"));
    EXPECT_TRUE(logged("The PBX will be rebooted in 10 seconds..."));
    // The recorder's reboot_machine returns false, so the path after a refused reboot runs as
    // well, with its longer sleeps.
    EXPECT_TRUE(logged("Reboot failed"));
    EXPECT_EQ(record().sleeps, (std::vector<int>{10, 10, 60}));
}

TEST_F(planned_stop_test, waits_for_calls_and_forces_them_down) {
    int call = cobjs.new_row();
    int leg = legs.new_row();
    legs.set(leg, leg_col::call, call);
    request("next", "exit");
    check_reboot();
    // One leg holds back "next" and the event stays set; "force" removes legs and calls and then
    // exits.
    EXPECT_TRUE(record().exits.empty());
    EXPECT_EQ(s(setting_value(setting_reboot_event)), "next");
    request("force", "exit");
    check_reboot();
    EXPECT_EQ(legs.size(), 0);
    EXPECT_EQ(cobjs.size(), 0);
    EXPECT_EQ(record().exits.size(), 1u);
}

TEST_F(planned_stop_test, update_waits_for_a_successful_update) {
    request("update", "");
    // The update's state is not part of the settings, so it is reset before and after the test.
    software_update_reset();
    check_reboot();
    EXPECT_TRUE(record().exits.empty());
    software_update_failed();
    check_reboot();
    EXPECT_TRUE(record().exits.empty());
    software_update_succeeded();
    check_reboot();
    ASSERT_EQ(record().exits.size(), 1u);
    EXPECT_EQ(record().exits[0], (std::pair<int, bool>{0, true}));
    EXPECT_EQ(reason_file(), "{\"reason\":\"update\"}");
    // Unlike "next", the "update" event survives the exit, and the exit's flag is true.
    EXPECT_EQ(s(setting_value(setting_reboot_event)), "update");
    software_update_reset();
}

TEST_F(planned_stop_test, wait_and_unknown_words_do_nothing) {
    for (const char* event : {"wait", "later", ""}) {
        request(event, "exit");
        check_reboot();
    }
    EXPECT_TRUE(record().exits.empty());
    EXPECT_EQ(record().reboots, 0);
}

}  // namespace

}  // namespace planned_stop_test
