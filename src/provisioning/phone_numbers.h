// The display form of phone numbers: a global number's groups joined as its
// country writes them, shorter for a number of the tenant's own country and
// area. The global and local forms it starts from are SIP's
// (sip/phone_number_forms.h); the areas below reach this one through the
// provider display_number_format, registered by provisioning_start.
#pragma once

class str;

namespace phone_number_forms {

// The display form of a global number (its groups joined as the country writes
// them; a number of the own country, and of the own area, shorter); other
// numbers unchanged.
str display_number(const str& country_code, const str& area_code, const str& number);
// The same with the tenant's codes; a tenant without a numeric country code
// shows the number as stored.
str domain_display_number(int tenant, const str& number);

}  // namespace phone_number_forms
