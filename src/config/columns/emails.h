// The emails table by name in code: emails::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/emails_list.h"
#include "config/columns/table_namespace.h"
