// The message-waiting state of a mailbox of 1,000 voicemails, each with its
// file on disk: the counts are taken again (every file's presence checked)
// and compared with the stored text, as after every change of the mailbox.
// No outside program keeps this state, so the line compares with a budget of
// 400 us. A loop replaying its system calls (one stat of each message file)
// is printed beside it for information: no floor, and never the budget.
#include "bench/core/bench_ratio.h"
#include "bench/features/mailbox_bench_setup.h"
#include "config/account_settings.h"
#include "config/columns/messages.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/voicemail/voicemail_messages.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include <cstdio>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

using namespace mailbox_bench;

int add_message(uint64_t start_us, int i) {
    int m = messages::rows.new_row(false);
    str file = format_text("recordings/msg%d.wav", {format_arg_int(m)});
    messages::rows.set(m, messages::user, str(owner), false, true);
    messages::rows.set(m, messages::type, str("vmail"), false, true);
    messages::rows.set(m, messages::new_, str(i % 3 == 0 ? "false" : "true"), false, true);
    messages::rows.set(m, messages::urgent, str(i % 7 == 0 ? "urgent" : ""), false, true);
    messages::rows.set(m, messages::filename, file, false, true);
    messages::rows.set(m, messages::start, usec_time(start_us).to_text(), true, true);
    write_file_atomic(str("RIFF"), file, false);
    return m;
}

}  // namespace

int main() {
    setup_tables();
    make_parent_directories(str("recordings/x"));
    // Messages of the last days: every file is checked.
    uint64_t start = usec_time::now().v - 864000000000ull;
    for (int i = 0; i < 1000; i++) add_message(start + uint64_t(i) * 1000, i);
    mwi_update_state_run(owner);
    str expected = account_setting(owner, str("vm_indicator"));
    if (!(expected == "666/334 (95/48)")) {
        fprintf(stderr, "mwi_update: state %.*s\n", expected.length(), expected.data());
        return 1;
    }
    volatile int sink = 0;
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + int(mwi_update_state_run(owner));
    });
    (void)sink;
    double floor_us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++)
            for (int m : messages::rows.find_all(messages::user, str(owner))) {
                struct stat st;
                str file = messages::rows.get(m, messages::filename);
                std::string path(file.data(), size_t(file.length()));
                sink = sink + (stat(path.c_str(), &st) == 0 ? int(st.st_size) : 0);
            }
    });
    printf("mwi_update: %.0f us of CPU for the counts, %.0f us for one stat of each of the 1000 files (information, "
           "no floor)\n",
           us, floor_us);
    bench::print_budget("mwi_update", us, 400, "us");
    return 0;
}
