#include "integrations/integrations_start.h"
#include "integrations/backup/backup_job.h"
#include "integrations/backup/tenant_restore.h"
#include "integrations/contacts/activesync_account.h"
#include "integrations/contacts/carddav_account.h"
#include "integrations/crm/crm_request.h"
#include "integrations/csta/csta_input.h"
#include "integrations/csta/csta_rest_post.h"
#include "integrations/ldap/ldap_server.h"
#include "integrations/pms/pms_link.h"
#include "integrations/pms/pms_postings.h"
#include "integrations/rootdb/root_naming.h"
#include "integrations/rootdb/row_replication.h"
#include "integrations/rootdb/file_fetch.h"
#include "integrations/rootdb/file_replication.h"
#include "integrations/rootdb/tenant_directory.h"
#include "integrations/rootdb/tenant_import.h"
#include "integrations/soap/soap_dispatch.h"
#include "rest/tenant_admin.h"

void integrations_start() {
    backup_start.provide(backup_job_start);
    tenant_restore.provide(tenant_restore_upload);
    csta_start();
    csta_rest_post_start();
    ldap_start();
    pms_start();
    pms_postings_start();
    carddav_start();
    activesync_start();
    crm_start();
    soap_start();
    root_naming_start();
    tenant_directory_start();
    row_replication_start();
    tenant_import_register();
    file_replication_start();
    file_fetch_register();
}
