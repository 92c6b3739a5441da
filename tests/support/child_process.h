#pragma once

#include "core/errors.h"

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavirel::test {

// What a child process did: its exit status or signal.
struct ChildEnd {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

// Runs `body` (returning the exit code) in a forked child; with
// `signalAfterMs` set, sends it `signal` after that long.
template <typename Body> ChildEnd inChild(Body body, int signalAfterMs = -1, int signal = 0)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    if (signalAfterMs >= 0) {
        ::usleep(useconds_t(signalAfterMs) * 1000);
        ::kill(child, signal);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Runs `save` in a child that may write at most 4096 bytes to a file, so
// that the write fails part-way. A child of root runs as `user` when one is
// given, since root may write any folder. Returns the message of the IoError
// it ended with, "(no error)" or "(other exception)".
template <typename Save> std::string saveUnderFileSizeLimit(Save save, uid_t user = 0)
{
    constexpr rlim_t limit = 4096;
    int fds[2];
    if (::pipe(fds) != 0)
        return "(no pipe)";
    const ChildEnd end = inChild([&] {
        ::close(fds[0]);
        if (user != 0 && ::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0))
            return 10;
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        std::string message = "(no error)";
        try {
            save();
        } catch (const IoError &e) {
            message = e.what();
        } catch (...) {
            message = "(other exception)";
        }
        return ::write(fds[1], message.data(), message.size()) == ssize_t(message.size()) ? 0 : 1;
    });
    ::close(fds[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(n));
    ::close(fds[0]);
    if (end.exited && end.code == 10)
        return "(no such user)";
    return end.exited && end.code == 0 ? message : "(child failed)";
}

} // namespace tavirel::test
