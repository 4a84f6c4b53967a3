#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "file_internal.h"
#include "platform/text.h"

namespace plat {

CFile::CFile() : m_hFile(-1) {}

CFile::~CFile() {
    Close();
}

// A file already open is closed first, so a failed call leaves the object closed. *pnError is
// written only on failure.
BOOL CFile::Open(const std::wstring& strPath, UINT nOpenFlags, int* pnError) {
    auto fail = [pnError](int nError) {
        if (pnError != nullptr) {
            *pnError = nError;
        }
        return FALSE;
    };
    Close();
    const std::string strNative = WideToUtf8(strPath);
    // An embedded NUL would end the path early at c_str() and name a different file.
    if (strNative.empty() || strNative.find('\0') != std::string::npos) {
        return fail(ENOENT);
    }
    // Non-blocking so that opening a FIFO cannot hang; cleared again below.
    int fd;
    do {
        fd = ::open(strNative.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat st {};
    // The type is tested on the descriptor, not the path, so the file tested is the one that gets
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int nError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(nError);
    }
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (nFlags >= 0) {
        ::fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK);
    }
    if (nOpenFlags & shareDenyWrite) {
        int r;
        do {
            // Shared locks coexist; an exclusive flock held elsewhere conflicts. LOCK_NB turns
            // that conflict into an immediate EWOULDBLOCK, reported as EACCES. The lock is
            // advisory and binds only programs that use flock too.
            r = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            const int nError = errno == EWOULDBLOCK ? EACCES : errno;
            ::close(fd);
            return fail(nError);
        }
    }
    m_hFile = fd;
    return TRUE;
}

// Repeats short reads until nCount bytes have arrived. A smaller count means end of file or an
// error, and the caller cannot tell which from the result.
UINT CFile::Read(void* pBuf, UINT nCount) {
    if (m_hFile < 0 || pBuf == nullptr) {
        return 0;
    }
    auto* p = static_cast<unsigned char*>(pBuf);
    UINT nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = ::read(m_hFile, p + nDone, nCount - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        nDone += static_cast<UINT>(n);
    }
    return nDone;
}

// Failure gives -1, because 0 is the valid length of an empty file.
std::int64_t CFile::GetLength() const {
    struct stat st {};
    if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

namespace {

// Times become single nanosecond counts: 2 s and 5 ns give 2000000005. Device and inode identify
// the file itself, so a replacement under the same path can be told from the file before it.
void FillStamp(const struct stat& st, FILE_STAMP* p) {
    p->nSize = static_cast<std::int64_t>(st.st_size);
    p->nModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    p->nChangedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    p->nDevice = static_cast<std::uint64_t>(st.st_dev);
    p->nInode = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

BOOL CFile::GetStamp(FILE_STAMP* pStamp) const {
    struct stat st {};
    if (m_hFile < 0 || pStamp == nullptr || ::fstat(m_hFile, &st) != 0) {
        return FALSE;
    }
    FillStamp(st, pStamp);
    return TRUE;
}

// stat follows symbolic links, so the stamp describes the target, as the stamp of an opened file
// does.
BOOL CFile::GetStamp(const std::wstring& strPath, FILE_STAMP* pStamp) {
    const std::string strNative = WideToUtf8(strPath);
    struct stat st {};
    if (pStamp == nullptr || strNative.empty() || strNative.find('\0') != std::string::npos ||
        ::stat(strNative.c_str(), &st) != 0) {
        return FALSE;
    }
    FillStamp(st, pStamp);
    return TRUE;
}

void CFile::Close() {
    if (m_hFile >= 0) {
        ::close(m_hFile);  // also drops the flock
        m_hFile = -1;
    }
}

BOOL CFile::IsOpen() const {
    return m_hFile >= 0 ? TRUE : FALSE;
}

namespace {

const char* FileTypeName(mode_t m) {
    if (S_ISFIFO(m))
        return "a FIFO";
    if (S_ISDIR(m))
        return "a directory";
    if (S_ISCHR(m))
        return "a character device";
    if (S_ISBLK(m))
        return "a block device";
    if (S_ISSOCK(m))
        return "a socket";
    // ReadWholeFile compares against this exact text to build its message, so change both
    // together.
    return "not a regular file";
}

int Failed(std::string* pstrWhy, const std::string& strText, int nError) {
    if (pstrWhy != nullptr)
        *pstrWhy = strText;
    return nError;
}

// nError arrives as an argument, so callers save errno before a clean-up call such as close can
// overwrite it.
int SystemFailed(std::string* pstrWhy, const std::string& strStep, int nError) {
    return Failed(pstrWhy, strStep + ": " + std::strerror(nError), nError);
}

int OpenNoIntr(const char* pszPath, int nFlags, mode_t nMode = 0) {
    int fd;
    do {
        fd = ::open(pszPath, nFlags, nMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder a path names its file in: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

// A name made or replaced in a folder is durable only once the folder is flushed; a file system
// that cannot flush a folder (EINVAL) has nothing to flush.
int FlushFolderOf(const std::string& strPath, std::string* pstrWhy) {
    const std::string strDir = FolderOf(strPath);
    const int dfd = OpenNoIntr(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        const int r = ::fsync(dfd);
        const int e = errno;
        ::close(dfd);
        if (r != 0 && e != EINVAL)
            return SystemFailed(pstrWhy, "flush the directory " + strDir, e);
    }
    return 0;
}

// Twelve hex digits from the kernel's generator: a name nobody can prepare in advance.
std::string RandomSuffix() {
    unsigned char ab[6] = {};
    std::size_t nGot = 0;
    while (nGot < sizeof ab) {
        const ssize_t n = ::getrandom(ab + nGot, sizeof ab - nGot, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nGot += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", so 6 bytes make 12
    // characters.
    for (unsigned char c : ab) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

}  // namespace

int ReadWholeFile(const std::string& strPath, std::size_t nMax, std::string* pstrData,
                  std::string* pstrWhy) {
    return ReadWholeFileStat(strPath, nMax, pstrData, pstrWhy, nullptr);
}

int ReadWholeFileStat(const std::string& strPath, std::size_t nMax, std::string* pstrData,
                      std::string* pstrWhy, struct stat* pStat) {
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no such file", ENOENT);
    // Non-blocking: opening a FIFO without a writer would otherwise wait for one forever.
    const int fd = OpenNoIntr(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return SystemFailed(pstrWhy, "cannot open it", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return SystemFailed(pstrWhy, "cannot examine it", e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        const std::string strType = FileTypeName(st.st_mode);
        return Failed(
            pstrWhy,
            strType == "not a regular file" ? strType : "is " + strType + ", not a regular file",
            S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (static_cast<std::uint64_t>(st.st_size) > nMax) {
        ::close(fd);
        return Failed(pstrWhy,
                      "is " + std::to_string(st.st_size) + " bytes, more than the " +
                          std::to_string(nMax) + " it may have",
                      EFBIG);
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return SystemFailed(pstrWhy, "cannot read it", e);
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > nMax) {  // grew while being read
            ::close(fd);
            return Failed(pstrWhy,
                          "is more than the " + std::to_string(nMax) + " bytes it may have", EFBIG);
        }
    }
    if (pStat != nullptr) {
        // A file changed while it was read shows a stamp other than the one it had before.
        struct stat after {};
        if (::fstat(fd, &after) != 0 || after.st_size != st.st_size ||
            after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
            after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
            after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
            st = {};  // no stamp: never taken for any version
        }
        *pStat = st;
    }
    ::close(fd);
    if (pstrData != nullptr)
        *pstrData = std::move(text);
    return 0;
}

CAtomicFile::~CAtomicFile() {
    Abandon();
}

void CAtomicFile::Abandon() {
    if (m_hFile >= 0) {
        ::close(static_cast<int>(m_hFile));
        m_hFile = -1;
    }
    if (!m_strTmp.empty()) {
        ::unlink(m_strTmp.c_str());
        m_strTmp.clear();
    }
}

int CAtomicFile::Open(const std::string& strPath, std::string* pstrWhy) {
    Abandon();
    if (strPath.empty() || strPath.find('\0') != std::string::npos || strPath.back() == '/')
        return Failed(pstrWhy, "no file name", EINVAL);
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strDir = FolderOf(strPath);
    const std::string strBase = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // A device, pipe or socket (/dev/null, /dev/stdout, a reader's FIFO) is written into as it
    // is: a file renamed over it would put a plain file where the node or its link was.
    struct stat st {};
    if (::stat(strPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            return SystemFailed(pstrWhy, "write " + strPath, EISDIR);
        const int fdNode = OpenNoIntr(strPath.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fdNode < 0)
            return SystemFailed(pstrWhy, "open " + strPath, errno);
        m_hFile = fdNode;
        m_strPath = strPath;  // no temporary file: Commit only closes it
        return 0;
    }
    std::string strTmp;
    int fd = -1;
    for (int nTry = 0; nTry < 16 && fd < 0; ++nTry) {
        strTmp =
            (strDir == "/" ? "/" : strDir + "/") + "." + strBase + "." + RandomSuffix() + ".tmp";
        // O_EXCL: never a file or link someone put there; 0600 from the start, not narrowed
        // later.
        fd = OpenNoIntr(strTmp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST)
            return SystemFailed(pstrWhy, "create a file in " + strDir, errno);
    }
    if (fd < 0)
        return SystemFailed(pstrWhy, "create a file in " + strDir, EEXIST);
    m_hFile = fd;
    m_strTmp = strTmp;
    m_strPath = strPath;
    return 0;
}

int CAtomicFile::Write(const char* p, std::size_t n, std::string* pstrWhy) {
    if (m_hFile < 0)
        return Failed(pstrWhy, "no file is open", EBADF);
    std::size_t nOff = 0;
    while (nOff < n) {
        const ssize_t nDone = ::write(static_cast<int>(m_hFile), p + nOff, n - nOff);
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0) {
            const int e = nDone == 0 ? EIO : errno;
            const std::string strTo = m_strTmp.empty() ? m_strPath : m_strTmp;
            Abandon();
            return SystemFailed(pstrWhy, "write " + strTo, e);
        }
        nOff += static_cast<std::size_t>(nDone);
    }
    return 0;
}

int CAtomicFile::Commit(std::string* pstrWhy) {
    if (m_hFile < 0)
        return Failed(pstrWhy, "no file is open", EBADF);
    const std::string strTmp = m_strTmp;
    auto fail = [&](const std::string& strStep, int e) {
        Abandon();
        return SystemFailed(pstrWhy, strStep, e);
    };
    if (strTmp.empty()) {  // written into the node itself
        const int nClose = ::close(static_cast<int>(m_hFile));
        m_hFile = -1;
        return nClose != 0 && errno != EINTR ? SystemFailed(pstrWhy, "close " + m_strPath, errno)
                                             : 0;
    }
    if (::fsync(static_cast<int>(m_hFile)) != 0)
        return fail("flush " + strTmp, errno);
    const int nClose = ::close(static_cast<int>(m_hFile));
    m_hFile = -1;
    if (nClose != 0)
        return fail("close " + strTmp, errno);
    if (::rename(strTmp.c_str(), m_strPath.c_str()) != 0)
        return fail("rename " + strTmp + " to " + m_strPath, errno);
    m_strTmp.clear();
    return FlushFolderOf(m_strPath, pstrWhy);
}

int MakePrivateFolders(const std::string& strPath, std::string* pstrWhy) {
    if (strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no folder name", EINVAL);
    // Each prefix ending before a '/', then the whole path.
    for (std::size_t n = strPath.find('/', 1);; n = strPath.find('/', n + 1)) {
        const std::string strDir = n == std::string::npos ? strPath : strPath.substr(0, n);
        if (!strDir.empty() && ::mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST)
            return SystemFailed(pstrWhy, "make the folder " + strDir, errno);
        if (n == std::string::npos)
            break;
    }
    struct stat st {};
    if (!strPath.empty() && (::stat(strPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return Failed(pstrWhy, strPath + " is not a folder", ENOTDIR);
    return 0;
}

int CreatePrivateFile(const std::string& strPath, std::string* pstrWhy) {
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no file name", EINVAL);
    const int fd = OpenNoIntr(
        strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return SystemFailed(pstrWhy, "create " + strPath, errno);
    ::close(fd);
    return 0;
}

int AppendFileSynced(const std::string& strPath, const std::string& strData, std::string* pstrWhy) {
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no file name", EINVAL);
    bool bNew = false;
    int fd = OpenNoIntr(strPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        bNew = true;
        fd = OpenNoIntr(strPath.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    }
    if (fd < 0)
        return SystemFailed(pstrWhy, "open " + strPath, errno == ELOOP ? ELOOP : errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failed(pstrWhy, strPath + " is not a regular file", EINVAL);
    }
    std::size_t nOff = 0;
    while (nOff < strData.size()) {
        const ssize_t nDone = ::write(fd, strData.data() + nOff, strData.size() - nOff);
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0) {
            const int e = nDone == 0 ? EIO : errno;
            ::close(fd);
            return SystemFailed(pstrWhy, "write " + strPath, e);
        }
        nOff += static_cast<std::size_t>(nDone);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return SystemFailed(pstrWhy, "flush " + strPath, e);
    }
    if (::close(fd) != 0)
        return SystemFailed(pstrWhy, "close " + strPath, errno);
    return bNew ? FlushFolderOf(strPath, pstrWhy) : 0;
}

CFileLock::~CFileLock() {
    Unlock();
}

int CFileLock::Lock(const std::string& strPath, std::string* pstrWhy) {
    Unlock();
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no file name", EINVAL);
    const int fd =
        OpenNoIntr(strPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return SystemFailed(pstrWhy, "open " + strPath, errno);
    // flock, not fcntl locks: each open file is its own holder, so two objects of one process
    // exclude each other as two processes do.
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        return SystemFailed(pstrWhy, "lock " + strPath, e);
    }
    m_hFile = fd;
    return 0;
}

void CFileLock::Unlock() {
    if (m_hFile >= 0) {
        ::close(static_cast<int>(m_hFile));  // the lock goes with it
        m_hFile = -1;
    }
}

}  // namespace plat
