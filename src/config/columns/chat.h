// The chat table by name in code: chat::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/chat_list.h"
#include "config/columns/table_namespace.h"
