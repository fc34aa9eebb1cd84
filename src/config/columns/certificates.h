// The certificates table by name in code: certificates::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/certificates_list.h"
#include "config/columns/table_namespace.h"
