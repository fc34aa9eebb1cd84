// The messages table by name in code: messages::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/messages_list.h"
#include "config/columns/table_namespace.h"
