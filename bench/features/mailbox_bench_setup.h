// The tables the mailbox benchmarks start from: a tenant with a mailbox
// owner (101), a caller (100) in a call to it, the caller's previous party
// (105) and the owner's cell phone.
#pragma once
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/catalogue.h"
#include "config/columns/cdre.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "features/voicemail/voicemail_messages.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <cstdlib>
#include <unistd.h>

namespace mailbox_bench {

// Fills the server's tables inside the benchmark's own process and leaves the row numbers in these
// variables, of which the whole program has one copy. setup_tables has to run before a benchmark
// uses them. Settings and schema are loaded before the first row is made; the tenant comes before
// the extensions, whose rows store its number, and the accounts come before the call that refers
// to them.
inline int tenant = 0, owner = 0, caller = 0, call = 0, leg = 0;

// Returns the row in users, not the one in extensions; the extension is reached through the id
// column. Account and alias refer to each other, so the alias number is written back into the
// account once that row exists.
inline int add_extension(const char* name) {
    int row = extensions::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str(name), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(alias), false, false);
    return account;
}

inline void setup_tables() {
    if (bench::enter_scratch_folder("quilm_mailbox_bench_").empty()) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    log_start();
    log_set_stderr(false);
    settings_clear();
    settings_load();
    schema_load_tables();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("1"));
    voicemail_messages_start();
    tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    domains::rows.set(tenant, domains::mailbox_escape, str("200"), false, false);
    owner = add_extension("101");
    caller = add_extension("100");
    int previous = add_extension("105");
    call = cobjs.new_row();
    leg = legs.new_row();
    legs.set(leg, leg_col::port_key, str("40"));
    // The leg names its call and the call names this leg as its primary one, so both rows are
    // created before either is filled in.
    legs.set(leg, leg_col::call, call);
    legs.set(leg, leg_col::account, caller);
    cobjs.set(call, cobj_col::domain, tenant);
    cobjs.set(call, cobj_col::primary_leg, leg);
    cobjs.set(call, cobj_col::app_account, owner);
    cobjs.set(call, cobj_col::call_id, str("bench@pbx"));
    cobjs.set(call, cobj_col::from, str("<sip:100@example.com>"));
    // Carries the same call id as the call above, which ties account 105 to this call as the
    // earlier party.
    disk_cell party[] = {{"cid", str("bench@pbx")}, {"u", str(previous)}, {"c", str("1700000000")}};
    cdre::rows.add_row(party, 3);
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::user, str(owner), false, false);
    cells::rows.set(cell, cells::number, str("+4915112345678"), false, false);
}

}  // namespace mailbox_bench
