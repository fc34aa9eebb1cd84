#include "provisioning/buttons.h"

void load_buttons() {}
