// The certificates and phone buttons that the start-up loads: the trusted
// certificates of the folder "certs", the built-in defaults, the stored
// certificates, and the button profiles of devices and templates.
#pragma once

void certificate_files_load();
void certificate_defaults_load();
void certificates_load(bool force);
void load_buttons();
