// Shared by the tests that check the system against a real peer (sipp, dnsmasq,
// Python, a locale): finds the peer or fails the test naming the Debian package
// that brings it, so that a missing install step can never pass as a skip. Only
// what the machine itself cannot offer (no IPv6 loopback, say) may skip, through
// machine_cannot_offer, whose words scripts/test.sh lists at the end of the run.
#pragma once
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace test_peer {

inline std::string install_hint(const char* package) {
    return std::string("install the Debian package ") + package + " (scripts/setup.sh installs it)";
}

// The program as the shell would find it on PATH; the full path in `path`.
inline ::testing::AssertionResult program(const char* name, const char* package, std::string& path) {
    const char* env = getenv("PATH");
    std::string dirs = env ? env : "";
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t end = dirs.find(':', i);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(i, end - i);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                return ::testing::AssertionSuccess();
            }
        }
        i = end + 1;
    }
    return ::testing::AssertionFailure() << name << " is not on PATH (" << dirs << "): " << install_hint(package);
}

// Python helpers run under Debian's interpreter, where the python3-* packages
// install (the first python3 on PATH may be another one).
inline const char* python3_path = "/usr/bin/python3";

inline ::testing::AssertionResult python3() {
    if (access(python3_path, X_OK) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << python3_path << " is missing: " << install_hint("python3");
}

// The peer ran but did not answer as it should: the message names the package
// too, since a broken or partial install shows the same way.
inline ::testing::AssertionResult answered(bool ok, const char* what, const char* package) {
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " gave no answer: " << install_hint(package);
}

// The locale the number tests use because its decimal point is a comma.
inline const char* comma_locale = "de_DE.UTF-8";

// Puts the category of the comma locale in force. scripts/setup.sh generates
// it; where it is not generated but the locale sources are there, it is built
// into a temporary directory first.
inline ::testing::AssertionResult use_comma_locale(int category) {
    if (setlocale(category, comma_locale)) return ::testing::AssertionSuccess();
    char dir[] = "/tmp/quilm_locale_XXXXXX";
    if (!mkdtemp(dir)) return ::testing::AssertionFailure() << "no temporary directory for the locale";
    std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/" + comma_locale + " >/dev/null 2>&1";
    bool built = system(cmd.c_str()) == 0;
    setenv("LOCPATH", dir, 1);
    bool ok = built && setlocale(category, comma_locale) != nullptr;
    unsetenv("LOCPATH");
    std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0) ok = false;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the locale " << comma_locale
                                         << " is neither generated nor buildable with localedef: "
                                         << install_hint("locales");
}

}  // namespace test_peer

// A skip for what the machine itself cannot offer (never for a missing package);
// scripts/test.sh lists every skipped test at the end and fails under CI.
#define QUILM_MACHINE_CANNOT_OFFER(what) GTEST_SKIP() << "machine cannot offer: " << what
