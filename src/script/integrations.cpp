#include "script/integrations.h"
#include "core/str.h"

std::vector<str> integrations_for_domain(int, const std::set<int>&) { return {}; }

duk_context* integration_context(int, const str&) { return nullptr; }
