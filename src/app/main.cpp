// quilmd: the entry point of the exchange server.
#include "app/version.h"
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("quilmd %s\n", quilm_version);
            return 0;
        }
    }
    printf("quilmd %s\n", quilm_version);
    return 0;
}
