// The fcmregs table by name in code: fcmregs::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/fcmregs_list.h"
#include "config/columns/table_namespace.h"
