// The settings file as the store of HKEY_CURRENT_USER: reading it (with a cache of the parsed
// file), writing it atomically, and the lock that makes a change one transaction.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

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

// 0 loaded (a missing file is an empty store), else a Win32 error.
LONG LoadFile(const std::string& path, RNODE& root) {
    root = RNODE();
    std::string text, why;
    const int e = ReadWholeFile(path, kMaxSettingsFile, &text, &why);
    if (e == 0) {
        ParseSettings(text, root);
    } else if (e != ENOENT) {
        NoteProblem("the settings file " + path + " is not used: " + why, true);
        return e == EFBIG ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
    }
    NoteProblem("", false);
    // As on Windows, the user's "Software" key is always there.
    root.AddChild("Software");
    return ERROR_SUCCESS;
}

// WriteFileAtomic: a crash leaves the old or the new file, and nothing is written through a
// name somebody else prepared beside it.
LONG SaveFile(const std::string& path, const RNODE& root) {
    std::string dir = DirOf(path);
    if (!MakeDirs(dir)) {
        NoteProblem("cannot write the settings file " + path + ": cannot make the folder " + dir,
                    false);
        return ERROR_ACCESS_DENIED;
    }
    std::string why;
    if (WriteFileAtomic(path, SerializeSettings(root), &why) != 0) {
        NoteProblem("cannot write the settings file " + path + ": " + why, false);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

class CFileStore : public CStore {
public:
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override {
        std::shared_ptr<const RNODE> pRoot;
        LONG r = Load(&pRoot);
        if (r != ERROR_SUCCESS)
            return r;
        return fn(*pRoot);
    }
    LONG Write(const std::function<LONG(RNODE&)>& fn) override {
        CSettingsTransaction lock;
        std::string path = SettingsFilePath();
        RNODE root;
        LONG r = LoadFile(path, root);
        if (r != ERROR_SUCCESS)
            return r;  // never overwrite a file we could not read
        r = fn(root);
        if (r != ERROR_SUCCESS)
            return r;
        Forget();
        r = SaveFile(path, root);
        Forget();
        return r;
    }
    bool WritesAllowed() const override { return true; }

private:
    // The file as last parsed, kept while its path, inode, size and times stay the same, so a
    // search pass that reads many values parses it once. A file changed less than a moment
    // before it was read is not kept: a second change within one timestamp tick could keep its
    // times.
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
    LONG Load(std::shared_ptr<const RNODE>* ppRoot) {
        SIGNATURE sig;
        const bool bSigned = Sign(SettingsFilePath(), &sig);
        {
            std::lock_guard<std::mutex> lk(m_mxCache);
            if (bSigned && m_pCached && m_cachedSig.Same(sig)) {
                *ppRoot = m_pCached;
                return ERROR_SUCCESS;
            }
        }
        auto pRoot = std::make_shared<RNODE>();
        LONG r = LoadFile(sig.strPath, *pRoot);
        if (r != ERROR_SUCCESS)
            return r;
        SIGNATURE after;
        // Kept only when the file did not change while it was read.
        if (bSigned && Sign(sig.strPath, &after) && after.Same(sig) && Settled(sig)) {
            std::lock_guard<std::mutex> lk(m_mxCache);
            m_pCached = pRoot;
            m_cachedSig = sig;
            ++m_nGeneration;
        }
        *ppRoot = std::move(pRoot);
        return ERROR_SUCCESS;
    }
    void Forget() {
        std::lock_guard<std::mutex> lk(m_mxCache);
        m_pCached.reset();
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
    std::uint64_t m_nGeneration = 0;
    std::mutex m_mxCache;
    std::shared_ptr<const RNODE> m_pCached;
    SIGNATURE m_cachedSig;
};

std::recursive_mutex g_mxTransaction;
int g_nTransactionDepth = 0;
int g_nLockFd = -1;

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
    if (--reg::g_nTransactionDepth == 0 && reg::g_nLockFd >= 0) {
        ::close(reg::g_nLockFd);
        reg::g_nLockFd = -1;
    }
    reg::g_mxTransaction.unlock();
}

}  // namespace plat
