// The plug-and-play definitions: the vendor parameters that phone
// configurations are filled with, read from the file the setting
// pnp_description names (and the files it includes), for the system and for
// each tenant with its own copy of that file.
#pragma once
#include "rest/vendor_parameters.h"
#include <map>

class str;

// The defined vendor parameters by name. Empty until the definitions file is
// read; the REST resources list only what it holds.
std::map<str, vendor_parameter>& pnp_parameter_definitions();
// Does nothing until the definitions file is read.
void pnp_load_definitions(int tenant, const str& text);
// Whether the name is a file the definitions were read from: until included
// files are read, only the file the setting pnp_description names.
bool pnp_is_definitions_file(const str& name);
