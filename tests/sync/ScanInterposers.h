#pragma once
// For the one test program that includes it (it defines C library functions): its own read, openat and
// inotify_add_watch in front of the C library's, to delay the folder monitor's reads, to change the folder right
// before a scan opens a subfolder, and to refuse watches as if the system's limit were reached.

#include "EndToEndFixture.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace enginetest
{
// How long each read of change records waits first.
inline std::atomic<int> gChangeReadDelayMs{0};
// Paths that get no watch: those holding this text. Set only while no engine runs.
inline std::string gUnwatched;

namespace interposed
{
template <class Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

inline std::string pathOfDescriptor(int fd)
{
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Runs once, on the next opening of a folder as a scan opens it (relative to its parent, without following a link)
// whose full path the match accepts.
inline std::mutex gOpenHookMutex;
inline std::function<bool(const std::string& path)> gOpenHookMatch;
inline std::function<void()> gOpenHook;
} // namespace interposed

// Runs `change` right before a scan opens a folder whose full path `matches` accepts, once; `trigger` runs once the
// hook is set (a change that asks for a scan). True when it ran within the time; false when it did not and will not.
inline bool changeWhenTheScanOpens(const std::function<bool(const std::string& path)>& matches,
                                   const std::function<void()>& change, const std::function<void()>& trigger = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    struct State
    {
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
    };
    auto state = std::make_shared<State>();
    {
        std::lock_guard lock(interposed::gOpenHookMutex);
        interposed::gOpenHookMatch = matches;
        interposed::gOpenHook = [state, change]
        {
            state->started = true;
            change();
            state->done = true;
        };
    }
    if (trigger)
        trigger();
    waitUntil([&] { return state->done.load(); }, timeout);
    {
        std::lock_guard lock(interposed::gOpenHookMutex);
        interposed::gOpenHook = {};
    }
    // Taken just as the time ran out: it runs to its end.
    if (state->started)
        waitUntil([&] { return state->done.load(); });
    return state->done;
}

// The same for a folder named `name`, wherever it lies.
inline bool moveWhenTheScanOpens(const std::string& name, const std::function<void()>& move)
{
    return changeWhenTheScanOpens(
        [name](const std::string& path) { return std::filesystem::path(path).filename() == name; }, move);
}
} // namespace enginetest

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    static const auto next = enginetest::interposed::real<ssize_t (*)(int, void*, size_t)>("read");
    if (const int delay = enginetest::gChangeReadDelayMs; delay > 0 &&
                                                          enginetest::interposed::pathOfDescriptor(fd) ==
                                                              "anon_inode:inotify")
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return next(fd, buffer, size);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    namespace in = enginetest::interposed;
    static const auto next = in::real<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if ((flags & O_DIRECTORY) && (flags & O_NOFOLLOW) && (flags & O_TMPFILE) != O_TMPFILE)
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(in::gOpenHookMutex);
            if (in::gOpenHook && in::gOpenHookMatch(in::pathOfDescriptor(folder) + "/" + path))
                hook = std::exchange(in::gOpenHook, {});
        }
        if (hook)
            hook();
    }
    return next(folder, path, flags, mode);
}

extern "C" int inotify_add_watch(int fd, const char* path, uint32_t mask)
{
    static const auto next = enginetest::interposed::real<int (*)(int, const char*, uint32_t)>("inotify_add_watch");
    if (!enginetest::gUnwatched.empty() && std::string_view(path).find(enginetest::gUnwatched) != std::string_view::npos)
    {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, path, mask);
}
