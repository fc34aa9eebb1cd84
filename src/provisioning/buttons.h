// The button layouts of provisioned phones (table macs), DECT handsets (ipeis)
// and button templates (btmpl), loaded at start and after a tenant's data was
// loaded anew.
#pragma once

class str;

// Every layout, inside the diagnostic section "load_buttons". A macs row whose
// password is not valid UTF-8 gets a new one first.
void load_buttons();
// The layouts of the rows of one tenant.
void load_buttons_for_domain(int tenant);

// The button profiles themselves: each does nothing until the phone-button
// layouts and their dialog subscriptions are built. The first two are also
// the configuration's buttons_load_mac_profile and buttons_load_ipei_profile
// (set at start), so that an account's reset reaches its phones' layouts.
void mac_buttons_profile_load(int row, const str& buttons);
void ipei_buttons_profile_load(int row, const str& buttons);
void buttons_template_profile(int row, const str& buttons);
void buttons_model_defaults(int tenant, int row, const str& defaults);
