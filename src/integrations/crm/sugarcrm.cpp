#include "integrations/crm/sugarcrm.h"
#include "core/log.h"
#include "core/str.h"

void crm_sugarcrm_login(crm_request&) { LOG_AT(log_webclient, 5, 0, str("CRM: the SugarCRM client is not built")); }
