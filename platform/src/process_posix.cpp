// Programs started with posix_spawnp and an argument vector; the host and user names.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"

extern char** environ;

namespace plat {

namespace {

constexpr std::size_t MAX_OUTPUT = 64 * 1024;

int Why(std::string* pstrWhy, const std::string& str, int e) {
    if (pstrWhy) {
        *pstrWhy = str + ": " + std::strerror(e);
    }
    return e;
}

}  // namespace

int RunProgram(const std::vector<std::string>& astrArgs, int nTimeOutMs, PROGRAM_RUN& r,
               std::string* pstrWhy) {
    r = PROGRAM_RUN{};
    if (astrArgs.empty() || astrArgs[0].empty()) {
        return Why(pstrWhy, "no program", EINVAL);
    }
    std::vector<char*> apArgs;
    for (const std::string& str : astrArgs) {
        if (str.find('\0') != std::string::npos) {
            return Why(pstrWhy, "an argument holds a zero byte", EINVAL);
        }
        apArgs.push_back(const_cast<char*>(str.c_str()));
    }
    apArgs.push_back(nullptr);
    int afd[2];
    if (::pipe2(afd, O_CLOEXEC) != 0) {
        return Why(pstrWhy, "make a pipe", errno);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, afd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, afd[1], STDERR_FILENO);
    pid_t pid = 0;
    const int e = ::posix_spawnp(&pid, apArgs[0], &fa, nullptr, apArgs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(afd[1]);
    if (e != 0) {
        ::close(afd[0]);
        return Why(pstrWhy, "start " + astrArgs[0], e);
    }
    const std::int64_t nEnd = ClockMs() + nTimeOutMs;
    bool bTimedOut = false;
    for (;;) {
        const std::int64_t nLeft = nEnd - ClockMs();
        if (nLeft <= 0) {
            bTimedOut = true;
            break;
        }
        pollfd p{afd[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(nLeft));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t nRead = ::read(afd[0], buf, sizeof buf);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead <= 0) {
            break;  // every writer closed its end
        }
        if (r.strOutput.size() < MAX_OUTPUT) {
            r.strOutput.append(buf, std::min<std::size_t>(static_cast<std::size_t>(nRead),
                                                          MAX_OUTPUT - r.strOutput.size()));
        }
    }
    ::close(afd[0]);
    if (bTimedOut) {
        ::kill(pid, SIGKILL);
    }
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    r.nExit = !bTimedOut && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return 0;
}

std::string HostName() {
    char sz[256] = {};
    if (::gethostname(sz, sizeof sz - 1) != 0 || !sz[0]) {
        return "localhost";
    }
    return sz;
}

std::string LoginName() {
    passwd pw{};
    passwd* ppw = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &ppw) == 0 && ppw && ppw->pw_name) {
        return ppw->pw_name;
    }
    return {};
}

}  // namespace plat
