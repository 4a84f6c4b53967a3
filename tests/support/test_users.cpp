/*
 * Makes local accounts with useradd, runs callbacks under them in forked children and deletes them
 * with userdel. m_users lists the accounts still to remove: Create adds one after looking up its
 * ids, and the destructor runs RemoveAll for what is left.
 */
#include "test_users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Another test may hold the user database's lock for a moment.
bool Retried(const std::string& strCmd) {
    // A command that keeps failing costs 20 tries and 20 pauses of 200 ms, about 4 seconds beyond
    // its run time.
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
    const std::string strStem = "tvt" + std::to_string(::getpid() % 100000) + "u";
    for (int i = 0; i < nCount; ++i) {
        USER u;
        // Numbering from the list size lets a second Create continue: after two users the next
        // suffix is 2.
        u.strName = strStem + std::to_string(m_users.size());
        if (!Retried("useradd --no-create-home --shell /usr/sbin/nologin " + u.strName +
                     " >/dev/null 2>&1")) {
            *pstrWhy = "cannot create test users: useradd " + u.strName + " failed";
            return false;
        }
        const passwd* p = ::getpwnam(u.strName.c_str());
        if (p == nullptr || p->pw_uid == 0) {
            *pstrWhy = "cannot create test users: " + u.strName + " has no usable entry";
            // Not yet in m_users, so RemoveAll would miss this one.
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
    if (pid == 0) {
        ::umask(0);
        // Groups change first, because setuid to an ordinary user gives up the right to change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.nGid) != 0 || ::setuid(user.nUid) != 0)
            ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

bool CTestUsers::RemoveAll() {
    bool bAll = true;
    // Retried stands left of &&, so one failure does not stop the later removals.
    for (const USER& u : m_users)
        bAll = Retried("userdel " + u.strName + " >/dev/null 2>&1") && bAll;
    m_users.clear();
    return bAll;
}
