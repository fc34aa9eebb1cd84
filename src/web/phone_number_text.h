// Telephone numbers as people type them into forms and address books, brought
// into the one form the system stores and compares: the tenant's global form.
#pragma once

class str;

// The normalize_phone_number provider: "-", "(", ")", blanks, "/" and "."
// dropped, one leading "+" kept, the digits in the tenant's global form; a
// text with any other character comes back lower-cased (a name, not a number).
str phone_number_normalize(int tenant, const str& text);
