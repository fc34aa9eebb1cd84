// The weblogin table by name in code: weblogin::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/weblogin_list.h"
#include "config/columns/table_namespace.h"
