// The smsprovider table by name in code: smsprovider::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/smsprovider_list.h"
#include "config/columns/table_namespace.h"
