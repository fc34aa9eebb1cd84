#include "integrations/rootdb/root_naming.h"
#include "config/accounts.h"
#include "config/columns/accesslist.h"
#include "config/columns/acds.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/billdata.h"
#include "config/columns/btmpl.h"
#include "config/columns/callingcards.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/cells.h"
#include "config/columns/certificates.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/images.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/locations.h"
#include "config/columns/login.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/outbounds.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/recs.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/columns/wipers.h"
#include "core/str.h"
#include "script/js_mongo_natives.h"
#include "script/js_table_natives.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <cstring>

namespace {

constexpr int database_name_limit = 63;

enum class owner_rule {
    system,
    row_id,
    domain_cell,
    disk_domain_cell,
    group_ref,
    account_row,
    user_cell,
    schedule_id,
    extlog_row,
    login_row,
    dial_plan_ref,
    chat_row,
    disk_d_cell,
    stat_group,
};

struct owner_entry {
    const char* name;
    owner_rule rule;
    table* memory;
    disk_table* disk;
};

// The tables themselves rather than lookups by name: some of them are kept
// out of the by-name lookups that serve outside input.
const owner_entry owner_entries[] = {
    {"domains", owner_rule::row_id, &domains::rows, nullptr},
    {"domain_alias", owner_rule::system, &domain_alias::rows, nullptr},
    {"users", owner_rule::domain_cell, &users::rows, nullptr},
    {"user_alias", owner_rule::domain_cell, &user_alias::rows, nullptr},
    {"groups", owner_rule::domain_cell, &groups::rows, nullptr},
    {"admins", owner_rule::domain_cell, &admins::rows, nullptr},
    {"macs", owner_rule::domain_cell, &macs::rows, nullptr},
    {"btmpl", owner_rule::domain_cell, &btmpl::rows, nullptr},
    {"wipers", owner_rule::domain_cell, &wipers::rows, nullptr},
    {"registrations", owner_rule::domain_cell, &registrations::rows, nullptr},
    {"fcmregs", owner_rule::domain_cell, &fcmregs::rows, nullptr},
    {"dial_plan", owner_rule::domain_cell, &dial_plan::rows, nullptr},
    {"adrbook", owner_rule::domain_cell, &adrbook::rows, nullptr},
    {"trunks", owner_rule::domain_cell, &trunks::rows, nullptr},
    {"mohs", owner_rule::domain_cell, &mohs::rows, nullptr},
    {"audiofiles", owner_rule::domain_cell, &audiofiles::rows, nullptr},
    {"pnp_parms", owner_rule::domain_cell, &pnp_parms::rows, nullptr},
    {"webpages", owner_rule::domain_cell, &webpages::rows, nullptr},
    {"locations", owner_rule::domain_cell, &locations::rows, nullptr},
    {"images", owner_rule::domain_cell, &images::rows, nullptr},
    {"billdata", owner_rule::domain_cell, &billdata::rows, nullptr},
    {"emails", owner_rule::disk_domain_cell, nullptr, &emails::rows},
    {"weblogin", owner_rule::disk_domain_cell, nullptr, &weblogin::rows},
    {"syncedcontacts", owner_rule::disk_domain_cell, nullptr, &syncedcontacts::rows},
    {"group_permissions", owner_rule::group_ref, &group_permissions::rows, nullptr},
    {"extensions", owner_rule::account_row, &extensions::rows, nullptr},
    {"attendants", owner_rule::account_row, &attendants::rows, nullptr},
    {"callingcards", owner_rule::account_row, &callingcards::rows, nullptr},
    {"hunts", owner_rule::account_row, &hunts::rows, nullptr},
    {"hoots", owner_rule::account_row, &hoots::rows, nullptr},
    {"srvflags", owner_rule::account_row, &srvflags::rows, nullptr},
    {"ivrnodes", owner_rule::account_row, &ivrnodes::rows, nullptr},
    {"doors", owner_rule::account_row, &doors::rows, nullptr},
    {"acds", owner_rule::account_row, &acds::rows, nullptr},
    {"conferences", owner_rule::account_row, &conferences::rows, nullptr},
    {"orbits", owner_rule::account_row, &orbits::rows, nullptr},
    {"colines", owner_rule::account_row, &colines::rows, nullptr},
    {"apptokens", owner_rule::user_cell, &apptokens::rows, nullptr},
    {"messages", owner_rule::user_cell, &messages::rows, nullptr},
    {"cells", owner_rule::user_cell, &cells::rows, nullptr},
    {"outbounds", owner_rule::user_cell, nullptr, &outbounds::rows},
    {"schedules", owner_rule::schedule_id, &schedules::rows, nullptr},
    {"extlog", owner_rule::extlog_row, nullptr, &extlog::rows},
    {"login", owner_rule::login_row, nullptr, &login::rows},
    {"dial_plan_entry", owner_rule::dial_plan_ref, &dial_plan_entry::rows, nullptr},
    {"chat", owner_rule::chat_row, nullptr, &chat::rows},
    {"chist", owner_rule::disk_d_cell, nullptr, &chist::rows},
    {"cdrt", owner_rule::disk_d_cell, nullptr, &cdrt::rows},
    {"cdr", owner_rule::disk_d_cell, nullptr, &cdr::rows},
    {"cdre", owner_rule::disk_d_cell, nullptr, &cdre::rows},
    {"cdri", owner_rule::disk_d_cell, nullptr, &cdri::rows},
    {"recs", owner_rule::disk_d_cell, nullptr, &recs::rows},
    {"billcdr", owner_rule::disk_d_cell, nullptr, &billcdr::rows},
    {"gstatm", owner_rule::stat_group, nullptr, &gstatm::rows},
    {"astatm", owner_rule::stat_group, nullptr, &astatm::rows},
    {"gstatw", owner_rule::stat_group, nullptr, &gstatw::rows},
    {"astatw", owner_rule::stat_group, nullptr, &astatw::rows},
    {"gstatd", owner_rule::stat_group, nullptr, &gstatd::rows},
    {"astatd", owner_rule::stat_group, nullptr, &astatd::rows},
    {"gstath", owner_rule::stat_group, nullptr, &gstath::rows},
    {"astath", owner_rule::stat_group, nullptr, &astath::rows},
    {"accesslist", owner_rule::system, &accesslist::rows, nullptr},
    {"certificates", owner_rule::system, &certificates::rows, nullptr},
    {"billcfg", owner_rule::system, &billcfg::rows, nullptr},
};

// Columns named by text where the table is chosen at run time; the tables
// resolve the text because the number matches none of their declarations.
constexpr column domain_column{"domain", 6, -1};
constexpr column user_column{"user", 4, -1};
constexpr column d_column{"d", 1, -1};
constexpr column group_column{"group", 5, -1};

const owner_entry* entry_of(const str& table_name) {
    for (const owner_entry& e : owner_entries)
        if (table_name.equals(e.name)) return &e;
    return nullptr;
}

// The tenant of an account whose id is in a cell; 0 for an account that is
// gone.
int existing_account_tenant(const str& cell) {
    int account = cell.to_int();
    return users::rows.exists(account) ? account_domain_id(account) : 0;
}

}  // namespace

str sanitize_database_name(const str& name) {
    str out;
    int n = name.length() < database_name_limit ? name.length() : database_name_limit;
    const char* p = name.data();
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c != '\0' && std::strchr("/\\. \"$*<>:|?", c))
            c = '_';
        else if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
        out.append_char(c);
    }
    return out;
}

int account_row_tenant(int id, const str& table_name) {
    int account = users::rows.find(users::type, table_name, users::id, str(id));
    return account > 0 ? users::rows.get(account, users::domain).to_int() : 0;
}

int table_owner_tenant(const str& table_name, int id) {
    const owner_entry* e = entry_of(table_name);
    if (!e) return 0;
    switch (e->rule) {
    case owner_rule::system:
        return 0;
    case owner_rule::row_id:
        return id;
    case owner_rule::domain_cell:
        return e->memory->get(id, domain_column).to_int();
    case owner_rule::disk_domain_cell:
        return e->disk->get(id, domain_column).to_int();
    case owner_rule::group_ref:
        return groups::rows.get(group_permissions::rows.get(id, group_permissions::ref).to_int(), groups::domain)
            .to_int();
    case owner_rule::account_row:
        return account_row_tenant(id, table_name);
    case owner_rule::user_cell: {
        str cell = e->disk ? e->disk->get(id, user_column) : e->memory->get(id, user_column);
        return existing_account_tenant(cell);
    }
    case owner_rule::schedule_id:
        return existing_account_tenant(schedules::rows.get(id, schedules::id));
    case owner_rule::extlog_row: {
        int tenant = extlog::rows.get(id, extlog::d).to_int();
        return tenant != 0 ? tenant : existing_account_tenant(extlog::rows.get(id, extlog::u));
    }
    case owner_rule::login_row:
        return existing_account_tenant(login::rows.get(id, login::e));
    case owner_rule::dial_plan_ref:
        return dial_plan::rows.get(dial_plan_entry::rows.get(id, dial_plan_entry::id).to_int(), dial_plan::domain)
            .to_int();
    case owner_rule::chat_row:
        return chist::rows.get(chat::rows.get(id, chat::r).to_int(), chist::d).to_int();
    case owner_rule::disk_d_cell:
        return e->disk->get(id, d_column).to_int();
    case owner_rule::stat_group:
        return existing_account_tenant(e->disk->get(id, group_column));
    }
    return 0;
}

void root_naming_start() {
    script_database_name.provide(sanitize_database_name);
    // The scripts' table natives give a tenant's script only its tenant's rows.
    script_table_owner.provide(table_owner_tenant);
}
