// /rest/{system,domain/{tenant},user/{account}}/parameters: the vendor
// parameters of the phone configurations with their values at one level
// (system, tenant, account), and the writes of that level's values, kept in
// the table pnp_parms.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>

struct rest_call;
class rest_reply;

// One parameter as the plug-and-play definitions define it.
struct vendor_parameter {
    str default_value;
    bool textarea = false;   // multi-line text: its value is stored untrimmed
    str display;
    str vendor;
};

// The definitions by name, as phone provisioning last read them; without it
// no parameter is defined.
extern provider<const std::map<str, vendor_parameter>*()> vendor_parameter_definitions;

void rest_system_parameters(const rest_call& request, rest_reply& reply);
void rest_domain_parameters(const rest_call& request, rest_reply& reply);
void rest_user_parameters(const rest_call& request, rest_reply& reply);
