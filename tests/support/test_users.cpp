/*
 * Makes local users with useradd and removes them with userdel, and lets a test act as one of
 * them. m_users holds the users made: Create adds each one after reading its entry back, and
 * RemoveAll works through the list. RunAs, CopyProgram and MakeDeviceNode use no state of the
 * object.
 */
#include "test_users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace {

// Another test may hold the user database's lock for a moment.
bool Retried(const std::string& strCmd) {
    // Twenty tries with 200 ms after each: a command that cannot succeed costs at least four
    // seconds.
    for (int nTry = 0; nTry < 20; ++nTry) {
        if (std::system(strCmd.c_str()) == 0)
            return true;
        ::usleep(200 * 1000);
    }
    return false;
}

}  // namespace

CTestUsers::~CTestUsers() {
    if (!RemoveAll())
        std::fprintf(stderr, "test users: could not remove every user made\n");
}

bool CTestUsers::Create(int nCount, std::string* pstrWhy) {
    if (::geteuid() != 0) {
        *pstrWhy = "cannot create test users: not running as root";
        return false;
    }
    // The process id keeps parallel tests apart: process 123456 gets tvt23456u0 first. Numbering
    // by m_users.size() lets a second Create carry on.
    const std::string strStem = "tvt" + std::to_string(::getpid() % 100000) + "u";
    for (int i = 0; i < nCount; ++i) {
        USER u;
        u.strName = strStem + std::to_string(m_users.size());
        if (!Retried("useradd --no-create-home --shell /usr/sbin/nologin " + u.strName +
                     " >/dev/null 2>&1")) {
            *pstrWhy = "cannot create test users: useradd " + u.strName + " failed";
            return false;
        }
        const passwd* p = ::getpwnam(u.strName.c_str());
        if (p == nullptr || p->pw_uid == 0) {
            *pstrWhy = "cannot create test users: " + u.strName + " has no usable entry";
            // This user is not in m_users yet, so RemoveAll would miss it.
            Retried("userdel " + u.strName + " >/dev/null 2>&1");
            return false;
        }
        u.nUid = p->pw_uid;
        u.nGid = p->pw_gid;
        m_users.push_back(u);
    }
    return true;
}

int CTestUsers::RunAs(const USER& user, const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so the test program's exit handlers and static destructors
    // do not run in it.
    if (pid == 0) {
        ::umask(0);
        // setuid comes last, because the two calls before it need root's rights.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.nGid) != 0 || ::setuid(user.nUid) != 0)
            ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code keeps only the low 8 bits, so an fn result of 256 would read as 0. 99 stands
    // for a child that did not exit normally, such as one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

std::string CTestUsers::CopyProgram(const std::string& strExe, const std::string& strDir,
                                    std::string* pstrWhy) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = strExe;
    const fs::path dir = strDir;
    fs::create_directories(dir, ec);
    // The programs find their libraries beside them ($ORIGIN): each under its soname.
    static const std::regex kSoname("lib.*\\.so\\.[0-9]+");
    std::vector<fs::path> aFiles{exe};
    for (const auto& e : fs::directory_iterator(exe.parent_path(), ec)) {
        // The whole name must match: libpq.so.5 is copied, libpq.so and libpq.so.5.16 are not.
        if (std::regex_match(e.path().filename().string(), kSoname))
            aFiles.push_back(e.path());
    }
    for (const fs::path& from : aFiles) {
        const fs::path to = dir / from.filename();
        // copy_file follows the soname's link to the library itself.
        if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) ||
            ::chmod(to.c_str(), 0755) != 0) {
            *pstrWhy = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
            return {};
        }
    }
    // Set explicitly because the umask may have narrowed the new folder's mode.
    if (::chmod(dir.c_str(), 0755) != 0) {
        *pstrWhy = "cannot open " + dir.string() + " to other users";
        return {};
    }
    return (dir / exe.filename()).string();
}

bool CTestUsers::MakeDeviceNode(const std::string& strPath, dev_t rdev, uid_t nUid, gid_t nGid,
                                mode_t nMode, std::string* pstrWhy) {
    // Starts at 0600 and gets its final mode by chmod, which the umask does not affect.
    if (::mknod(strPath.c_str(), S_IFCHR | 0600, rdev) != 0) {
        *pstrWhy = "cannot make the device node " + strPath + " (mknod)";
        return false;
    }
    // mknod can succeed on a nodev mount, so only opening shows the refusal. O_NONBLOCK avoids
    // waiting for a serial line's carrier.
    const int fd = ::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *pstrWhy = "the file system of " + strPath + " refuses device nodes (nodev)";
        ::unlink(strPath.c_str());
        return false;
    }
    ::close(fd);
    if (::chown(strPath.c_str(), nUid, nGid) != 0 || ::chmod(strPath.c_str(), nMode) != 0) {
        *pstrWhy = "cannot give " + strPath + " its owner and mode";
        return false;
    }
    return true;
}

bool CTestUsers::RemoveAll() {
    bool bAll = true;
    // Retried stands before bAll, so one failure does not skip the remaining users.
    for (const USER& u : m_users)
        bAll = Retried("userdel " + u.strName + " >/dev/null 2>&1") && bAll;
    // Emptied even after a failure, so a repeated call does nothing and returns true.
    m_users.clear();
    return bAll;
}
