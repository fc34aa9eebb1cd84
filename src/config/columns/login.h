// The login table by name in code: login::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/login_list.h"
#include "config/columns/table_namespace.h"
