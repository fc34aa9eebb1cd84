// The texts people read for SIP addresses: a caller's name and number as a
// tenant sees it (queue lists, call records, e-mails, voicemail notices), the
// party of a recording, and addresses with the last digits of their number
// hidden in the call lists shown to users.
#pragma once

class str;

// "Name (number)", or the name alone when it is the number; numbers of other
// tenants carry "@host". Without a display name the number with the note, or
// the translated word for an anonymous caller ("Unknown" without one).
str caller_display_text(const str& address, int tenant, const str& note);
// The local number for a phone number or an address of the tenant, else
// "user@tenant".
str address_party_text(const str& address, int tenant);
// The user part of the address (the number of a tel URI).
str address_user_part(const str& address, int tenant);
// The address with the last n characters of its number replaced by "X" (and
// of a display name that ends like the number); a "+" number shorter than n
// is masked whole. Unchanged for n 0 or below, a text that is no SIP address,
// and a user part that is a name or a short number.
str mask_number_digits(const str& address, int n);
