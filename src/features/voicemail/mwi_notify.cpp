#include "features/voicemail/mwi_notify.h"

void mwi_notify(int, int) {}
