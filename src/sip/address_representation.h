// The text the system writes into SIP messages and phone configurations in
// place of one of its own IP addresses (setting ip_replacement_list), loaded
// once per process on first use.
#pragma once

class str;

// The configured representation of an address text, or the text itself.
str sip_address_representation(const str& address);
// Fills the map from the setting; the first lookup calls it.
void load_ip_replacement_list();
// Tests only: forget the map so that the next lookup loads it again.
void sip_address_representation_reset();
