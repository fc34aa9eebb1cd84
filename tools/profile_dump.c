/* Preloaded into a profile-counting quilmd by the training run: SIGTERM writes
   the counts, then ends the process with status 0. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

static void write_counts_and_end(int signal_number) {
    void (*dump)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "__gcov_dump");
    if (dump) dump();
    (void)signal_number;
    _exit(0);
}

__attribute__((constructor)) static void catch_sigterm(void) {
    struct sigaction action = {0};
    action.sa_handler = write_counts_and_end;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, 0);
}
