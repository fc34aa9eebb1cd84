// The message-waiting state of a mailbox of 1,000 voicemails, each with its
// file on disk: the counts are taken again (every file's presence checked)
// and compared with the stored text, as after every change of the mailbox.
// No outside program keeps this state, so the line compares with a budget.
#include "bench/core/bench_ratio.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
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
#include <cstdlib>
#include <time.h>
#include <unistd.h>

namespace {

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Microseconds of this thread's CPU time per operation, so that a busy
// machine does not count the time others had the processor.
template <class F>
double us_per_operation(F&& f, double min_ms = 300) {
    long n = 10;
    for (;;) {
        double t0 = thread_cpu_ms();
        f(n);
        double ms = thread_cpu_ms() - t0;
        if (ms >= min_ms) return ms * 1000.0 / double(n);
        n = ms < 1 ? n * 10 : long(double(n) * (min_ms * 1.2 / ms));
    }
}

int tenant = 0, owner = 0, caller = 0, call = 0, leg = 0;

int add_extension(const char* name) {
    int row = extensions.new_row(false);
    int account = users.new_row(false);
    users.set(account, users_domain, str(tenant), false, false);
    users.set(account, users_type, str("extensions"), false, false);
    users.set(account, users_id, str(row), false, false);
    int alias = user_alias.new_row(false);
    user_alias.set(alias, str("domain"), str(tenant), false, false);
    user_alias.set(alias, str("name"), str(name), false, false);
    user_alias.set(alias, str("user"), str(account), false, false);
    users.set(account, users_alias, str(alias), false, false);
    return account;
}

void setup_tables() {
    char dir[] = "/tmp/quilm_mailbox_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) exit(1);
    settings_file_name = str("pbx.xml");
    log_start();
    log_set_stderr(false);
    settings_clear();
    settings_load();
    schema_load_tables();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("1"));
    voicemail_messages_start();
    tenant = domains.new_row(false);
    domains.set(tenant, str("name"), str("example.com"), false, false);
    domains.set(tenant, str("mailbox_escape"), str("200"), false, false);
    owner = add_extension("101");
    caller = add_extension("100");
    int previous = add_extension("105");
    call = cobjs.new_row();
    leg = legs.new_row();
    legs.set(leg, str("id"), str("40"));
    legs.set(leg, str("ref"), str(call));
    legs.set(leg, str("ext"), str(caller));
    cobjs.set(call, str("domain"), str(tenant));
    cobjs.set(call, str("leg"), str(leg));
    cobjs.set(call, str("iu"), str(owner));
    cobjs.set(call, str("id"), str("bench@pbx"));
    cobjs.set(call, str("from"), str("<sip:100@example.com>"));
    disk_cell party[] = {{"cid", str("bench@pbx")}, {"u", str(previous)}, {"c", str("1700000000")}};
    cdre.add_row(party, 3);
    int cell = cells.new_row(false);
    cells.set(cell, str("user"), str(owner), false, false);
    cells.set(cell, str("number"), str("+4915112345678"), false, false);
}

int add_message(uint64_t start_us, int i) {
    int m = messages.new_row(false);
    str file = format_text("recordings/msg%d.wav", {format_arg_int(m)});
    messages.set(m, str("user"), str(owner), false, true);
    messages.set(m, str("type"), str("vmail"), false, true);
    messages.set(m, str("new"), str(i % 3 == 0 ? "false" : "true"), false, true);
    messages.set(m, str("urgent"), str(i % 7 == 0 ? "urgent" : ""), false, true);
    messages.set(m, str("filename"), file, false, true);
    messages.set(m, str("start"), usec_time(start_us).to_text(), true, true);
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
    double us = us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + int(mwi_update_state_run(owner));
    });
    (void)sink;
    bench::print_budget("mwi_update", us, 400, "us");
    return 0;
}
