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

// The button profiles themselves. Each does nothing until the button profiles
// and dialog subscriptions exist.
void buttons_load_mac_profile(int row, const str& buttons);
void buttons_load_ipei_profile(int row, const str& buttons);
void buttons_template_profile(int row, const str& buttons);
void buttons_model_defaults(int tenant, int row, const str& defaults);
