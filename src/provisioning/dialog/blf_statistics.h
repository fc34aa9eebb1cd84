// How many entries the lamp, dialog and button registries hold, for the
// resource statistics (member "blf").
#pragma once

class str;

// "{...}" with a member per registry that is not empty, in a fixed order.
str blf_statistics_json();
