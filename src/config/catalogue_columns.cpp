// The declarations of every catalogue table, made from the one column list
// (config/catalogue_column_list.h).
#include "config/catalogue_columns.h"

namespace {

constexpr bool idx = true;   // indexed
constexpr bool enc = true;   // encrypted
constexpr bool no = false;

#define quilm_memory_table(t) const column_decl t##_columns[] = {
#define quilm_disk_table(t) quilm_memory_table(t)
#define quilm_store_table(t) quilm_memory_table(t)
#define quilm_column(identifier, text, indexed, encrypted) {text, indexed, encrypted},
#define quilm_memory_table_end(t) };
#define quilm_disk_table_end(t) };
#define quilm_store_table_end(t) };
#include "config/catalogue_column_list.h"
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end

}  // namespace

#define COLUMNS(t) {#t, t##_columns, int(sizeof(t##_columns) / sizeof(t##_columns[0]))}

const table_columns catalogue_columns[catalogue_table_count] = {
    COLUMNS(domains), COLUMNS(domain_alias), COLUMNS(users), COLUMNS(user_alias), COLUMNS(groups),
    COLUMNS(group_permissions), COLUMNS(admins), COLUMNS(extensions), COLUMNS(apptokens), COLUMNS(dnsentries),
    COLUMNS(emails), COLUMNS(extlog), COLUMNS(login), COLUMNS(weblogin), COLUMNS(macs), COLUMNS(ipeis),
    COLUMNS(btmpl), COLUMNS(cells), COLUMNS(attendants), COLUMNS(autocallback), COLUMNS(callingcards),
    COLUMNS(hunts), COLUMNS(hoots), COLUMNS(srvflags), COLUMNS(ivrnodes), COLUMNS(doors), COLUMNS(acds),
    COLUMNS(conferences), COLUMNS(orbits), COLUMNS(schedules), COLUMNS(wipers), COLUMNS(registrations),
    COLUMNS(regidx), COLUMNS(timelines), COLUMNS(fcmregs), COLUMNS(dial_plan), COLUMNS(dial_plan_entry),
    COLUMNS(cobjs), COLUMNS(legs), COLUMNS(syncedcontacts), COLUMNS(adrbook), COLUMNS(chat), COLUMNS(chist),
    COLUMNS(smsprovider), COLUMNS(smsnumber), COLUMNS(smspolicy), COLUMNS(smsopting), COLUMNS(activity),
    COLUMNS(availdata), COLUMNS(availbegin), COLUMNS(messages), COLUMNS(trunks), COLUMNS(colines),
    COLUMNS(mohs), COLUMNS(audiofiles), COLUMNS(pnp_parms), COLUMNS(accesslist), COLUMNS(blocklist),
    COLUMNS(connections), COLUMNS(webpages), COLUMNS(certificates), COLUMNS(locations), COLUMNS(images),
    COLUMNS(billcfg), COLUMNS(billdata), COLUMNS(billcdr), COLUMNS(integrations), COLUMNS(cdrt), COLUMNS(cdr),
    COLUMNS(cdre), COLUMNS(cdri), COLUMNS(gstatm), COLUMNS(astatm), COLUMNS(gstatw), COLUMNS(astatw),
    COLUMNS(gstatd), COLUMNS(astatd), COLUMNS(gstath), COLUMNS(astath), COLUMNS(recs), COLUMNS(outbounds),
};

#undef COLUMNS
