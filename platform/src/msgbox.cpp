/*
 * Shows a message box through a hook the program can install, or writes it to stderr when there is
 * none. Both entry points convert their text to UTF-8 and pass it to Show, which copies the hook
 * and its user pointer under a mutex and then calls the hook without holding it.
 */
#include "platform/msgbox.h"

#include <mutex>

#include "platform/console.h"
#include "platform/text.h"

namespace plat {

namespace {

struct HOOK {
    std::mutex mutex;
    MessageBoxHook pHook = nullptr;
    void* pUser = nullptr;
};

HOOK& Hook() {
    static HOOK h;
    return h;
}

bool HasCancel(UINT nType) {
    // The mask drops icon and default-button bits: MB_OKCANCEL with a warning icon, 0x31, becomes
    // 0x1.
    switch (nType & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case 0x3:  // MB_YESNOCANCEL
        case MB_RETRYCANCEL:
        case 0x6:  // MB_CANCELTRYCONTINUE
            return true;
        default:
            return false;
    }
}

int ConsoleBox(const std::string& text, const std::string& caption, UINT nType) {
    const std::string strLine = caption + ": " + text + "\n";
    ConsoleWrite(CONSOLE_STDERR, strLine.data(), strLine.size());
    ConsoleFlush(CONSOLE_STDERR);
    return HasCancel(nType) ? IDCANCEL : IDOK;
}

int Show(const std::string& text, const std::string& caption, UINT nType) {
    MessageBoxHook pHook;
    void* pUser;
    {
        HOOK& h = Hook();
        std::lock_guard<std::mutex> lock(h.mutex);
        pHook = h.pHook;
        pUser = h.pUser;
    }
    // The hook runs outside the lock: it may block for as long as the user takes.
    if (pHook != nullptr) {
        return pHook(pUser, text, caption, nType);
    }
    return ConsoleBox(text, caption, nType);
}

}  // namespace

// Returns the old hook but not its user pointer. A Show that has already copied the old pair may
// still call it after this returns, so the old pUser must outlive such calls.
MessageBoxHook SetMessageBoxHook(MessageBoxHook pHook, void* pUser) {
    HOOK& h = Hook();
    std::lock_guard<std::mutex> lock(h.mutex);
    MessageBoxHook pOld = h.pHook;
    h.pHook = pHook;
    h.pUser = pHook != nullptr ? pUser : nullptr;
    return pOld;
}

// A null caption is "Error", as on Windows.
int MessageBoxA(void*, const char* pszText, const char* pszCaption, UINT nType) {
    return Show(Cp1252ToUtf8(pszText != nullptr ? pszText : ""),
                Cp1252ToUtf8(pszCaption != nullptr ? pszCaption : "Error"), nType);
}

int MessageBoxW(void*, const wchar_t* pszText, const wchar_t* pszCaption, UINT nType) {
    return Show(WideToUtf8(pszText != nullptr ? pszText : L""),
                WideToUtf8(pszCaption != nullptr ? pszCaption : L"Error"), nType);
}

}  // namespace plat
