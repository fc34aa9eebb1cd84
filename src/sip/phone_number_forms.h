// Phone number forms: numbers are kept in global form (a "+", the country
// code, the national number) and converted from what a person dials, and into
// what a person dials, by the rules of the country code and area code of a
// tenant or trunk. Plain text work on the tenant's and trunk's codes, for
// every area from SIP on; the display form of a number is provisioning's
// (provisioning/phone_numbers.h).
#pragma once

class str;

namespace phone_number_forms {

// The global form of a dialled number; the number unchanged when it already
// is global, has at most 5 characters, holds anything but digits, or the
// country's rules do not convert it.
str global_number(const str& country_code, const str& area_code, const str& number);
// The same in the context of a trunk (0: none) and a tenant: text from ";" on
// dropped; a trunk with a country code uses its own codes, else the tenant's.
str domain_trunk_global_number(int tenant, int trunk, const str& number);
str domain_global_number(int tenant, const str& number);
// The local dialling form of a global number; other numbers unchanged.
str local_number(const str& country_code, const str& area_code, const str& number);
str domain_trunk_local_number(int tenant, int trunk, const str& number);
str domain_local_number(int tenant, const str& number);

}  // namespace phone_number_forms
