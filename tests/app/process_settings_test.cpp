/*
 * Checks how settings text turns into kernel and process settings, using recorders that keep each
 * requested value without applying it. Swappiness and affinity are table-driven: every row gets
 * new recorders and an empty log, then the setting is applied and both are compared. The affinity
 * result takes a longer way, through the event pipe and the dispatcher, before it appears in the
 * log.
 */
#include "app/process_settings.h"
#include "app_test_util.h"
#include "core/tlv.h"
#include "media/media_event_handlers.h"
#include <sys/resource.h>

namespace process_settings_test {

using app_test::record;
using app_test::s;

namespace {

class process_settings_test : public app_test::app_dir_test {};

TEST_F(process_settings_test, swappiness_writes_only_a_number_to_the_kernel_file) {
    // Text without exactly one "=" is dropped silently. With one "=", a wrong path or value is
    // refused with a log line, so "=201" logs and "=10=2" does not.
    struct row {
        const char* setting;
        const char* current;
        std::vector<std::string> writes;
        bool refused;
    } rows[] = {
        {"/proc/sys/vm/swappiness=10", "60\n", {"10"}, false},
        {"/proc/sys/vm/swappiness=10", "10\n", {}, false},         // already so
        {"/proc/sys/vm/swappiness=10", "", {}, false},             // no such file: never created
        {"/proc/sys/vm/swappiness", "60\n", {}, false},            // no "="
        {"/proc/sys/vm/swappiness=10=2", "60\n", {}, false},       // two "="
        {"/etc/passwd=10", "60\n", {}, true},
        {"/proc/sys/vm/swappiness=1; reboot", "60\n", {}, true},
        {"/proc/sys/vm/swappiness=201", "60\n", {}, true},
        {"/proc/sys/vm/../vm/swappiness=10", "60\n", {}, true},
    };
    for (auto& r : rows) {
        app_test::install_recorders();
        log_clear();
        record().swappiness_content = r.current;
        ctrl_write_setting(setting_swappiness, str(r.setting));
        apply_swappiness();
        EXPECT_EQ(record().swappiness_writes, r.writes) << r.setting;
        EXPECT_EQ(app_test::logged_prefix("Swappiness setting "), r.refused) << r.setting;
    }
}

// The media thread reports its affinity as a media line through the event pipe.
TEST_F(process_settings_test, cpu_affinity_from_the_mask_text) {
    // The pipes must exist before set_cpu_affinity(), which reports its result through them.
    ASSERT_TRUE(create_thread_pipes());
    struct row {
        const char* text;
        uint32_t mask;
        bool ok;
        const char* line;
    } rows[] = {
        {"", 1, true, "Set process affinity to 1"},
        {"3", 3, true, "Set process affinity to 3"},
        {"cpu1", 1, true, "Set process affinity to 1"},
        {"0", 0, false, "Set process affinity to 0 failed"},
    };
    for (auto& r : rows) {
        app_test::install_recorders();
        // The recorder returns this as the outcome, so the failure row does not depend on the
        // machine's processors.
        record().affinity_result = r.ok;
        log_clear();
        set_cpu_affinity(str(r.text));
        ASSERT_EQ(record().affinity_masks.size(), 1u);
        EXPECT_EQ(record().affinity_masks[0], r.mask) << r.text;
        str events = read_event_pipe();
        ASSERT_FALSE(events.empty());
        // The line reaches the log only here, so the log checks have to follow the dispatch.
        dispatch_media_events(events);
        EXPECT_TRUE(app_test::logged(r.line)) << r.text;
        EXPECT_EQ(log_buffer_global().records.back().category, log_media);
        EXPECT_EQ(log_buffer_global().records.back().level, r.ok ? 5 : 2);
    }
}

TEST_F(process_settings_test, limits_and_core_dumps) {
    set_process_limits();
    EXPECT_TRUE(enable_core_dumps());
    // The comparison includes the order: stack 64 MiB, data 32 GiB and 16384 descriptors from the
    // first call, then the unlimited core size from the second.
    std::vector<std::pair<int, uint64_t>> expected = {
        {RLIMIT_STACK, 67108864ULL}, {RLIMIT_DATA, 34359738368ULL}, {RLIMIT_NOFILE, 16384}, {RLIMIT_CORE, ~0ULL}};
    EXPECT_EQ(record().limits, expected);
}

}  // namespace

}  // namespace process_settings_test
