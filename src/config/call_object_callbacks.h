// The call handling's part in emptying the tables: the hook through which
// clear_tables and tables_delete_all drop the call-object callbacks.
#pragma once
#include "core/registry.h"

// Registered by the call handling: drops every call-object callback
// registration (clear_tables runs it after emptying cobjs).
extern provider<void()> call_object_callbacks_clear;
