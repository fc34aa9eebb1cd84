// The fax area's registrations, made once at start before anything is loaded.
// Its name is not fax_start: that is the provider of a leg's fax session.
#pragma once

void fax_area_start();
