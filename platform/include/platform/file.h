// A read-only image file in the shape the program was designed on (CFile): opened once, read in
// file order, closed on every path.
//
// "Deny write" has no mandatory form on Linux: Open takes an advisory shared flock, so a writer
// that takes an exclusive flock is kept out (and an Open while such a writer holds its lock
// fails), but a writer that ignores flock is not stopped. Only regular files are opened, so that
// a FIFO or a device cannot block or stream without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ydstack/platform/export.h"
#include "ydstack/platform/win32.h"

namespace plat {

// What tells one version of a file from another: a change in place shows in the size or the
// modification and status-change times (the last cannot be set back by a user), another file
// put under the name in the device and inode.
struct FILE_STAMP {
    std::int64_t nSize = -1;
    std::int64_t nModifiedNs = 0;
    std::int64_t nChangedNs = 0;
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    bool operator==(const FILE_STAMP&) const = default;
};

class PLATFORM_API CFile {
public:
    enum OPEN_FLAGS : UINT {
        modeRead = 0x0000,
        shareDenyWrite = 0x0020,
        typeBinary = 0x8000,
    };

    CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    // Closes the file when it is open.
    virtual ~CFile();

    // Opens for reading (writing is not offered). FALSE when the file cannot be opened, is not a
    // regular file, or (shareDenyWrite) is locked for writing; *pnError then holds the errno value.
    BOOL Open(const std::wstring& strPath, UINT nOpenFlags, int* pnError = nullptr);
    // Reads up to nCount bytes at the current position; fewer only at the end of the file or on
    // an error. 0 when the file is not open.
    UINT Read(void* pBuf, UINT nCount);
    // Length in bytes; -1 when the file is not open or its size cannot be read.
    std::int64_t GetLength() const;
    // Of the open file; FALSE when it is not open.
    BOOL GetStamp(FILE_STAMP* pStamp) const;
    // Of the file now at strPath, links followed; FALSE when there is none.
    static BOOL GetStamp(const std::wstring& strPath, FILE_STAMP* pStamp);
    // Does nothing when the file is not open.
    void Close();
    BOOL IsOpen() const;

private:
    int m_hFile;
};

// Reads a whole regular file of at most nMax bytes (UTF-8 path). It is opened non-blocking and
// checked with fstat before anything is read, so a FIFO or a device never blocks the caller.
// 0 on success, else an errno value: ENOENT missing, EINVAL not a regular file, EFBIG larger
// than nMax, or the system's reason; *pstrWhy then says it ("is a FIFO, not a regular file").
PLATFORM_API int ReadWholeFile(const std::string& strPath, std::size_t nMax, std::string* pstrData,
                               std::string* pstrWhy = nullptr);

// Replaces strPath (UTF-8) as a whole with a file readable by its owner only: a new file with a
// random name in the same directory (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) is written, flushed
// with fsync and renamed over strPath, then the directory is flushed. Nothing is ever written
// through a symbolic link or into a file that was there before. 0 on success, else the errno of
// the step that failed, which *pstrWhy describes ("write /dir/.name.3f9a1c.tmp: No space left on
// device"); the temporary file is removed again.
PLATFORM_API int WriteFileAtomic(const std::string& strPath, const std::string& strData,
                                 std::string* pstrWhy = nullptr);

// The same in pieces, for what is too long to hold whole: Open makes the temporary file beside
// strPath, Write adds to it, Commit flushes it, renames it over strPath and flushes the
// directory. Without Commit (a failure, Abandon, or the object gone) the temporary file is
// removed and strPath stays as it was. A strPath that is a device, pipe or socket (/dev/null,
// /dev/stdout) is written into as it is, never replaced. Each returns 0 or the errno of the step
// that failed, which *pstrWhy describes.
class PLATFORM_API CAtomicFile {
public:
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    ~CAtomicFile();

    int Open(const std::string& strPath, std::string* pstrWhy = nullptr);
    int Write(const char* p, std::size_t n, std::string* pstrWhy = nullptr);
    int Commit(std::string* pstrWhy = nullptr);
    void Abandon();

private:
    std::string m_strPath;
    std::string m_strTmp;
    std::intptr_t m_hFile = -1;
};

// Makes the folder strPath (UTF-8) and its missing parents, each new one open to its owner only
// (0700); folders already there stay as they are. 0 on success, else the errno of the folder that
// could not be made, which *pstrWhy describes.
PLATFORM_API int MakePrivateFolders(const std::string& strPath, std::string* pstrWhy = nullptr);

// Makes a new empty file strPath (UTF-8) readable and writable by its owner only (0600) from the
// start: never through a symbolic link and never over anything already there (EEXIST then, also
// for a link that points nowhere). 0 on success, else the errno, which *pstrWhy describes.
PLATFORM_API int CreatePrivateFile(const std::string& strPath, std::string* pstrWhy = nullptr);

// Appends strData to strPath (UTF-8) and has it on the disk (fsync) before it returns; a file
// that is not there is made readable by its owner only (0600) and its folder flushed. Never
// through a symbolic link. For a journal whose every entry must survive a crash or a power cut.
// 0 on success, else the errno of the step that failed, which *pstrWhy describes.
PLATFORM_API int AppendFileSynced(const std::string& strPath, const std::string& strData,
                                  std::string* pstrWhy = nullptr);

// An exclusive lock on a file of its own (made 0600 when it is not there, never through a
// symbolic link), held until Unlock or the object's end. Other processes, and other objects of
// this process, wait for it: for a file several programs append to and rewrite.
class PLATFORM_API CFileLock {
public:
    CFileLock() = default;
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    ~CFileLock();

    // Waits for the lock; 0 once it is held, else the errno, which *pstrWhy describes.
    int Lock(const std::string& strPath, std::string* pstrWhy = nullptr);
    void Unlock();

private:
    std::intptr_t m_hFile = -1;
};

}  // namespace plat
