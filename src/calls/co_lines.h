// CO lines held by legs: a line's row names the leg that occupies it until the
// leg ends; the buttons showing the line follow.
#pragma once

// The leg now occupies the line; a user's seizure of it gives way.
void coline_occupy(int line, int leg);
// Frees every line the leg occupies; lines seized by users stay.
void coline_release_leg(int leg);

class str;
// A line for a new call on the trunk, of a type other than the excluded one:
// true with line 0 when the trunk has no CO lines, true with a free line (no
// leg, no user's seizure still in time), false when every line is busy.
// (Least form until the outbound trunk calls own CO-line choice: no line is
// picked by a parameter of the destination, To or Contact.)
bool co_line_allocate(int trunk, const str& excluded_type, int& line, int account, const str& destination,
                      const str& to, const str& contact);
// A user's seizure of the line older than seize_timeout seconds; the line is
// then released.
bool co_line_seize_expired(int line);
// The user's seizure of the line ends.
void coline_release(int line);
