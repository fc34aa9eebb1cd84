// The images table by name in code: images::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/images_list.h"
#include "config/columns/table_namespace.h"
