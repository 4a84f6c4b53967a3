/*
 * Answers the platform's message-box calls with Qt boxes and turns the pressed button back into a
 * Windows answer code. A call on the window thread shows its box directly; a call on another
 * thread registers a CPending, queues the box to the window thread and sleeps until the answer is
 * stored. Shut-down sets a flag under s_mutex and takes over the list of waiting questions, then
 * answers them itself. The hook must be installed before boxes can arrive here, and shut down
 * before anyone waits for the worker threads to end.
 */
#include "qtmsgbox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/msgbox.h"

namespace {

// One worker's open question. The worker holds the only lasting reference; the list and the queued
// call keep weak ones, so an answer that comes too late finds nothing to write to. The mutex
// guards bDone and nAnswer, while nType is set before the object is shared.
struct CPending {
    std::mutex mutex;
    std::condition_variable cv;
    bool bDone = false;
    int nAnswer = IDOK;
    UINT nType = MB_OK;
};

// Guards the flag and the list below. It is never held while a box is open or together with a
// CPending's mutex, so the two kinds of lock cannot block each other.
std::mutex s_mutex;
bool s_bShutdown = false;
std::vector<std::weak_ptr<CPending>> s_waiting;

// Runs the box modally and returns only once it is closed; must be called on the window thread, as
// it creates a widget.
int ShowBox(const std::string& text, const std::string& caption, UINT nType) {
    QMessageBox box(QApplication::activeModalWidget());
    const QString strCaption = QString::fromUtf8(caption.c_str());
    box.setWindowTitle(strCaption);
    box.setText(QString::fromUtf8(text.c_str()));
    // Icon and buttons are separate bit groups of nType: MB_YESNO | MB_ICONWARNING gives the
    // warning icon here and the Yes and No buttons below.
    switch (nType & MB_ICONMASK) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    switch (nType & MB_TYPEMASK) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MB_RETRYCANCEL:
            box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
    }
    // Last, as the settings above lay the box out anew. A box is made wide enough for its caption,
    // as a Windows message box is; a short text would otherwise leave the title bar too narrow and
    // the caption cut.
    if (auto* pGrid = qobject_cast<QGridLayout*>(box.layout())) {
        // A spacer of no height in a new last row, spanning all columns, widens the grid without
        // moving its contents. The layout takes ownership of it.
        pGrid->addItem(new QSpacerItem(MessageBoxMinWidth(strCaption), 0, QSizePolicy::Minimum,
                                       QSizePolicy::Fixed),
                       pGrid->rowCount(), 0, 1, pGrid->columnCount());
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Retry:
            return IDRETRY;
        default:
            return DefaultMessageBoxAnswer(nType);
    }
}

// May be called on any thread. Without an application object, or after shut-down, it answers at
// once and shows nothing.
int Hook(void*, const std::string& text, const std::string& caption, UINT nType) {
    QCoreApplication* pApp = QCoreApplication::instance();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_bShutdown || !pApp) {
            return DefaultMessageBoxAnswer(nType);
        }
    }
    // Queuing the box to the own thread and then waiting for it would block forever.
    if (QThread::currentThread() == pApp->thread()) {
        return ShowBox(text, caption, nType);
    }
    // A worker: the box runs on the window thread; wait for its answer or for the shut-down.
    auto pPending = std::make_shared<CPending>();
    pPending->nType = nType;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Tested again under the same lock as the insertion: either the shut-down finds this entry
        // in the list, or the flag is seen here. Otherwise a worker could register just after the
        // list was taken and be missed.
        if (s_bShutdown) {
            return DefaultMessageBoxAnswer(nType);
        }
        // Questions already answered leave expired entries behind; dropping them here keeps the
        // list from growing.
        std::erase_if(s_waiting, [](const std::weak_ptr<CPending>& w) { return w.expired(); });
        s_waiting.push_back(pPending);
    }
    std::weak_ptr<CPending> wp = pPending;
    QMetaObject::invokeMethod(
        pApp,
        [wp, text, caption, nType] {
            // Text and caption are captured by value, as a released worker may have returned
            // before this runs. The flag is read once more because the shut-down may have come
            // while the call was queued.
            int nAnswer = 0;
            bool bShut;
            {
                std::lock_guard<std::mutex> lock(s_mutex);
                bShut = s_bShutdown;
            }
            nAnswer = bShut ? DefaultMessageBoxAnswer(nType) : ShowBox(text, caption, nType);
            if (auto p = wp.lock()) {
                std::lock_guard<std::mutex> lock(p->mutex);
                p->nAnswer = nAnswer;
                p->bDone = true;
                p->cv.notify_all();
            }
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(pPending->mutex);
    // The condition covers an answer stored before the wait begins as well as spurious wake-ups.
    pPending->cv.wait(lock, [&] { return pPending->bDone; });
    return pPending->nAnswer;
}

}  // namespace

int MessageBoxMinWidth(const QString& strCaption) {
    // The window manager's title font is not ours to know: take a bold face a size up, and the
    // room of an icon and three title-bar buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    // A font set in pixels reports a point size of -1, so it is scaled by its pixel size: 13
    // becomes 16, while 10 points become 12.5.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 1.25);
    } else {
        font.setPixelSize(font.pixelSize() * 5 / 4);
    }
    // 144 pixels in all; a caption 200 pixels wide asks for a box of 344.
    constexpr int nDecoration = 24 + 3 * 32 + 24;
    return QFontMetrics(font).horizontalAdvance(strCaption) + nDecoration;
}

int DefaultMessageBoxAnswer(UINT nType) {
    switch (nType & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        default:
            return IDOK;
    }
}

void InstallQtMessageBoxHook() {
    {
        // Cleared so that the hook works again when installed after an earlier shut-down.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_bShutdown = false;
    }
    plat::SetMessageBoxHook(&Hook, nullptr);
}

void ShutdownQtMessageBoxHook() {
    std::vector<std::weak_ptr<CPending>> waiting;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_bShutdown = true;
        // Taken out under the lock and answered after it is released, so that s_mutex and a
        // question's own mutex are not held at once.
        waiting.swap(s_waiting);
    }
    for (auto& wp : waiting) {
        if (auto p = wp.lock()) {
            std::lock_guard<std::mutex> lock(p->mutex);
            // An answer the user has already given is kept.
            if (!p->bDone) {
                p->nAnswer = DefaultMessageBoxAnswer(p->nType);
                p->bDone = true;
                p->cv.notify_all();
            }
        }
    }
}
