// What phone provisioning registers with the layers below it at start.
#pragma once

void provisioning_start();
