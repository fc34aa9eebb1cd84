// The apptokens table by name in code: apptokens::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/apptokens_list.h"
#include "config/columns/table_namespace.h"
