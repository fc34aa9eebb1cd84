// The button layouts of provisioned phones (table macs), DECT handsets (ipeis)
// and button templates (btmpl), loaded at start and after a tenant's data was
// loaded anew. The loaders themselves (of the key lists and of the model
// defaults that templates declare) are those of provisioning/buttons/.
#pragma once
#include "provisioning/buttons/button_layouts.h"
#include "provisioning/buttons/button_records.h"

// Every layout, inside the diagnostic section "load_buttons". A macs row whose
// password is not valid UTF-8 gets a new one first.
void load_buttons();
// The layouts of the rows of one tenant.
void load_buttons_for_domain(int tenant);
