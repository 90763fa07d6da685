#pragma once
// Root may do anything, so what another user may do is tried as that user: setpriv starts this test program again.

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace test
{
inline bool canActAsOtherUsers()
{
    return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
}

// Starts this program as `user` in `group` alone, running only the tests of `filter`, in `folder` when given, with
// `environment` ("NAME=value"), PATH and no leak check as its variables. The child's process id, or -1.
inline pid_t startThisProgramAs(uid_t user, gid_t group, const std::string& filter,
                                std::vector<std::string> environment, const std::string& folder = {})
{
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    std::vector<std::string> arguments = {"setpriv", "--reuid=" + std::to_string(user),
                                          "--regid=" + std::to_string(group), "--clear-groups", self,
                                          "--gtest_filter=" + filter};
    environment.insert(environment.end(), {"ASAN_OPTIONS=detect_leaks=0", "PATH=" + std::string(std::getenv("PATH"))});
    const auto pointers = [](std::vector<std::string>& texts)
    {
        std::vector<char*> list;
        for (std::string& text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(arguments), envp = pointers(environment);
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (folder.empty() || ::chdir(folder.c_str()) == 0)
            ::execvpe("setpriv", argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}
} // namespace test
