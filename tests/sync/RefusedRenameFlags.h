#pragma once
// The test program's own renameat2, in front of the C library's, so that a test can have the no-replace and
// exchange flags refused the way most FUSE file systems refuse them (EINVAL). Included by one source file of a
// test program.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

#include "compat/FolderAt.h"

namespace refusedrenames
{
inline std::atomic<bool> refused{false};
// Renames asked with a flag, refused or not.
inline std::atomic<int> flagged{0};

// Refuses the flags until the end of the scope; then every disk is asked again.
struct Refusal
{
    Refusal() { refused = true; }
    ~Refusal()
    {
        refused = false;
        compat::at::forgetRenameRefusals();
    }
};
} // namespace refusedrenames

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    if (flags != 0)
    {
        ++refusedrenames::flagged;
        if (refusedrenames::refused)
            return errno = EINVAL, -1;
    }
    using Function = int (*)(int, const char*, int, const char*, unsigned);
    static const auto next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "renameat2"));
    return next(fromFolder, from, toFolder, to, flags);
}
