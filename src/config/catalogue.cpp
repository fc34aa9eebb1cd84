#include "config/catalogue.h"
#include "config/catalogue_columns.h"
#include "config/columns/accesslist.h"
#include "config/columns/acds.h"
#include "config/columns/activity.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/autocallback.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/billdata.h"
#include "config/columns/blocklist.h"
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
#include "config/columns/connections.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/dnsentries.h"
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
#include "config/columns/integrations.h"
#include "config/columns/ipeis.h"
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
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/timelines.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/columns/wipers.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/disk_table.h"
#include "config/call_hooks.h"
#include "storage/table.h"

// Texts of up to 15 bytes are built at compile time; longer ones by the first
// constructors of the program, before any table object is made.
#define SHORT(name, text) constinit const str name(str::literal_tag{}, text);
#define LONG(name, text) __attribute__((init_priority(101))) const str name(text, int(sizeof(text)) - 1);

SHORT(domains_table_name, "domains")
SHORT(domain_alias_table_name, "domain_alias")
SHORT(users_table_name, "users")
SHORT(user_alias_table_name, "user_alias")
SHORT(groups_table_name, "groups")
LONG(group_permissions_table_name, "group_permissions")
SHORT(admins_table_name, "admins")
SHORT(extensions_table_name, "extensions")
SHORT(apptokens_table_name, "apptokens")
SHORT(dnsentries_table_name, "dnsentries")
SHORT(emails_table_name, "emails")
SHORT(extlog_table_name, "extlog")
SHORT(login_table_name, "login")
SHORT(weblogin_table_name, "weblogin")
SHORT(macs_table_name, "macs")
SHORT(ipeis_table_name, "ipeis")
SHORT(btmpl_table_name, "btmpl")
SHORT(cells_table_name, "cells")
SHORT(attendants_table_name, "attendants")
SHORT(autocallback_table_name, "autocallback")
SHORT(callingcards_table_name, "callingcards")
SHORT(hunts_table_name, "hunts")
SHORT(hoots_table_name, "hoots")
SHORT(srvflags_table_name, "srvflags")
SHORT(ivrnodes_table_name, "ivrnodes")
SHORT(doors_table_name, "doors")
SHORT(acds_table_name, "acds")
SHORT(conferences_table_name, "conferences")
SHORT(orbits_table_name, "orbits")
SHORT(schedules_table_name, "schedules")
SHORT(wipers_table_name, "wipers")
SHORT(registrations_table_name, "registrations")
SHORT(regidx_table_name, "regidx")
SHORT(timelines_table_name, "timelines")
SHORT(fcmregs_table_name, "fcmregs")
SHORT(dial_plan_table_name, "dial_plan")
SHORT(dial_plan_entry_table_name, "dial_plan_entry")
SHORT(cobjs_table_name, "cobjs")
SHORT(legs_table_name, "legs")
SHORT(syncedcontacts_table_name, "syncedcontacts")
SHORT(adrbook_table_name, "adrbook")
SHORT(chat_table_name, "chat")
SHORT(chist_table_name, "chist")
SHORT(smsprovider_table_name, "smsprovider")
SHORT(smsnumber_table_name, "smsnumber")
SHORT(smspolicy_table_name, "smspolicy")
SHORT(smsopting_table_name, "smsopting")
SHORT(activity_table_name, "activity")
SHORT(availdata_table_name, "availdata")
SHORT(availbegin_table_name, "availbegin")
SHORT(messages_table_name, "messages")
SHORT(trunks_table_name, "trunks")
SHORT(colines_table_name, "colines")
SHORT(mohs_table_name, "mohs")
SHORT(audiofiles_table_name, "audiofiles")
SHORT(pnp_parms_table_name, "pnp_parms")
SHORT(accesslist_table_name, "accesslist")
SHORT(blocklist_table_name, "blocklist")
SHORT(connections_table_name, "connections")
SHORT(webpages_table_name, "webpages")
SHORT(certificates_table_name, "certificates")
SHORT(locations_table_name, "locations")
SHORT(images_table_name, "images")
SHORT(billcfg_table_name, "billcfg")
SHORT(billdata_table_name, "billdata")
SHORT(billcdr_table_name, "billcdr")
SHORT(integrations_table_name, "integrations")
SHORT(cdrt_table_name, "cdrt")
SHORT(cdr_table_name, "cdr")
SHORT(cdre_table_name, "cdre")
SHORT(cdri_table_name, "cdri")
SHORT(gstatm_table_name, "gstatm")
SHORT(astatm_table_name, "astatm")
SHORT(gstatw_table_name, "gstatw")
SHORT(astatw_table_name, "astatw")
SHORT(gstatd_table_name, "gstatd")
SHORT(astatd_table_name, "astatd")
SHORT(gstath_table_name, "gstath")
SHORT(astath_table_name, "astath")
SHORT(recs_table_name, "recs")
SHORT(outbounds_table_name, "outbounds")

SHORT(domains_name, "name")
SHORT(domains_display, "display")
SHORT(domain_alias_domain, "domain")
SHORT(domain_alias_name, "name")
SHORT(users_alias, "alias")
SHORT(users_domain, "domain")
SHORT(users_type, "type")
SHORT(users_id, "id")
SHORT(users_disabled, "disabled")
SHORT(user_alias_user, "user")
SHORT(user_alias_domain, "domain")
SHORT(user_alias_name, "name")
SHORT(user_alias_display, "display")
SHORT(user_alias_type, "type")
SHORT(legs_ext, "ext")
SHORT(legs_trunk, "trunk")

SHORT(euse_class, "class")
SHORT(euse_mailbox, "mailbox")
SHORT(euse_noreg, "noreg")
SHORT(euse_hotel, "hotel")
SHORT(euse_resident, "resident")
SHORT(euse_app, "app")
SHORT(euse_agent, "agent")
SHORT(euse_hotdesk, "hotdesk")
SHORT(trunk_type_gateway, "gateway")
SHORT(trunk_type_proxy, "proxy")
SHORT(trunk_type_register, "register")
SHORT(trunk_type_wrtc, "wrtc")
SHORT(trunk_type_options, "options")
SHORT(cobj_priority_emergency, "911")

#undef SHORT
#undef LONG

namespace domains { table rows(true); }
namespace domain_alias { table rows(true); }
namespace users { table rows(true); }
namespace user_alias { table rows(true); }
namespace groups { table rows(true); }
namespace group_permissions { table rows(true); }
namespace admins { table rows(true); }
namespace extensions { table rows(true); }
namespace apptokens { table rows(true); }
namespace dnsentries { table rows(true); }
namespace macs { table rows(true); }
namespace ipeis { table rows(true); }
namespace btmpl { table rows(true); }
namespace cells { table rows(false); }
namespace attendants { table rows(true); }
namespace autocallback { table rows(false); }
namespace callingcards { table rows(true); }
namespace hunts { table rows(true); }
namespace hoots { table rows(true); }
namespace srvflags { table rows(true); }
namespace ivrnodes { table rows(true); }
namespace doors { table rows(true); }
namespace acds { table rows(true); }
namespace conferences { table rows(true); }
namespace orbits { table rows(true); }
namespace schedules { table rows(true); }
namespace wipers { table rows(true); }
namespace registrations { table rows(true); }
namespace regidx { table rows(false); }
namespace timelines { table rows(true); }
namespace fcmregs { table rows(true); }
namespace dial_plan { table rows(true); }
namespace dial_plan_entry { table rows(true); }
namespace adrbook { table rows(true); }
namespace smsprovider { table rows(true); }
namespace smsnumber { table rows(true); }
namespace smspolicy { table rows(true); }
namespace activity { table rows(true); }
namespace availdata { table rows(true); }
namespace availbegin { table rows(true); }
namespace messages { table rows(true); }
namespace trunks { table rows(true); }
namespace colines { table rows(true); }
namespace mohs { table rows(true); }
namespace audiofiles { table rows(true); }
namespace pnp_parms { table rows(true); }
namespace accesslist { table rows(true); }
namespace blocklist { table rows(true); }
namespace connections { table rows(true); }
namespace webpages { table rows(true); }
namespace certificates { table rows(true); }
namespace locations { table rows(true); }
namespace images { table rows(true); }
namespace billcfg { table rows(true); }
namespace billdata { table rows(true); }
namespace integrations { table rows(true); }
namespace emails { disk_table rows; }
namespace extlog { disk_table rows; }
namespace login { disk_table rows; }
namespace weblogin { disk_table rows; }
namespace syncedcontacts { disk_table rows; }
namespace chat { disk_table rows; }
namespace chist { disk_table rows; }
namespace smsopting { disk_table rows; }
namespace billcdr { disk_table rows; }
namespace cdrt { disk_table rows; }
namespace cdr { disk_table rows; }
namespace cdre { disk_table rows; }
namespace cdri { disk_table rows; }
namespace gstatm { disk_table rows; }
namespace astatm { disk_table rows; }
namespace gstatw { disk_table rows; }
namespace astatw { disk_table rows; }
namespace gstatd { disk_table rows; }
namespace astatd { disk_table rows; }
namespace gstath { disk_table rows; }
namespace astath { disk_table rows; }
namespace recs { disk_table rows; }
namespace outbounds { disk_table rows; }

namespace {

// What a failed lookup by name returns. The memory table is memory-only, so
// that nothing a caller writes into it can reach a file or the root database,
// and is emptied at every failed lookup, so that no caller sees what another
// one left there. The disk table has no columns, so no cell can be written.
table placeholder_table(false);
disk_table placeholder_disk_table;

enum row_form { xml_rows, binary_rows, memory_only };
enum name_reach { hidden, by_name };

struct catalogue_entry {
    const str* name;
    table* memory;
    disk_table* disk;
    void (*store_clear)();  // the call records: emptied, never loaded
    bool binary;
    bool reachable;   // found by the lookups by name
};

constexpr catalogue_entry memory_entry(const str& name, table& t, row_form form, name_reach reach) {
    return {&name, &t, nullptr, nullptr, form == binary_rows, reach == by_name};
}
constexpr catalogue_entry disk_entry(const str& name, disk_table& t, name_reach reach) {
    return {&name, nullptr, &t, nullptr, false, reach == by_name};
}
constexpr catalogue_entry store_entry(const str& name, void (*clear)()) {
    return {&name, nullptr, nullptr, clear, false, true};
}

// Load order.
constinit const catalogue_entry entries[catalogue_table_count] = {
    memory_entry(domains_table_name, domains::rows, xml_rows, by_name),
    memory_entry(domain_alias_table_name, domain_alias::rows, xml_rows, by_name),
    memory_entry(users_table_name, users::rows, xml_rows, by_name),
    memory_entry(user_alias_table_name, user_alias::rows, xml_rows, by_name),
    memory_entry(groups_table_name, groups::rows, xml_rows, hidden),
    memory_entry(group_permissions_table_name, group_permissions::rows, xml_rows, hidden),
    memory_entry(admins_table_name, admins::rows, xml_rows, hidden),
    memory_entry(extensions_table_name, extensions::rows, xml_rows, by_name),
    memory_entry(apptokens_table_name, apptokens::rows, xml_rows, hidden),
    memory_entry(dnsentries_table_name, dnsentries::rows, xml_rows, by_name),
    disk_entry(emails_table_name, emails::rows, by_name),
    disk_entry(extlog_table_name, extlog::rows, by_name),
    disk_entry(login_table_name, login::rows, by_name),
    disk_entry(weblogin_table_name, weblogin::rows, by_name),
    memory_entry(macs_table_name, macs::rows, xml_rows, by_name),
    memory_entry(ipeis_table_name, ipeis::rows, xml_rows, by_name),
    memory_entry(btmpl_table_name, btmpl::rows, binary_rows, by_name),
    memory_entry(cells_table_name, cells::rows, memory_only, by_name),
    memory_entry(attendants_table_name, attendants::rows, xml_rows, by_name),
    memory_entry(autocallback_table_name, autocallback::rows, memory_only, by_name),
    memory_entry(callingcards_table_name, callingcards::rows, xml_rows, by_name),
    memory_entry(hunts_table_name, hunts::rows, xml_rows, by_name),
    memory_entry(hoots_table_name, hoots::rows, xml_rows, by_name),
    memory_entry(srvflags_table_name, srvflags::rows, xml_rows, by_name),
    memory_entry(ivrnodes_table_name, ivrnodes::rows, xml_rows, by_name),
    memory_entry(doors_table_name, doors::rows, xml_rows, by_name),
    memory_entry(acds_table_name, acds::rows, xml_rows, by_name),
    memory_entry(conferences_table_name, conferences::rows, xml_rows, by_name),
    memory_entry(orbits_table_name, orbits::rows, xml_rows, by_name),
    memory_entry(schedules_table_name, schedules::rows, xml_rows, by_name),
    memory_entry(wipers_table_name, wipers::rows, xml_rows, by_name),
    memory_entry(registrations_table_name, registrations::rows, xml_rows, by_name),
    memory_entry(regidx_table_name, regidx::rows, memory_only, by_name),
    memory_entry(timelines_table_name, timelines::rows, xml_rows, by_name),
    memory_entry(fcmregs_table_name, fcmregs::rows, xml_rows, by_name),
    memory_entry(dial_plan_table_name, dial_plan::rows, xml_rows, by_name),
    memory_entry(dial_plan_entry_table_name, dial_plan_entry::rows, xml_rows, by_name),
    store_entry(cobjs_table_name, [] { call_objects_clear(); }),
    store_entry(legs_table_name, [] { call_legs_clear(); }),
    disk_entry(syncedcontacts_table_name, syncedcontacts::rows, by_name),
    memory_entry(adrbook_table_name, adrbook::rows, binary_rows, by_name),
    disk_entry(chat_table_name, chat::rows, hidden),
    disk_entry(chist_table_name, chist::rows, hidden),
    memory_entry(smsprovider_table_name, smsprovider::rows, xml_rows, by_name),
    memory_entry(smsnumber_table_name, smsnumber::rows, xml_rows, by_name),
    memory_entry(smspolicy_table_name, smspolicy::rows, xml_rows, by_name),
    disk_entry(smsopting_table_name, smsopting::rows, by_name),
    memory_entry(activity_table_name, activity::rows, xml_rows, hidden),
    memory_entry(availdata_table_name, availdata::rows, xml_rows, hidden),
    memory_entry(availbegin_table_name, availbegin::rows, xml_rows, hidden),
    memory_entry(messages_table_name, messages::rows, binary_rows, by_name),
    memory_entry(trunks_table_name, trunks::rows, xml_rows, by_name),
    memory_entry(colines_table_name, colines::rows, xml_rows, by_name),
    memory_entry(mohs_table_name, mohs::rows, xml_rows, by_name),
    memory_entry(audiofiles_table_name, audiofiles::rows, xml_rows, hidden),
    memory_entry(pnp_parms_table_name, pnp_parms::rows, xml_rows, by_name),
    memory_entry(accesslist_table_name, accesslist::rows, xml_rows, by_name),
    memory_entry(blocklist_table_name, blocklist::rows, xml_rows, by_name),
    memory_entry(connections_table_name, connections::rows, xml_rows, by_name),
    memory_entry(webpages_table_name, webpages::rows, binary_rows, by_name),
    memory_entry(certificates_table_name, certificates::rows, xml_rows, by_name),
    memory_entry(locations_table_name, locations::rows, xml_rows, by_name),
    memory_entry(images_table_name, images::rows, binary_rows, by_name),
    memory_entry(billcfg_table_name, billcfg::rows, binary_rows, by_name),
    memory_entry(billdata_table_name, billdata::rows, xml_rows, by_name),
    disk_entry(billcdr_table_name, billcdr::rows, by_name),
    memory_entry(integrations_table_name, integrations::rows, xml_rows, hidden),
    disk_entry(cdrt_table_name, cdrt::rows, by_name),
    disk_entry(cdr_table_name, cdr::rows, by_name),
    disk_entry(cdre_table_name, cdre::rows, by_name),
    disk_entry(cdri_table_name, cdri::rows, by_name),
    disk_entry(gstatm_table_name, gstatm::rows, by_name),
    disk_entry(astatm_table_name, astatm::rows, by_name),
    disk_entry(gstatw_table_name, gstatw::rows, by_name),
    disk_entry(astatw_table_name, astatw::rows, by_name),
    disk_entry(gstatd_table_name, gstatd::rows, by_name),
    disk_entry(astatd_table_name, astatd::rows, by_name),
    disk_entry(gstath_table_name, gstath::rows, by_name),
    disk_entry(astath_table_name, astath::rows, by_name),
    disk_entry(recs_table_name, recs::rows, hidden),
    disk_entry(outbounds_table_name, outbounds::rows, hidden),
};

// Emptied before a configuration archive is unpacked; cobjs and the
// call-object callbacks go between the two groups.
const str* const cleared_first[] = {
    &domains_table_name, &domain_alias_table_name, &users_table_name, &user_alias_table_name,
    &extensions_table_name, &login_table_name, &attendants_table_name, &autocallback_table_name,
    &callingcards_table_name, &hunts_table_name, &hoots_table_name, &srvflags_table_name, &ivrnodes_table_name,
    &acds_table_name, &conferences_table_name, &orbits_table_name, &schedules_table_name, &wipers_table_name,
    &registrations_table_name, &regidx_table_name, &dial_plan_table_name, &dial_plan_entry_table_name,
};
const str* const cleared_after_calls[] = {
    &cdr_table_name, &cdri_table_name, &gstatm_table_name, &astatm_table_name, &gstatw_table_name,
    &astatw_table_name, &gstatd_table_name, &astatd_table_name, &gstath_table_name, &astath_table_name,
    &cdrt_table_name, &cdre_table_name, &recs_table_name, &adrbook_table_name, &chat_table_name,
    &messages_table_name, &trunks_table_name, &colines_table_name, &mohs_table_name, &pnp_parms_table_name,
    &accesslist_table_name, &webpages_table_name, &certificates_table_name, &outbounds_table_name,
};

const str* const account_types[] = {
    &extensions_table_name, &acds_table_name, &hunts_table_name, &orbits_table_name, &hoots_table_name,
    &callingcards_table_name, &ivrnodes_table_name, &doors_table_name, &srvflags_table_name,
    &attendants_table_name, &conferences_table_name, &colines_table_name,
};

const catalogue_entry* entry_of(const str& name) {
    for (const catalogue_entry& e : entries)
        if (e.name->equals(name)) return &e;
    return nullptr;
}

const table_columns& columns_of(const catalogue_entry& e) { return catalogue_columns[&e - entries]; }

bool declares(const catalogue_entry& e, const str& column) {
    const table_columns& list = columns_of(e);
    for (int i = 0; i < list.count; i++)
        if (column.equals(list.columns[i].name)) return true;
    return false;
}

void load_entry(const catalogue_entry& e) {
    const table_columns& list = columns_of(e);
    if (e.memory) {
        if (e.binary) e.memory->set_binary_rows();
        for (int i = 0; i < list.count; i++) {
            const column_decl& c = list.columns[i];
            e.memory->declare_column(str(c.name), c.indexed, c.encrypted);
        }
        // Every SIP request looks an account up by its name within its tenant.
        if (e.memory == &user_alias::rows) user_alias::rows.declare_pair_index(user_alias::name, user_alias::domain);
        // Nearly every row of a tenant has the empty event (registrations, not
        // subscriptions): counting a tenant's or an account's registrations
        // through one column's index walks all of the tenant's rows, which
        // each new registration does for the resource figures.
        if (e.memory == &registrations::rows) {
            const str event("event");
            for (const column& c : {registrations::domain, registrations::fuser, registrations::tuser}) registrations::rows.declare_pair_index(c, registrations::event);
        }
        e.memory->load(*e.name);
    } else if (e.disk) {
        for (int i = 0; i < list.count; i++) e.disk->declare_column(str(list.columns[i].name), list.columns[i].indexed);
        e.disk->open(*e.name);
    }
}

void delete_all_rows_of(const str& name) {
    const catalogue_entry* e = entry_of(name);
    if (!e) return;
    if (e->memory) e->memory->delete_all_rows();
    else if (e->disk) e->disk->delete_all_rows();
}

}  // namespace

void schema_load_tables() {
    // Each table is declared completely before it is read, so every stored
    // cell finds its column.
    for (const catalogue_entry& e : entries) load_entry(e);
}

void load_tables() { schema_load_tables(); }

void clear_tables() {
    for (const str* name : cleared_first) delete_all_rows_of(*name);
    call_objects_clear();
    call_object_callbacks_clear();
    for (const str* name : cleared_after_calls) delete_all_rows_of(*name);
}

provider<void()> call_object_callbacks_clear("call_object_callbacks_clear", provider_need::required);

void tables_delete_all() {
    for (const catalogue_entry& e : entries) {
        if (e.memory) e.memory->delete_all_rows();
        else if (e.disk) e.disk->delete_all_rows();
        else if (e.store_clear)
            e.store_clear();
    }
    call_object_callbacks_clear();
}

namespace {
bool keeps_files(const catalogue_entry& e) { return e.disk || (e.memory && e.memory->is_persistent()); }
}  // namespace

int persistent_table_count() {
    int n = 0;
    for (const catalogue_entry& e : entries)
        if (keeps_files(e)) n++;
    return n;
}

const str& persistent_table_name(int i) {
    for (const catalogue_entry& e : entries)
        if (keeps_files(e) && i-- == 0) return *e.name;
    return empty_str;
}

table& table_by_name(const str& name) {
    for (const catalogue_entry& e : entries)
        if (e.memory && e.reachable && e.name->equals(name)) return *e.memory;
    if (log_enabled(log_general, 0)) {
        str line;
        str_format_1(line, "Table %s not found", format_arg_str(name));
        log_message(log_general, 0, 0, line);
    }
    if (placeholder_table.row_count() > 0) placeholder_table.delete_all_rows();
    return placeholder_table;
}

table* memory_table_for_copy(const str& name) {
    for (const catalogue_entry& e : entries)
        if (e.memory && e.name->equals(name)) return e.memory;
    return nullptr;
}

disk_table* disk_table_for_copy(const str& name) {
    for (const catalogue_entry& e : entries)
        if (e.disk && e.name->equals(name)) return e.disk;
    return nullptr;
}

disk_table& disk_table_by_name(const str& name) {
    for (const catalogue_entry& e : entries)
        if (e.disk && e.reachable && e.name->equals(name)) return *e.disk;
    return placeholder_disk_table;
}

bool table_name_is_memory_table(const str& name) {
    const catalogue_entry* e = entry_of(name);
    return e && e->reachable && (e->memory || e->store_clear);
}

bool table_name_is_disk_table(const str& name) {
    const catalogue_entry* e = entry_of(name);
    return e && e->reachable && e->disk;
}

bool table_name_allowed(const str& name, const str& allowlist) {
    if (name.empty() || !entry_of(name)) return false;
    const char* p = allowlist.data();
    int n = allowlist.length();
    for (int i = 0; i < n;) {
        while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
        int start = i;
        while (i < n && p[i] != ' ' && p[i] != '\t') i++;
        if (i > start && name.length() == i - start && __builtin_memcmp(name.data(), p + start, size_t(i - start)) == 0)
            return true;
    }
    return false;
}

bool table_column_allowed(const str& table_name, const str& column) {
    const catalogue_entry* e = entry_of(table_name);
    return e && !column.empty() && declares(*e, column);
}

bool users_column_is_structural(const str& column) {
    return column.equals(users_domain) || column.equals(users_type) || column.equals(users_id) ||
           column.equals(users_alias);
}

bool account_type_is_valid(const str& type) {
    for (const str* t : account_types)
        if (t->equals(type)) return true;
    return false;
}

bool account_setting_column_allowed(const str& account_type, const str& column) {
    if (column.empty() || !account_type_is_valid(account_type)) return false;
    if (declares(*entry_of(account_type), column)) return true;
    return !users_column_is_structural(column) && declares(*entry_of(users_table_name), column);
}
