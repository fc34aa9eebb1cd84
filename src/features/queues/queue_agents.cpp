#include "features/queues/queue_agents.h"
#include "calls/call_queries.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_login.h"
#include "sip/registration_contacts.h"
#include "util/text.h"
#include "config/settings.h"
#include "core/clock.h"
#include "storage/table.h"
#include <map>
#include <unordered_map>

namespace {

str queue_setting(int queue, column c) { return acd_setting(queue, c); }


bool in_dnd(int account) { return account_in_dnd(account, 0); }

// The agents that count for the group questions: logged into the queue and
// not on do-not-disturb.
bool counts(int agent, int queue) { return acd_agent_logged_in(agent, queue) && !in_dnd(agent); }

bool has_device(int agent) {
    registration_sets devices = account_call_registrations(agent);
    int_set desk = devices.contacts;
    desk.erase_all(devices.webrtc_push);
    return !desk.empty();
}

bool all_busy(int queue, const int_set& agents) {
    if (agents.empty()) return false;
    for (int agent : agents)
        if (counts(agent, queue) && account_active_legs(agent).empty()) return false;
    return true;
}

// Whether the queue's system log line (acd_log) is written: the agents' walk
// asks for every agent, so the line is formatted only then.
bool acd_log_wanted(int level, int tenant) {
    return log_enabled(log_app, level) || (tenant > 0 && log_enabled_for_domain(log_app, level, tenant));
}

bool list_names(int tenant, const str& names, int agent) {
    for (const str& name : str_split(names, ' ', -1))
        if (!name.empty() && account_find_by_alias(tenant, name) == agent) return true;
    return false;
}

}  // namespace

int_set acd_parse_agent_list(int tenant, int queue, const str& names, bool follow) {
    int_set out;
    for (const str& name : str_split(names, ' ', -1)) {
        if (name.empty()) continue;
        int account = account_find_by_alias(tenant, name);
        if (follow) account = acd_agent_forward_target(tenant, queue, account);
        if (account && account_is_extension(account)) out.insert(account);
    }
    return out;
}

int acd_agent_forward_target(int tenant, int queue, int account) {
    if (!account_is_extension(account) || queue_setting(queue, acds::fra) != "true") return account;
    str dnd_forward = account_setting(account, extensions::dnd_forward);
    if (!dnd_forward.empty() && in_dnd(account)) {
        if (acd_log_wanted(8, tenant))
            acd_log(8, queue, tenant,
                    format_text("Account %s is on DND and forwarding calls to %s",
                                {format_arg_str(account_name(account)), format_arg_str(dnd_forward)}));
        account = account_find_by_alias(tenant, dnd_forward);
        if (!account) return 0;
    }
    str cfa = account_setting(account, extensions::cfa);
    if (cfa.empty() || !acd_forward_schedule_applies(tenant, account, account_setting(account, extensions::cfa_times)))
        return account;
    if (acd_log_wanted(8, tenant))
        acd_log(8, queue, tenant,
                format_text("Account %s forwarding all calls to %s",
                            {format_arg_str(account_name(account)), format_arg_str(cfa)}));
    return account_find_by_alias(tenant, cfa);
}

bool acd_forward_schedule_applies(int tenant, int account, const str& schedule) {
    return forward_schedule_applies(0, tenant, account, schedule);
}

int_set acd_all_agents(int tenant, int queue) {
    int_set out = acd_parse_agent_list(tenant, queue, queue_setting(queue, acds::all_agents), false);
    for (int n = 1; n <= 5; n++) {
        if (acd_setting(queue, acd_slot_setting(acd_slot_column::cond, n)).empty()) continue;
        out.insert_all(acd_parse_agent_list(tenant, queue, acd_setting(queue, acd_slot_setting(acd_slot_column::pool, n)), false));
    }
    return out;
}

bool acd_lists_agent(int agent, int queue) {
    if (!account_is_acd(queue)) return false;
    int tenant = account_domain_id(queue);
    if (list_names(tenant, queue_setting(queue, acds::all_agents), agent)) return account_is_extension(agent);
    for (int n = 1; n <= 5; n++) {
        if (acd_setting(queue, acd_slot_setting(acd_slot_column::cond, n)).empty()) continue;
        if (list_names(tenant, acd_setting(queue, acd_slot_setting(acd_slot_column::pool, n)), agent)) return account_is_extension(agent);
    }
    return false;
}

str acd_agent_name_list(const int_set& agents) {
    str out;
    for (int agent : agents) {
        if (!out.empty()) out += ' ';
        out += account_name(agent);
    }
    return out;
}

namespace {

struct pool_accounts_entry {
    uint64_t users_changes = 0, alias_changes = 0;
    std::vector<int> accounts;
};

// Keyed by the tenant and the names, one blank between them.
std::map<str, pool_accounts_entry>& pool_accounts_kept() {
    static std::map<str, pool_accounts_entry> kept;
    return kept;
}
// Past this many pools kept, all are found again.
constexpr size_t pool_accounts_most = 4096;

// What the kept devices of an agent rest on: each table's change count and
// the settings' generation, taken once the answer was found (finding it may
// delete expired rows).
struct devices_stamp {
    uint64_t users = 0, extensions = 0, aliases = 0, tenants = 0, registrations = 0, tokens = 0, settings = 0;
    bool operator==(const devices_stamp&) const = default;
};

devices_stamp devices_stamp_now() {
    devices_stamp s;
    s.users = users::rows.change_count();
    s.extensions = extensions::rows.change_count();
    s.aliases = user_alias::rows.change_count();
    s.tenants = domains::rows.change_count();
    s.registrations = registrations::rows.change_count();
    s.tokens = fcmregs::rows.change_count();
    s.settings = settings_generation();
    return s;
}

struct kept_devices {
    devices_stamp stamp;
    // The earliest expiry among the rows the answer read: from then on a row
    // may be dead, so the answer is found again.
    uint64_t expires = UINT64_MAX;
    bool kept = false;
    // The question it was found for (moment_state::serial).
    uint64_t moment = 0;
    registration_sets devices;
};

struct moment_state {
    int depth = 0;
    uint64_t serial = 0;
};
moment_state& moment() {
    static moment_state m;
    return m;
}

// The facts rest on the same tables but the registrations and app tokens.
struct facts_stamp {
    uint64_t users = 0, extensions = 0, aliases = 0, tenants = 0, settings = 0;
    bool operator==(const facts_stamp&) const = default;
};

facts_stamp facts_stamp_now() {
    return {users::rows.change_count(), extensions::rows.change_count(), user_alias::rows.change_count(),
            domains::rows.change_count(), settings_generation()};
}

struct kept_facts {
    facts_stamp stamp;
    bool kept = false;
    acd_agent_facts facts;
};

std::unordered_map<int, kept_facts>& facts_kept() {
    static std::unordered_map<int, kept_facts> kept;
    return kept;
}

std::unordered_map<int, kept_devices>& devices_kept() {
    static std::unordered_map<int, kept_devices> kept;
    return kept;
}
// Past this many agents kept, all are found again.
constexpr size_t devices_most = 65536;

// The earliest expiry of the dated rows.
void note_expiries(const int_set& rows, uint64_t& expires) {
    for (int row : rows) {
        const str& date = registrations::rows.get(row, registrations::date);
        if (date.empty()) continue;
        uint64_t at = date.length() == 16 ? usec_time::from_hex(date).value() : 0;
        if (at < expires) expires = at;
    }
}

// Whether account_call_registrations wrote a line for the agent's tokens: an
// app token whose app is connected is not woken, and says so.
bool token_line_written(int agent, const registration_sets& devices) {
    return fcmregs::rows.count(fcmregs::user, str(agent)) != int(devices.push.size());
}

bool still_holds(const kept_devices& k) {
    return k.kept && k.stamp == devices_stamp_now() && (k.expires == UINT64_MAX || scheduler_now().value() < k.expires);
}

}  // namespace

const std::vector<int>& acd_pool_accounts(int tenant, const std::vector<str>& names) {
    str key(tenant);
    for (const str& name : names) {
        key += ' ';
        key += name;
    }
    uint64_t users_changes = users::rows.change_count(), alias_changes = user_alias::rows.change_count();
    auto& kept = pool_accounts_kept();
    auto it = kept.find(key);
    if (it != kept.end() && it->second.users_changes == users_changes && it->second.alias_changes == alias_changes)
        return it->second.accounts;
    if (it == kept.end()) {
        if (kept.size() >= pool_accounts_most) kept.clear();
        it = kept.emplace(key, pool_accounts_entry()).first;
    }
    pool_accounts_entry& e = it->second;
    e.accounts.clear();
    for (const str& name : names) e.accounts.push_back(name.empty() ? 0 : account_find_by_alias(tenant, name));
    // The look-ups read the tables only: they change no count.
    e.users_changes = users::rows.change_count();
    e.alias_changes = user_alias::rows.change_count();
    return e.accounts;
}

const registration_sets& acd_agent_registrations(int agent) {
    auto& kept = devices_kept();
    auto it = kept.find(agent);
    if (it != kept.end() && still_holds(it->second)) return it->second.devices;
    if (it == kept.end()) {
        if (kept.size() >= devices_most) kept.clear();
        it = kept.emplace(agent, kept_devices()).first;
    }
    kept_devices& k = it->second;
    k.devices = account_call_registrations(agent);
    k.stamp = devices_stamp_now();
    k.expires = UINT64_MAX;
    // The look-up read the rows it took; for another delivery account also
    // rows it does not take (the agent's own desk phones, the delivery
    // account's browser clients).
    int delivery = delivery_account(agent);
    if (delivery == agent) {
        note_expiries(k.devices.contacts, k.expires);
    } else {
        for (int user : {agent, delivery})
            note_expiries(registrations::rows.find_all(registrations::tuser, str(user), registrations::event, str()),
                          k.expires);
    }
    k.kept = !token_line_written(agent, k.devices);
    k.moment = moment().depth > 0 ? moment().serial : 0;
    return k.devices;
}

acd_agent_moment::acd_agent_moment() {
    if (moment().depth++ == 0) moment().serial++;
}

acd_agent_moment::~acd_agent_moment() { moment().depth--; }

namespace {

// Found for the question open now: the pools' registered counts take it
// whether kept or not, as their agents' availability found it just before.
bool found_this_moment(const kept_devices& k) { return moment().depth > 0 && k.moment == moment().serial; }

}  // namespace

bool acd_agent_has_registrations(int agent) {
    auto it = devices_kept().find(agent);
    if (it != devices_kept().end() && found_this_moment(it->second)) return !it->second.devices.empty();
    return !acd_agent_registrations(agent).empty();
}

bool acd_agent_registrations_kept(int agent) {
    auto it = devices_kept().find(agent);
    return it != devices_kept().end() && (found_this_moment(it->second) || still_holds(it->second));
}

const acd_agent_facts& acd_agent_kept_facts(int agent) {
    auto& kept = facts_kept();
    auto it = kept.find(agent);
    if (it != kept.end() && it->second.kept && it->second.stamp == facts_stamp_now()) return it->second.facts;
    if (it == kept.end()) {
        if (kept.size() >= devices_most) kept.clear();
        it = kept.emplace(agent, kept_facts()).first;
    }
    kept_facts& k = it->second;
    acd_agent_facts& f = k.facts;
    f.extension = account_is_extension(agent);
    f.cell_always = f.extension && extension_cell_phone_always(agent);
    f.cw = account_setting(agent, extensions::cw);
    f.lines = account_setting(agent, extensions::lines);
    f.avail = account_setting(agent, extensions::avail);
    f.cell_acd = account_setting(agent, extensions::cell_acd);
    // Reading a setting may clear an expired one (a capture switch): the
    // stamp is taken after.
    k.stamp = facts_stamp_now();
    k.kept = true;
    return f;
}

namespace {
uint64_t kept_generation = 1;
}  // namespace

void acd_agent_registrations_clear() {
    devices_kept().clear();
    facts_kept().clear();
    kept_generation++;
}

uint64_t acd_agent_kept_generation() { return kept_generation; }

namespace {

// A desk phone settles it without the app and Teams look-ups, unless what
// was found of the agent still holds.
bool registered(int account) {
    auto it = devices_kept().find(account);
    if (it != devices_kept().end() && (found_this_moment(it->second) || still_holds(it->second)))
        return !it->second.devices.empty();
    return account_call_contact_count(account) > 0 || acd_agent_has_registrations(account);
}

}  // namespace

int acd_pool_registered_count(int tenant, const std::vector<str>& names) {
    int_set seen;
    int count = 0;
    const std::vector<int>& accounts = acd_pool_accounts(tenant, names);
    for (int account : accounts) {
        if (!account || seen.contains(account) || !acd_agent_kept_facts(account).extension) continue;
        seen.insert(account);
        if (registered(account)) count++;
    }
    return count;
}

int acd_extensions_registered_count(const std::vector<int>& extensions) {
    int count = 0;
    for (int account : extensions)
        if (registered(account)) count++;
    return count;
}

bool acd_agents_unregistered(int, int queue, const int_set& agents) {
    if (agents.empty()) return false;
    for (int agent : agents)
        if (counts(agent, queue) && has_device(agent)) return false;
    return true;
}

bool acd_all_agents_unregistered(int queue) {
    int tenant = account_domain_id(queue);
    return acd_agents_unregistered(tenant, queue, acd_all_agents(tenant, queue));
}

bool acd_agents_logged_out(int, int queue, const int_set& agents) {
    for (int agent : agents)
        if (counts(agent, queue)) return false;
    return true;
}

bool acd_primary_agents_logged_out(int queue) {
    int tenant = account_domain_id(queue);
    return acd_agents_logged_out(tenant, queue,
                                 acd_parse_agent_list(tenant, queue, queue_setting(queue, acds::all_agents), true));
}

bool acd_call::all_agents_unregistered() const {
    return acd_agents_unregistered(tenant, queue, acd_all_agents(tenant, queue));
}

bool acd_call::all_agents_busy() const { return all_busy(queue, acd_all_agents(tenant, queue)); }

bool acd_call::primary_agents_logged_out() const {
    return acd_agents_logged_out(tenant, queue,
                                 acd_parse_agent_list(tenant, queue, queue_setting(queue, acds::all_agents), true));
}

bool acd_call::all_agents_logged_out() const {
    return acd_agents_logged_out(tenant, queue, acd_all_agents(tenant, queue));
}
