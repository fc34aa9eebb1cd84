// libFuzzer target: a REFER with arbitrary Refer-To and Referred-By on a
// user's call (first line Refer-To, second Referred-By, third the leg that
// refers: 1 the user, 2 a trunk leg carrying nobody). The tenant has
// extensions, a park orbit, a paging group, a park and a transfer code, a
// consultation call of the user and a call of another tenant. Whatever the
// texts: at most one final answer; an accepted REFER gets its final NOTIFY
// before the referring leg is told to hang up; the other tenant's call is
// never touched.
#include "calls/attended_transfer.h"
#include "calls/call_prompts.h"
#include "calls/refer_handling.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/orbits.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "fuzz_check.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// Row numbers that live for the whole process. tenant also tells setup() whether it has run, so it
// must be non-zero afterwards.
int tenant = 0, user = 0;
int answers = 0, finals = 0, notifies = 0;
// notified_before_hangup starts true for each input and can only turn false, so one wrong order is
// remembered until the checks.
bool accepted = false, notified_before_hangup = true, referrer_hung = false;
str referrer_key;

// A code below 200 counts as an answer but not as a final one; 202 is both final and the mark of
// an accepted REFER.
void on_answer(const str&, uint32_t, int code, const str&) {
    answers++;
    if (code >= 200) finals++;
    if (code == 202) accepted = true;
}
void on_notify(const str&, const str&) { notifies++; }
// Judges the order at the moment it happens, since counters read at the end could not show it. If
// 202 was answered and a code of 300 or more reaches the referrer's port while notifies is still
// 0, the flag drops. A refused REFER needs no NOTIFY, and other ports are ignored.
void on_respond(const call_port_answer& a) {
    if (a.port_key != referrer_key || a.code < 300) return;
    referrer_hung = true;
    if (accepted && notifies == 0) notified_before_hangup = false;
}
void on_hangup(int, int, const str&, bool) {}

// Builds three linked rows: the type's own row, a user row whose id points to it, and an alias
// that carries the name and points to the user. Returns the user row, which is what a leg stores
// as its account.
int account(const char* type, const char* name, int in_tenant) {
    table* rows = str(type) == "extensions" ? &extensions::rows : str(type) == "orbits" ? &orbits::rows : &hoots::rows;
    int row = rows->new_row(false);
    int a = users::rows.new_row(false);
    users::rows.set(a, users::domain, str(in_tenant), false, false);
    users::rows.set(a, users::type, str(type), false, false);
    users::rows.set(a, users::id, str(row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(in_tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str(name), false, false);
    user_alias::rows.set(alias, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(a), false, false);
    // The link back from user to alias comes last because the alias row has to exist first.
    users::rows.set(a, users::alias, str(alias), false, false);
    return a;
}

// Runs once per process: configuration rows and hooks stay for all inputs, while calls and legs
// are rebuilt for each one.
void setup() {
    if (tenant) return;
    // A writable array, because mkdtemp replaces the X characters in place. After the chdir,
    // relative paths resolve in this new directory.
    char dir[] = "/tmp/quilm_transfer_fuzz_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    schema_load_tables();
    tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    domains::rows.set(tenant, domains::code_park, str("*85"), false, false);
    domains::rows.set(tenant, domains::code_transfer, str("*77"), false, false);
    // The fuzz entry addresses this domain as tenant + 1, so no other domain row may be created
    // between the two.
    int other = domains::rows.new_row(false);
    domains::rows.set(other, domains::name, str("other.org"), false, false);
    user = account("extensions", "100", tenant);
    account("extensions", "204", tenant);
    account("orbits", "701", tenant);
    account("hoots", "400", tenant);
    // Has the same name as the user's extension, so a lookup by name that ignored the domain could
    // land in the wrong tenant.
    account("extensions", "100", other);
    refer_answer.provide(on_answer);
    refer_notify.provide(on_notify);
    call_port_respond.provide(on_respond);
    cobj_hangup.provide(on_hangup);
}

// With ext 0 the account column is left unset, which makes a leg that carries nobody.
int leg(int call, int port, int ext, const char* call_id, int in_tenant) {
    int l = legs.new_row();
    legs.set(l, leg_col::port_key, str(port));
    legs.set(l, leg_col::call, call);
    legs.set(l, leg_col::domain, in_tenant);
    legs.set(l, leg_col::state, str("connected"));
    legs.set(l, leg_col::sip_call_id, str(call_id));
    if (ext) legs.set(l, leg_col::account, ext);
    return l;
}

int call(int in_tenant) {
    int c = cobjs.new_row();
    cobjs.set(c, cobj_col::domain, in_tenant);
    cobjs.set(c, cobj_col::app_name, str("attendant"));
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    setup();
    // Without clearing, the rows of earlier inputs would pile up and their repeated port keys and
    // call ids would become ambiguous.
    cobjs.clear();
    legs.clear();
    // Padded below to three entries, so that lines[0] to lines[2] exist even for an empty input,
    // which then means empty texts and the user's leg.
    std::vector<str> lines = str_split(str(reinterpret_cast<const char*>(data), int(size)), '\n', 3);
    while (lines.size() < 3) lines.push_back(str());
    int main_call = call(tenant);
    int caller = leg(main_call, 11, 0, "caller@pbx", tenant);
    leg(main_call, 12, user, "user@pbx", tenant);
    leg(main_call, 13, 0, "trunk@pbx", tenant);
    cobjs.set(main_call, cobj_col::primary_leg, caller);
    // The same user holds a second call here, with a call id of its own that a Refer-To can name.
    int consult = call(tenant);
    leg(consult, 21, user, "consult@pbx", tenant);
    leg(consult, 22, 0, "colleague@pbx", tenant);
    int foreign = call(tenant + 1);
    int foreign_leg = leg(foreign, 31, 0, "foreign@pbx", tenant + 1);
    leg(foreign, 32, 0, "foreign2@pbx", tenant + 1);

    // The callbacks write to statics that outlive an input, so they are reset before the request
    // is handled.
    answers = finals = notifies = 0;
    accepted = referrer_hung = false;
    notified_before_hangup = true;
    csta_transfer_request r;
    // Only the first character counts: "2" and "27" pick the trunk leg on port 13, anything else
    // the user's leg on port 12.
    r.leg = lines[2].starts_with("2") ? str("13") : str("12");
    // Must be set before the request is handled, because on_respond compares against it during
    // that call.
    referrer_key = r.leg;
    r.target = lines[0];
    r.referred_by = lines[1];
    r.transaction = 9;
    handle_transfer_request(r);

    // Zero final answers pass as well; the check is only against a second one.
    fuzz_require(finals <= 1, "at most one final answer");
    fuzz_require(notified_before_hangup, "the final NOTIFY comes before the referrer's leg goes");
    fuzz_require(!accepted || notifies >= 1, "an accepted REFER gets its NOTIFY");
    fuzz_require(legs.get(foreign_leg, leg_col::call) == foreign, "another tenant's leg stays in its call");
    fuzz_require(legs.get(foreign_leg, leg_col::state) == "connected", "another tenant's leg stays connected");
    return 0;
}
