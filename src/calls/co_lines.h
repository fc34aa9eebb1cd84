// CO lines held by legs: a line's row names the leg that occupies it until the
// leg ends; the buttons showing the line follow.
#pragma once

// The leg now occupies the line; a user's seizure of it gives way.
void coline_occupy(int line, int leg);
// Frees every line the leg occupies; lines seized by users stay.
void coline_release_leg(int leg);
// The user's seizure of the line ends.
void coline_release(int line);
