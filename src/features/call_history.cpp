#include "features/call_history.h"
#include "core/str.h"

str call_history_html(int, const str&, bool) { return str(); }
