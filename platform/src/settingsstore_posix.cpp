// The settings file as the store of HKEY_CURRENT_USER: reading it (one parse per version of the
// file for the whole process), writing it atomically, and the lock that makes a change one
// transaction.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "file_internal.h"
#include "platform/file.h"
#include "registry_internal.h"

namespace plat {
namespace reg {
namespace {

constexpr size_t kMaxSettingsFile = 4u << 20;  // far beyond any real use; bounds the parser

std::string DirOf(const std::string& p) {
    size_t s = p.rfind('/');
    if (s == std::string::npos)
        return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty() || dir == "/" || dir == ".")
        return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!MakeDirs(DirOf(dir)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::mutex g_mxProblem;
std::string g_strProblem;
std::unordered_set<std::string> g_reported;

// Keeps why the store was not usable; a store that cannot be read is also told on standard
// error, once per reason, since its settings (declared ports among them) would otherwise vanish
// without a word.
void NoteProblem(const std::string& strText, bool bTell) {
    std::lock_guard<std::mutex> lk(g_mxProblem);
    g_strProblem = strText;
    if (bTell && !strText.empty() && g_reported.insert(strText).second) {
        std::fprintf(stderr, "ydstack: %s\n", strText.c_str());
        std::fflush(stderr);
    }
}

// A store that cannot be read: told, and the Win32 error its callers see.
LONG Unreadable(const std::string& path, int e, const std::string& why) {
    NoteProblem("the settings file " + path + " is not used: " + why, true);
    return e == EFBIG ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
}

std::shared_ptr<RNODE> Parse(const std::string& text) {
    auto pRoot = std::make_shared<RNODE>();
    ParseSettings(text, *pRoot);
    NoteProblem("", false);
    // As on Windows, the user's "Software" key is always there.
    pRoot->AddChild("Software");
    return pRoot;
}

// WriteFileAtomic: a crash leaves the old or the new file, and nothing is written through a
// name somebody else prepared beside it.
LONG SaveFile(const std::string& path, const std::string& text) {
    std::string dir = DirOf(path);
    if (!MakeDirs(dir)) {
        NoteProblem("cannot write the settings file " + path + ": cannot make the folder " + dir,
                    false);
        return ERROR_ACCESS_DENIED;
    }
    std::string why;
    if (WriteFileAtomic(path, text, &why) != 0) {
        NoteProblem("cannot write the settings file " + path + ": " + why, false);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// The transaction: held by one thread at a time; the depth and the pending changes are that
// thread's alone, the owner is what other threads may look at.
std::recursive_mutex g_mxTransaction;
int g_nTransactionDepth = 0;
int g_nLockFd = -1;
std::atomic<std::thread::id> g_owner{};

bool OwnTransaction() {
    return g_owner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// The file's tree, parsed once for every thread of the process and kept with the file's bytes
// and stamp. A reader looks at the stamp (one stat); where it changed, or is too young to be
// trusted, the bytes are read and compared, and only other bytes are parsed. The process's own
// writes are kept as written.
class CFileStore : public CStore {
public:
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override {
        // The thread that holds a transaction sees the changes it has made so far.
        if (OwnTransaction() && m_pPending)
            return fn(*m_pPending);
        std::shared_ptr<const RNODE> pRoot;
        LONG r = Load(&pRoot);
        if (r != ERROR_SUCCESS)
            return r;
        return fn(*pRoot);
    }
    LONG Write(const std::function<LONG(RNODE&)>& fn) override {
        CSettingsTransaction lock;
        std::shared_ptr<RNODE> pRoot;
        if (m_pPending) {
            pRoot = m_pPending->Clone();
        } else {
            std::shared_ptr<const RNODE> pNow;
            LONG r = Load(&pNow);
            if (r != ERROR_SUCCESS)
                return r;  // never overwrite a file we could not read
            pRoot = pNow->Clone();
        }
        LONG r = fn(*pRoot);
        if (r != ERROR_SUCCESS)
            return r;
        // Inside a transaction of the caller's, the file is written once, at its end.
        m_pPending = std::move(pRoot);
        return g_nTransactionDepth > 1 ? ERROR_SUCCESS : Flush();
    }
    bool WritesAllowed() const override { return true; }

    // Writes what the transaction changed; called by the thread that holds it.
    LONG Flush() {
        if (!m_pPending)
            return ERROR_SUCCESS;
        std::shared_ptr<RNODE> pRoot = std::move(m_pPending);
        m_pPending.reset();
        const std::string path = SettingsFilePath();
        std::string text = SerializeSettings(*pRoot);
        // No reader of this process keeps the old file once the new one is in place.
        std::lock_guard<std::mutex> lkLoad(m_mxLoad);
        const LONG r = SaveFile(path, text);
        SIGNATURE sig;
        if (r == ERROR_SUCCESS && Sign(path, &sig) && sig.bExists)
            Keep(pRoot, std::move(text), sig, false);
        else
            Forget();
        return r;
    }

private:
    // What tells one version of the file from another: path, inode, size and times. A second
    // change within one timestamp tick could keep all of them, so a stamp is trusted alone only
    // once the file is older than a moment; until then its bytes are compared.
    struct SIGNATURE {
        std::string strPath;
        bool bExists = false;
        struct stat st {};
        bool Same(const SIGNATURE& o) const {
            return strPath == o.strPath && bExists == o.bExists &&
                   (!bExists ||
                    (st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino &&
                     st.st_size == o.st.st_size && st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
                     st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec &&
                     st.st_ctim.tv_sec == o.st.st_ctim.tv_sec &&
                     st.st_ctim.tv_nsec == o.st.st_ctim.tv_nsec));
        }
    };
    static bool Sign(const std::string& path, SIGNATURE* pSig) {
        pSig->strPath = path;
        if (::stat(path.c_str(), &pSig->st) == 0) {
            pSig->bExists = true;
            return true;
        }
        return errno == ENOENT;
    }
    static bool Settled(const SIGNATURE& sig) {
        if (!sig.bExists)
            return true;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long nAgeMs = (now.tv_sec - sig.st.st_ctim.tv_sec) * 1000LL +
                                 (now.tv_nsec - sig.st.st_ctim.tv_nsec) / 1000000LL;
        return nAgeMs > 100;
    }
    // The kept tree when sig shows the kept version and may be trusted alone.
    bool Hit(const SIGNATURE& sig, std::shared_ptr<const RNODE>* ppRoot) {
        std::lock_guard<std::mutex> lk(m_mxCache);
        if (!m_pCached || !m_bTrusted || !m_cachedSig.Same(sig))
            return false;
        *ppRoot = m_pCached;
        return true;
    }
    LONG Load(std::shared_ptr<const RNODE>* ppRoot) {
        SIGNATURE sig;
        const bool bSigned = Sign(SettingsFilePath(), &sig);
        if (bSigned && Hit(sig, ppRoot))
            return ERROR_SUCCESS;
        // One thread reads the new version; the others then find it kept.
        std::lock_guard<std::mutex> lkLoad(m_mxLoad);
        if (bSigned && Hit(sig, ppRoot))
            return ERROR_SUCCESS;
        std::string text, why;
        SIGNATURE read;
        read.strPath = sig.strPath;
        const int e = ReadWholeFileStat(sig.strPath, kMaxSettingsFile, &text, &why, &read.st);
        if (e != 0 && e != ENOENT)
            return Unreadable(sig.strPath, e, why);
        // A missing file is an empty store; one that changed while it was read is not kept.
        read.bExists = e == 0;
        const bool bStamped = e == ENOENT || read.st.st_ino != 0;
        {
            std::lock_guard<std::mutex> lk(m_mxCache);
            if (m_pCached && m_cachedSig.strPath == read.strPath &&
                m_cachedSig.bExists == read.bExists && m_strCachedText == text) {
                // The same bytes under a new stamp (or a young one): nothing to parse.
                if (bStamped) {
                    m_cachedSig = read;
                    m_bTrusted = Settled(read);
                }
                *ppRoot = m_pCached;
                return ERROR_SUCCESS;
            }
        }
        std::shared_ptr<RNODE> pRoot = Parse(text);
        if (bStamped)
            Keep(pRoot, std::move(text), read, Settled(read));
        *ppRoot = std::move(pRoot);
        return ERROR_SUCCESS;
    }
    void Keep(std::shared_ptr<const RNODE> pRoot, std::string text, const SIGNATURE& sig,
              bool bTrusted) {
        std::lock_guard<std::mutex> lk(m_mxCache);
        m_pCached = std::move(pRoot);
        m_strCachedText = std::move(text);
        m_cachedSig = sig;
        m_bTrusted = bTrusted;
        ++m_nGeneration;
    }
    void Forget() {
        std::lock_guard<std::mutex> lk(m_mxCache);
        m_pCached.reset();
        m_strCachedText.clear();
    }

public:
    // Changes whenever the kept contents do; 0 while none are kept.
    std::uint64_t Generation() {
        std::shared_ptr<const RNODE> pRoot;
        if (Load(&pRoot) != ERROR_SUCCESS)
            return 0;
        std::lock_guard<std::mutex> lk(m_mxCache);
        return pRoot == m_pCached ? m_nGeneration : 0;
    }

private:
    std::shared_ptr<RNODE> m_pPending;  // the transaction's changes, not yet written
    std::mutex m_mxLoad;                // held while a version is read and parsed, or written
    std::mutex m_mxCache;
    std::uint64_t m_nGeneration = 0;
    std::shared_ptr<const RNODE> m_pCached;
    std::string m_strCachedText;
    SIGNATURE m_cachedSig;
    bool m_bTrusted = false;
};

}  // namespace

std::shared_ptr<CFileStore> FileStore() {
    static std::shared_ptr<CFileStore> s = std::make_shared<CFileStore>();
    return s;
}

std::shared_ptr<CStore> SettingsFileStore() {
    return FileStore();
}

}  // namespace reg

std::string SettingsStoreProblem() {
    std::lock_guard<std::mutex> lk(reg::g_mxProblem);
    return reg::g_strProblem;
}

std::uint64_t SettingsGeneration() {
    if (reg::MemoryRegistryInstalled())
        return 0;  // the in-memory registry keeps nothing of the file
    return reg::FileStore()->Generation();
}

std::string SettingsFilePath() {
    if (const char* p = std::getenv("YDSTACK_SETTINGS"); p && *p)
        return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/ydstack/settings.ini";
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : ".") + "/.config/ydstack/settings.ini";
}

CSettingsTransaction::CSettingsTransaction() {
    reg::g_mxTransaction.lock();
    if (reg::g_nTransactionDepth++ > 0)
        return;
    reg::g_owner.store(std::this_thread::get_id(), std::memory_order_release);
    std::string path = SettingsFilePath() + ".lock";
    reg::MakeDirs(reg::DirOf(path));
    // O_NOFOLLOW: a link planted in a shared folder must not make us create its target.
    reg::g_nLockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Without a lock file (read-only directory) the write that follows fails on its own.
    if (reg::g_nLockFd >= 0)
        while (::flock(reg::g_nLockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

CSettingsTransaction::~CSettingsTransaction() {
    if (reg::g_nTransactionDepth == 1) {
        reg::FileStore()->Flush();  // a failure is noted in SettingsStoreProblem()
        reg::g_owner.store(std::thread::id(), std::memory_order_release);
    }
    if (--reg::g_nTransactionDepth == 0 && reg::g_nLockFd >= 0) {
        ::close(reg::g_nLockFd);
        reg::g_nLockFd = -1;
    }
    reg::g_mxTransaction.unlock();
}

LONG CSettingsTransaction::Commit() {
    return reg::FileStore()->Flush();
}

}  // namespace plat
