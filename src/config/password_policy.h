// Strength of passwords and PINs under the system's password policy, and each
// extension's short history of former SIP and web passwords, kept as keyed
// digests so that a user cannot go back to a recent password.
#pragma once

class str;

// The characters of the password classes; each counts the size of its class.
extern const char password_class_digits[];
extern const char password_class_upper[];
extern const char password_class_lower[];
extern const char password_class_special[];

// The class's score of a password: every byte of the class counts the class
// size, except a byte within one of the byte before it (repeats and runs such
// as "abc" or "123" count once).
int password_class_score(const str& password, const str& class_chars);
// "medium" needs a score of 120 over the four classes, "high" 200; any other
// policy accepts every password.
bool password_meets_policy(const str& password);
// "medium" needs 4 digits scoring 4, "high" 6 scoring 6: a step of more than
// one counts 2, a step of one counts 1, a repeat nothing.
bool pin_meets_policy(const str& pin);

// Records a password just set on the extension row: its entry goes in front of
// the history column (sip_hist or web_hist), which keeps password_history
// entries, each stamped valid for password_duration seconds when that is set.
void password_history_add(int extension_row, const str& column, const str& password);
// Whether the password is one of the entries of the history column.
bool password_history_contains(int extension_row, const str& column, const str& password);
// The history entry of a password without its stamp: 64 lower-case hex digits
// of HMAC-SHA-256, under a key derived from the installation secret, over the
// password's lower-case hex SHA-256, so that a copied row file does not give
// away a plain digest to look up while a client that holds only the SHA-256
// can still be checked against the history.
str password_history_digest(const str& password);
// The same entry from the lower-case hex SHA-256 of a password.
str password_history_digest_of_hash(const str& hash);
