// The webpages table by name in code: webpages::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/webpages_list.h"
#include "config/columns/table_namespace.h"
