#include "core/version.h"
#include "core/str.h"

str version_string() { return str("70.2.1"); }

// The compiler's own texts have exactly the form that is shown.
str build_date_string() { return str(__DATE__); }

str build_time_string() { return str(__TIME__); }
