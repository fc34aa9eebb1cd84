// The fax area's registrations at start-up.
#pragma once

void fax_area_start();
