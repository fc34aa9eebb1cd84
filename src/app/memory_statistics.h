// The memory statistics: the sizes of the system's internal collections and
// tables and the statistics objects of its modules as one JSON object, which
// the REST statistics resource returns for the type "memory".
#pragma once

class str;

str memory_statistics_json();
// "{}": the answer of the statistics resource when it only set a value.
str empty_json_object();
