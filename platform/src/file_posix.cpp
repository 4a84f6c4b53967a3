#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/text.h"

namespace plat {

CFile::CFile() : m_hFile(-1) {}

CFile::~CFile() {
    Close();
}

BOOL CFile::Open(const std::wstring& strPath, UINT nOpenFlags, int* pnError) {
    auto fail = [pnError](int nError) {
        if (pnError != nullptr) {
            *pnError = nError;
        }
        return FALSE;
    };
    Close();
    const std::string strNative = WideToUtf8(strPath);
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

std::int64_t CFile::GetLength() const {
    struct stat st {};
    if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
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

}  // namespace plat
