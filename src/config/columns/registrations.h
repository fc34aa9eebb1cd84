// The registrations table by name in code: registrations::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/registrations_list.h"
#include "config/columns/table_namespace.h"
