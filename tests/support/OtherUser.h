#pragma once
// Root may do anything, so what another user may or may not do is tried as that user: setpriv starts this
// test program again under the user's ids.

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace test
{
// Whether users can be played here: root, with setpriv at hand.
inline bool canActAsOtherUsers()
{
    return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
}

// Starts this program as `user` in `group` alone, running only the tests of `filter`, in `folder` (when
// given) and with `environment` ("NAME=value") and PATH as its only variables; leak checks are off, since the
// test ends by exiting. The child's process id, or -1.
inline pid_t startThisProgramAs(uid_t user, gid_t group, const std::string& filter,
                                std::vector<std::string> environment, const std::string& folder = {})
{
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    std::vector<std::string> arguments = {
        "setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(group), "--clear-groups",
        self,      "--gtest_filter=" + filter};
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    environment.push_back("PATH=" + std::string(std::getenv("PATH")));
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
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
