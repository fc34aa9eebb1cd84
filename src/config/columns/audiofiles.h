// The audiofiles table by name in code: audiofiles::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/audiofiles_list.h"
#include "config/columns/table_namespace.h"
