// The integrations table by name in code: integrations::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/integrations_list.h"
#include "config/columns/table_namespace.h"
