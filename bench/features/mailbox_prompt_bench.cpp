// The mailbox's work when a caller arrives: the announcement's prompt with a
// personal greeting and every option (operator, previous party, cell phone),
// and the first state of a caller in a mailbox of 500 messages whose limit
// is 500 under the "room" policy (the oldest message goes, and one is left
// again for the next round, its row write counted in). No outside program
// composes these prompts, so each line compares with a fixed budget.
#include "bench/core/bench_ratio.h"
#include "bench/features/mailbox_bench_setup.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/voicemail_messages.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <time.h>
#include <unistd.h>

namespace {

using namespace mailbox_bench;

void set_owner(const char* column, const char* value) {
    extensions::rows.set(users::rows.get(owner, users::id).to_int(), column_named(extensions::rows, str(column)), str(value), false, false);
}

int add_message(uint64_t start_us) {
    int m = messages::rows.new_row(false);
    messages::rows.set(m, messages::user, str(owner), false, true);
    messages::rows.set(m, messages::type, str("vmail"), false, true);
    messages::rows.set(m, messages::new_, str("true"), false, true);
    messages::rows.set(m, messages::start, usec_time(start_us).to_text(), true, true);
    return m;
}

void announcement_bench() {
    set_owner("prompts", "{\"personal1\":true,\"greeting\":\"1\",\"name\":true}");
    set_owner("mb_offer_cell", "true");
    {
        // The figure counts only when every option is composed.
        mailbox_call v(*cobjs.record(call));
        v.put_state(mailbox_phase::announcement);
        str items = v.prompt(1);
        v.cobj = 0;
        for (const char* option : {"mb_connect_operator", "mb_connect_previous", "aa_offer_cellphone"})
            if (items.find(str(option)) < 0) {
                fprintf(stderr, "mailbox_prompt: no %s in %.*s\n", option, items.length(), items.data());
                exit(1);
            }
    }
    volatile int sink = 0;
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            mailbox_call v(*cobjs.record(call));
            v.put_state(mailbox_phase::announcement);
            sink = sink + v.prompt(1).length();
            v.cobj = 0;
        }
    });
    (void)sink;
    bench::print_budget("mailbox_prompt", us, 20, "us");
}

void initial_state_bench() {
    set_owner("mb_size", "500");
    set_owner("mb_warn", "none");
    set_owner("mb_policy", "room");
    uint64_t start = usec_time::now().v - 1000000000ull;
    for (int i = 0; i < 500; i++) add_message(start + uint64_t(i) * 1000);
    uint64_t next = start + 500 * 1000;
    volatile int sink = 0;
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            mailbox_call v(*cobjs.record(call));
            sink = sink + int(v.initial_state(false));
            v.cobj = 0;
            add_message(next);
            next += 1000;
        }
    });
    (void)sink;
    bench::print_budget("mailbox_initial_state", us, 2000, "us");
}

}  // namespace

int main() {
    setup_tables();
    announcement_bench();
    initial_state_bench();
    return 0;
}
