// Shared by the tests that touch files: a fresh directory under /tmp that is the
// working directory (the system's root directory) while the object lives, and
// is removed with everything in it afterwards.
#pragma once
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <unistd.h>

class scoped_work_dir {
public:
    explicit scoped_work_dir(const char* prefix = "quilm_test") {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) old_cwd = cwd;
        entered = !path.empty() && chdir(path.c_str()) == 0;
        EXPECT_TRUE(entered) << "cannot enter a fresh directory";
    }
    ~scoped_work_dir() {
        if (entered) {
            EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        }
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            EXPECT_EQ(system(cmd.c_str()), 0);
        }
    }
    scoped_work_dir(const scoped_work_dir&) = delete;
    scoped_work_dir& operator=(const scoped_work_dir&) = delete;

    std::string path;

private:
    std::string old_cwd;
    bool entered = false;
};
