// CFile and the whole-file helpers over CreateFileW. "Deny write" is the system's own here: the
// file is opened without FILE_SHARE_WRITE, so no writer gets in while it is open.
#include "platform/file.h"

#include <cerrno>
#include <cstring>

#include "win32_api.h"

#include <bcrypt.h>

namespace plat {

namespace {

// Windows' kernel handles fit in 32 bits, so the int member of CFile holds one; -1 is closed.
HANDLE ToHandle(int h) {
    // Going through intptr_t extends the sign, so on 64 bits an int of -1 becomes
    // INVALID_HANDLE_VALUE and not 0x00000000FFFFFFFF.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
}
int FromHandle(HANDLE h) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

// The errno value callers test for, from a Win32 error.
int ErrnoOf(W32_DWORD nError) {
    // A file that another process holds with a conflicting share mode ends up as EACCES, just like
    // a refused permission, so callers can't tell the two apart. Codes not listed become EIO.
    switch (nError) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

// The first call only measures and the second fills. The length is passed explicitly, so n counts
// no terminator and an empty string gives 0 and an empty result.
std::wstring WidePath(const std::string& strUtf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(),
                                        static_cast<int>(strUtf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), static_cast<int>(strUtf8.size()),
                              w.data(), n);
    }
    return w;
}

// Only disk files: a pipe, console or device is refused as "not a regular file".
bool IsDiskFile(HANDLE h) {
    return ::GetFileType(h) == FILE_TYPE_DISK;
}

// Both GetStamp overloads end here, so a stamp taken from an open handle can be compared with one
// taken by path. On failure *p is left untouched.
bool FillStamp(HANDLE h, FILE_STAMP* p) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        return false;
    }
    // Windows hands out 64-bit values as two 32-bit halves. The high half must be widened before
    // the shift: hi = 1, lo = 5 gives 4294967301.
    auto join = [](W32_DWORD hi, W32_DWORD lo) {
        return (static_cast<std::uint64_t>(hi) << 32) | lo;
    };
    p->nSize = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
    // 100 ns units since 1601; only differences matter.
    p->nModifiedNs = static_cast<std::int64_t>(
        join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) * 100);
    // The structure has no separate change time, so this field never shows more than the last
    // write does.
    p->nChangedNs = p->nModifiedNs;
    p->nDevice = info.dwVolumeSerialNumber;
    p->nInode = join(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

}  // namespace

CFile::CFile() : m_hFile(-1) {}

CFile::~CFile() {
    Close();
}

// Returns FALSE with an errno value in *pnError; on success *pnError is not written. The previous
// file is closed first, so after a failed Open the object is closed, not still on the old file.
BOOL CFile::Open(const std::wstring& strPath, UINT nOpenFlags, int* pnError) {
    auto fail = [pnError](int nError) {
        if (pnError != nullptr) {
            *pnError = nError;
        }
        return FALSE;
    };
    Close();
    // CreateFileW stops at the first NUL, so a path with one inside would open a different,
    // shorter name.
    if (strPath.empty() || strPath.find(L'\0') != std::wstring::npos) {
        return fail(ENOENT);
    }
    // With shareDenyWrite the open also fails, as EACCES, when somebody already has the file open
    // for writing. FILE_SHARE_DELETE is in neither mode, so the file can't be deleted or renamed
    // while it is open here.
    const W32_DWORD nShare =
        (nOpenFlags & shareDenyWrite) ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = ::CreateFileW(strPath.c_str(), GENERIC_READ, nShare, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved before GetFileAttributesW, which may overwrite the last error.
        const W32_DWORD nError = ::GetLastError();
        const W32_DWORD nAttr = ::GetFileAttributesW(strPath.c_str());
        // CreateFileW refuses a folder with an access error when FILE_FLAG_BACKUP_SEMANTICS is
        // absent; the attributes let callers see EISDIR instead of EACCES.
        if (nAttr != INVALID_FILE_ATTRIBUTES && (nAttr & FILE_ATTRIBUTE_DIRECTORY)) {
            return fail(EISDIR);
        }
        return fail(ErrnoOf(nError));
    }
    if (!IsDiskFile(h)) {
        ::CloseHandle(h);
        return fail(EINVAL);
    }
    m_hFile = FromHandle(h);
    return TRUE;
}

// Repeats ReadFile until nCount bytes are in, the file ends or a read fails. Asked for 100 bytes
// of a 60-byte file, it gets 60, then 0, and returns 60. A short count therefore doesn't say
// whether the end or an error was met.
UINT CFile::Read(void* pBuf, UINT nCount) {
    if (m_hFile == -1 || pBuf == nullptr) {
        return 0;
    }
    auto* p = static_cast<unsigned char*>(pBuf);
    UINT nDone = 0;
    while (nDone < nCount) {
        W32_DWORD n = 0;
        if (!::ReadFile(ToHandle(m_hFile), p + nDone, nCount - nDone, &n, nullptr) || n == 0) {
            break;
        }
        nDone += n;
    }
    return nDone;
}

// -1 stands for both a closed file and a failed query, so test for it before using the result as a
// size.
std::int64_t CFile::GetLength() const {
    LARGE_INTEGER n{};
    if (m_hFile == -1 || !::GetFileSizeEx(ToHandle(m_hFile), &n)) {
        return -1;
    }
    return static_cast<std::int64_t>(n.QuadPart);
}

BOOL CFile::GetStamp(FILE_STAMP* pStamp) const {
    if (m_hFile == -1 || pStamp == nullptr) {
        return FALSE;
    }
    return FillStamp(ToHandle(m_hFile), pStamp) ? TRUE : FALSE;
}

// Works on a handle of its own and leaves m_hFile alone. FILE_FLAG_BACKUP_SEMANTICS lets it open
// folders as well, so unlike Open it also succeeds for a directory.
BOOL CFile::GetStamp(const std::wstring& strPath, FILE_STAMP* pStamp) {
    if (pStamp == nullptr || strPath.empty() || strPath.find(L'\0') != std::wstring::npos) {
        return FALSE;
    }
    // No access asked for: only the file's information is read, whoever has it open.
    HANDLE h =
        ::CreateFileW(strPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    const bool bOk = FillStamp(h, pStamp);
    ::CloseHandle(h);
    return bOk ? TRUE : FALSE;
}

void CFile::Close() {
    if (m_hFile != -1) {
        ::CloseHandle(ToHandle(m_hFile));
        // Marks the object closed, so that the destructor or a second Close doesn't close a handle
        // value the system may have given out again.
        m_hFile = -1;
    }
}

BOOL CFile::IsOpen() const {
    return m_hFile != -1 ? TRUE : FALSE;
}

namespace {

// Hands nError back so that callers can store the reason and return in one statement. A null
// pstrWhy just drops the text.
int Failed(std::string* pstrWhy, const std::string& strText, int nError) {
    if (pstrWhy != nullptr)
        *pstrWhy = strText;
    return nError;
}

int SystemFailed(std::string* pstrWhy, const std::string& strStep, int nError) {
    return Failed(pstrWhy, strStep + ": " + std::strerror(nError), nError);
}

// Twelve hex digits from the system's generator.
std::string RandomSuffix() {
    unsigned char ab[6] = {};
    ::BCryptGenRandom(nullptr, ab, sizeof ab, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : ab) {
        // High half first: the byte 0xA7 becomes "a7".
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

}  // namespace

// Returns 0 or an errno value with the reason in *pstrWhy. *pstrData is assigned only after the
// last read succeeded, so on failure the caller keeps what it had; when it is null the file is
// still read and checked.
int ReadWholeFile(const std::string& strPath, std::size_t nMax, std::string* pstrData,
                  std::string* pstrWhy) {
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no such file", ENOENT);
    const std::wstring w = WidePath(strPath);
    const W32_DWORD nAttr = ::GetFileAttributesW(w.c_str());
    if (nAttr != INVALID_FILE_ATTRIBUTES && (nAttr & FILE_ATTRIBUTE_DIRECTORY))
        return Failed(pstrWhy, "is a directory, not a regular file", EISDIR);
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return SystemFailed(pstrWhy, "cannot open it", ErrnoOf(::GetLastError()));
    if (!IsDiskFile(h)) {
        ::CloseHandle(h);
        return Failed(pstrWhy, "not a regular file", EINVAL);
    }
    LARGE_INTEGER nSize{};
    if (!::GetFileSizeEx(h, &nSize)) {
        const int e = ErrnoOf(::GetLastError());
        ::CloseHandle(h);
        return SystemFailed(pstrWhy, "cannot examine it", e);
    }
    // Refuses an oversized file before any of it is read into memory. A file of exactly nMax bytes
    // is accepted.
    if (static_cast<std::uint64_t>(nSize.QuadPart) > nMax) {
        ::CloseHandle(h);
        return Failed(pstrWhy,
                      "is " + std::to_string(nSize.QuadPart) + " bytes, more than the " +
                          std::to_string(nMax) + " it may have",
                      EFBIG);
    }
    std::string text;
    char buf[8192];
    for (;;) {
        W32_DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            const int e = ErrnoOf(::GetLastError());
            ::CloseHandle(h);
            return SystemFailed(pstrWhy, "cannot read it", e);
        }
        if (n == 0)
            break;
        text.append(buf, n);
        // Writers are allowed in by the share mode, so the size checked above may be out of date.
        // Testing after each block keeps the text to at most nMax plus one buffer.
        if (text.size() > nMax) {  // grew while being read
            ::CloseHandle(h);
            return Failed(pstrWhy,
                          "is more than the " + std::to_string(nMax) + " bytes it may have", EFBIG);
        }
    }
    ::CloseHandle(h);
    if (pstrData != nullptr)
        *pstrData = std::move(text);
    return 0;
}

CAtomicFile::~CAtomicFile() {
    Abandon();
}

// Closing comes before deleting: the temporary file is opened with no sharing, so DeleteFileW
// would fail while the handle is open. For a device m_strTmp is empty and nothing is deleted.
// Calling it again does nothing.
void CAtomicFile::Abandon() {
    if (m_hFile != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_hFile));
        m_hFile = -1;
    }
    if (!m_strTmp.empty()) {
        ::DeleteFileW(WidePath(m_strTmp).c_str());
        m_strTmp.clear();
    }
}

// Collects the new content in a temporary file beside the target, which keeps its old content
// until Commit renames over it. Anything still pending from an earlier Open is abandoned first.
int CAtomicFile::Open(const std::string& strPath, std::string* pstrWhy) {
    Abandon();
    if (strPath.empty() || strPath.find('\0') != std::string::npos || strPath.back() == '/' ||
        strPath.back() == '\\')
        return Failed(pstrWhy, "no file name", EINVAL);
    // "logs/a.txt" splits into "logs/" and "a.txt", giving a temporary name like
    // "logs/.a.txt.0123456789ab.tmp". Being in the same folder matters, because Commit's
    // MoveFileExW call doesn't allow a copy to another volume.
    const std::size_t nSlash = strPath.find_last_of("/\\");
    const std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1);
    const std::string strBase = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // A device, console or pipe (NUL, CON, \\.\pipe\x) is written into as it is: there is no
    // file to rename over it.
    HANDLE hNode =
        ::CreateFileW(WidePath(strPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hNode != INVALID_HANDLE_VALUE) {
        if (!IsDiskFile(hNode)) {
            m_hFile = reinterpret_cast<std::intptr_t>(hNode);
            m_strPath = strPath;  // no temporary file: Commit only closes it
            return 0;
        }
        ::CloseHandle(hNode);
    }
    std::string strTmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Only a name already in use leads to another try with a new suffix; other errors return at
    // once.
    for (int nTry = 0; nTry < 16 && h == INVALID_HANDLE_VALUE; ++nTry) {
        strTmp = (nSlash == std::string::npos ? std::string() : strDir) + "." + strBase + "." +
                 RandomSuffix() + ".tmp";
        // CREATE_NEW: never a file someone put there; not shared while it is written.
        h = ::CreateFileW(WidePath(strTmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return SystemFailed(pstrWhy, "create a file in " + strDir, ErrnoOf(::GetLastError()));
    }
    if (h == INVALID_HANDLE_VALUE)
        return SystemFailed(pstrWhy, "create a file in " + strDir, EEXIST);
    // The members are set only now, so a failed Open leaves nothing for Abandon to close or
    // delete.
    m_hFile = reinterpret_cast<std::intptr_t>(h);
    m_strTmp = strTmp;
    m_strPath = strPath;
    return 0;
}

// A failed write abandons the whole file, so later Write and Commit calls return EBADF until Open
// is called again. Writing zero bytes succeeds without a system call.
int CAtomicFile::Write(const char* p, std::size_t n, std::string* pstrWhy) {
    if (m_hFile == -1)
        return Failed(pstrWhy, "no file is open", EBADF);
    std::size_t nOff = 0;
    while (nOff < n) {
        W32_DWORD nDone = 0;
        const std::size_t nLeft = n - nOff;
        // WriteFile takes a 32-bit count while n may be larger, so the data goes out in pieces of
        // at most 1 GiB; 2.5 GiB takes at least three calls.
        const W32_DWORD nChunk = nLeft > (1u << 30) ? (1u << 30) : static_cast<W32_DWORD>(nLeft);
        if (!::WriteFile(reinterpret_cast<HANDLE>(m_hFile), p + nOff, nChunk, &nDone, nullptr) ||
            nDone == 0) {
            // The error and the name are both taken before Abandon, which makes system calls of
            // its own and clears m_strTmp.
            const int e = ErrnoOf(::GetLastError());
            const std::string strTmp = m_strTmp.empty() ? m_strPath : m_strTmp;
            Abandon();
            return SystemFailed(pstrWhy, "write " + strTmp, e);
        }
        nOff += nDone;
    }
    return 0;
}

// The order is flush, close, rename: the target's name must not point to content that hasn't
// reached the disk, and the unshared handle has to be gone before the file can be renamed. A
// failure at any step deletes the temporary file and leaves the rename undone.
int CAtomicFile::Commit(std::string* pstrWhy) {
    if (m_hFile == -1)
        return Failed(pstrWhy, "no file is open", EBADF);
    const std::string strTmp = m_strTmp;
    auto fail = [&](const std::string& strStep, int e) {
        Abandon();
        return SystemFailed(pstrWhy, strStep, e);
    };
    HANDLE h = reinterpret_cast<HANDLE>(m_hFile);
    if (strTmp.empty()) {
        // A device or pipe written into: nothing to flush to disk or rename.
        m_hFile = -1;
        if (!::CloseHandle(h))
            return fail("close " + m_strPath, ErrnoOf(::GetLastError()));
        return 0;
    }
    if (!::FlushFileBuffers(h))
        return fail("flush " + strTmp, ErrnoOf(::GetLastError()));
    const BOOL bClosed = ::CloseHandle(h);
    // Reset whether or not the close worked, so that Abandon doesn't close the handle twice but
    // still deletes the temporary file.
    m_hFile = -1;
    if (!bClosed)
        return fail("close " + strTmp, ErrnoOf(::GetLastError()));
    // WRITE_THROUGH: the rename is on disk when the call returns.
    if (!::MoveFileExW(WidePath(strTmp).c_str(), WidePath(m_strPath).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("rename " + strTmp + " to " + m_strPath, ErrnoOf(::GetLastError()));
    // The temporary name is gone after the rename; forgetting it keeps the destructor from trying
    // to delete it.
    m_strTmp.clear();
    return 0;
}

int MakePrivateFolders(const std::string& strPath, std::string* pstrWhy) {
    if (strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no folder name", EINVAL);
    // Each prefix ending before a separator, then the whole path; the folders get the default
    // access of the user's profile.
    for (std::size_t n = strPath.find_first_of("/\\", 1);;
         n = strPath.find_first_of("/\\", n + 1)) {
        // "C:/a/b" gives "C:", "C:/a" and "C:/a/b". The drive alone is skipped below, and folders
        // that already exist are accepted.
        const std::string strDir = n == std::string::npos ? strPath : strPath.substr(0, n);
        if (!strDir.empty() && strDir.back() != ':' &&
            !::CreateDirectoryW(WidePath(strDir).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return SystemFailed(pstrWhy, "make the folder " + strDir, ErrnoOf(::GetLastError()));
        if (n == std::string::npos)
            break;
    }
    // ERROR_ALREADY_EXISTS is also reported when a plain file has the name, so the final path is
    // checked to be a folder. An empty path creates nothing and returns 0.
    const W32_DWORD nAttr = ::GetFileAttributesW(WidePath(strPath).c_str());
    if (!strPath.empty() &&
        (nAttr == INVALID_FILE_ATTRIBUTES || !(nAttr & FILE_ATTRIBUTE_DIRECTORY)))
        return Failed(pstrWhy, strPath + " is not a folder", ENOTDIR);
    return 0;
}

// Creates an empty file and closes it. An existing one is left as it is and reported as EEXIST.
int CreatePrivateFile(const std::string& strPath, std::string* pstrWhy) {
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no file name", EINVAL);
    HANDLE h = ::CreateFileW(WidePath(strPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return SystemFailed(pstrWhy, "create " + strPath, ErrnoOf(::GetLastError()));
    ::CloseHandle(h);
    return 0;
}

// Creates the file when missing, and returns 0 only after the data was flushed. Other writers are
// shut out meanwhile, so a second append at the same moment fails with EACCES instead of waiting.
// Bytes written before a failure stay in the file.
int AppendFileSynced(const std::string& strPath, const std::string& strData, std::string* pstrWhy) {
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no file name", EINVAL);
    // FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND does.
    HANDLE h =
        ::CreateFileW(WidePath(strPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return SystemFailed(pstrWhy, "open " + strPath, ErrnoOf(::GetLastError()));
    std::size_t nOff = 0;
    while (nOff < strData.size()) {
        W32_DWORD nDone = 0;
        const std::size_t nLeft = strData.size() - nOff;
        const W32_DWORD nChunk = nLeft > (1u << 30) ? (1u << 30) : static_cast<W32_DWORD>(nLeft);
        if (!::WriteFile(h, strData.data() + nOff, nChunk, &nDone, nullptr) || nDone == 0) {
            const int e = ErrnoOf(::GetLastError());
            ::CloseHandle(h);
            return SystemFailed(pstrWhy, "write " + strPath, e);
        }
        nOff += nDone;
    }
    if (!::FlushFileBuffers(h)) {
        const int e = ErrnoOf(::GetLastError());
        ::CloseHandle(h);
        return SystemFailed(pstrWhy, "flush " + strPath, e);
    }
    ::CloseHandle(h);
    return 0;
}

CFileLock::~CFileLock() {
    Unlock();
}

// Waits without a time limit, since LOCKFILE_FAIL_IMMEDIATELY isn't given. The old lock is
// released first: a lock held through another handle, even this object's own, would block the new
// one forever.
int CFileLock::Lock(const std::string& strPath, std::string* pstrWhy) {
    Unlock();
    if (strPath.empty() || strPath.find('\0') != std::string::npos)
        return Failed(pstrWhy, "no file name", EINVAL);
    HANDLE h = ::CreateFileW(WidePath(strPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return SystemFailed(pstrWhy, "open " + strPath, ErrnoOf(::GetLastError()));
    // The zeroed structure means offset 0, and one byte is locked. Windows allows locking past the
    // end, so an empty file will do. Sharing is open above so that others can open the file and
    // queue here.
    OVERLAPPED ov{};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        const int e = ErrnoOf(::GetLastError());
        ::CloseHandle(h);
        return SystemFailed(pstrWhy, "lock " + strPath, e);
    }
    m_hFile = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

void CFileLock::Unlock() {
    // The file itself stays on disk for the next Lock.
    if (m_hFile != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_hFile));  // the lock goes with it
        m_hFile = -1;
    }
}

}  // namespace plat
