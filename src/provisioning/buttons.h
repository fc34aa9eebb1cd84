// The button profiles of phones and of their templates, loaded at start.
#pragma once

// Does nothing until the button profiles exist.
void load_buttons();
