// Local users made for a test (useradd) and removed again (userdel), a way to run code as one
// of them in a child process, a copy of a program that such a user can run, and device nodes of
// chosen owners and modes for them to be refused. Needs root; Create says why it could not, for
// GTEST_SKIP.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class CTestUsers {
public:
    struct USER {
        std::string strName;
        uid_t nUid = 0;
        gid_t nGid = 0;
    };

    CTestUsers() = default;
    ~CTestUsers();  // removes the users made
    CTestUsers(const CTestUsers&) = delete;
    CTestUsers& operator=(const CTestUsers&) = delete;

    // Makes nCount users; false with *pstrWhy when it cannot (not root, no useradd).
    bool Create(int nCount, std::string* pstrWhy);
    const USER& operator[](std::size_t n) const { return m_users[n]; }
    // Runs fn as the user in a child process with umask 0 (nothing narrows what the code asks
    // for); fn's answer is the child's exit code, 0 meaning done. 90: could not become the user.
    static int RunAs(const USER& user, const std::function<int()>& fn);
    // Copies the program and the build's shared libraries beside it into strDir (a folder the
    // user can reach), since the build itself may lie in a folder only its owner may enter (a
    // clone in a 0700 folder). The copy's path, or empty with *pstrWhy.
    static std::string CopyProgram(const std::string& strExe, const std::string& strDir,
                                   std::string* pstrWhy);
    // A character device node at strPath for the device rdev (mknod), with that owner, group
    // and mode; false with *pstrWhy when it cannot be made or root itself cannot open it there
    // (a file system mounted without devices).
    static bool MakeDeviceNode(const std::string& strPath, dev_t rdev, uid_t nUid, gid_t nGid,
                               mode_t nMode, std::string* pstrWhy);
    // Whether every user made could be removed (checked by the destructor too).
    bool RemoveAll();

private:
    std::vector<USER> m_users;
};
