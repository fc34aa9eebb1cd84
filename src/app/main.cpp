// quilmd: the entry point of the exchange server.
#include "app/startup.h"

int main(int argc, char** argv) { return quilm_main(argc, argv); }
