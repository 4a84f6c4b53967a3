// The window program's costs, measured side by side in one run:
//   start-up: from main() to the first painted main window, next to a bare dialog's first paint
//             on the same platform (the ratio shows what our window adds to Qt's own start-up),
//             and next to a dialog with one label and one button (which starts the font database
//             as every window with text does); each child's whole run, and its launch to first
//             paint;
//   memory:   peak resident set once connected to the simulated device;
//   CPU:      process CPU per second of wall time while connected and idle, and while searching
//             with no device, over the same interval.
// Goals: first paint < 0.5 s, peak RSS < 80 MB, CPU < 1% of one core.
//
//   bench_ui [--seconds N] [--rounds N]   (QT_QPA_PLATFORM=offscreen unless a display is wanted)
//   bench_ui --grab FILE.png              (one child run that saves the window's first picture)
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/deviceconfig.h"
#include "platform/msgbox.h"
#include "resource.h"
#include "simulator.h"
#include "tvaneconfigdlg.h"

namespace {

using CLOCK = std::chrono::steady_clock;
const CLOCK::time_point s_tStart = CLOCK::now();

double MsSinceStart() {
    return std::chrono::duration<double, std::milli>(CLOCK::now() - s_tStart).count();
}

// Notes the time of a widget's first paint.
class CPaintProbe : public QObject {
public:
    double m_nMs = -1;

protected:
    bool eventFilter(QObject* pObj, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint && m_nMs < 0) {
            m_nMs = MsSinceStart();
        }
        return QObject::eventFilter(pObj, pEvent);
    }
};

double WaitPainted(QWidget& w, CPaintProbe& probe) {
    w.installEventFilter(&probe);
    QElapsedTimer t;
    t.start();
    while (probe.m_nMs < 0 && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    w.removeEventFilter(&probe);
    return probe.m_nMs;
}

// Peak resident set in kB from the kernel's process status (Linux only; 0 elsewhere).
long PeakRssKb() {
    std::ifstream f("/proc/self/status");
    std::string strLine;
    while (std::getline(f, strLine)) {
        if (strLine.rfind("VmHWM:", 0) == 0) {
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Runs the event loop for nSeconds; CPU of the whole process per wall second, in % of one core.
double CpuPercentOver(int nSeconds) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = CLOCK::now();
    while (CLOCK::now() - t0 < std::chrono::seconds(nSeconds)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    const double wall = std::chrono::duration<double>(CLOCK::now() - t0).count();
    return 100.0 * (ProcessCpuSeconds() - c0) / wall;
}

int AnswerAtOnce(void*, const std::string&, const std::string&, UINT) {
    return IDOK;
}

// The steady clock (the same in every process of the machine) in ms, for the moment of a child's
// first paint as its parent sees it.
double SteadyMs() {
    return std::chrono::duration<double, std::milli>(CLOCK::now().time_since_epoch()).count();
}

// A child's end, right after the paint that its first paint event began (the whole window drawn
// and handed to the platform): its time in ms since its start to that event, and the steady
// clock's time now, on stdout; or failure when nothing was painted.
[[noreturn]] void EndWithTime(double t) {
    std::printf("%.1f %.3f\n", t, SteadyMs());
    std::fflush(stdout);
    std::quick_exit(t < 0 ? 1 : 0);  // only the start is measured, not the tear-down
}

}  // namespace

// Child run: a fresh process that starts the program's window and ends at its first paint;
// with pszGrab, the window's picture after that paint is saved there (to compare two builds).
int FirstPaintChild(int argc, char** argv, const char* pszGrab) {
    QApplication app(argc, argv);
    CTVaneConfigDlg dlg;
    CPaintProbe probe;
    dlg.Create();
    const double t = WaitPainted(dlg, probe);
    if (pszGrab && !dlg.grab().save(QString::fromLocal8Bit(pszGrab), "png")) {
        std::fprintf(stderr, "bench_ui: cannot save %s\n", pszGrab);
        std::quick_exit(1);
    }
    EndWithTime(t);
}

// Reference child runs: the same start with a bare dialog instead of the program's window, and
// (bText) a dialog with one label and one button. Every Qt Widgets window with text pays for the
// font database and fontconfig's start, which the bare dialog without text never does.
int BareChild(int argc, char** argv, bool bText) {
    QApplication app(argc, argv);
    QDialog bare;
    bare.resize(200, 100);
    std::unique_ptr<QLabel> pLabel;
    std::unique_ptr<QPushButton> pButton;
    if (bText) {
        pLabel = std::make_unique<QLabel>(QStringLiteral("Connection"), &bare);
        pLabel->move(10, 10);
        pButton = std::make_unique<QPushButton>(QStringLiteral("OK"), &bare);
        pButton->move(10, 50);
    }
    CPaintProbe probe;
    bare.show();
    EndWithTime(WaitPainted(bare, probe));
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs one child; its whole run (exec to exit) in ms, and in *pPaint the time from the launch to
// its first paint (its exit, which the parent waits for, is not part of that). -1 on failure.
double RunChild(const std::string& strCommand, double* pPaint) {
    const double t0 = SteadyMs();
    FILE* pOut = popen(strCommand.c_str(), "r");
    if (!pOut) {
        return -1;
    }
    char szLine[128] = {};
    const bool bRead = std::fgets(szLine, sizeof szLine, pOut) != nullptr;
    const int nStatus = pclose(pOut);
    const double tWhole = SteadyMs() - t0;
    double tSince = 0;
    double tPainted = 0;
    if (nStatus != 0 || !bRead || std::sscanf(szLine, "%lf %lf", &tSince, &tPainted) != 2) {
        return -1;
    }
    *pPaint = tPainted - t0;
    return tWhole;
}

int main(int argc, char** argv) {
    int nSeconds = 10;
    int nRounds = 5;
    bool bChild = false;
    bool bBareChild = false;
    bool bBareTextChild = false;
    const char* pszGrab = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            nSeconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            nRounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--child") == 0) {
            bChild = true;
        } else if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc) {
            bChild = true;
            pszGrab = argv[++i];
        } else if (std::strcmp(argv[i], "--bare-child") == 0) {
            bBareChild = true;
        } else if (std::strcmp(argv[i], "--bare-text-child") == 0) {
            bBareTextChild = true;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The benchmark's own settings file: the simulator's port is declared there, not in the user's.
    if (qEnvironmentVariableIsEmpty("YDSTACK_SETTINGS")) {
        const std::string strPath =
            "/tmp/bench_ui_" + std::to_string(std::time(nullptr)) + ".settings";
        qputenv("YDSTACK_SETTINGS", QByteArray::fromStdString(strPath));
    }
    plat::SetMessageBoxHook(&AnswerAtOnce, nullptr);
    if (bChild) {
        return FirstPaintChild(argc, argv, pszGrab);
    }
    if (bBareChild) {
        return BareChild(argc, argv, false);
    }
    if (bBareTextChild) {
        return BareChild(argc, argv, true);
    }
    // Whole-process start-up: exec, loading the libraries, Qt's start, the window, first paint;
    // the program's window and the two bare dialogs alternate, so that load changes hit all alike.
    const std::string strExe = std::string("\"") + argv[0] + "\"";
    const std::string astrRun[3] = {strExe + " --bare-child 2>/dev/null",
                                    strExe + " --bare-text-child 2>/dev/null",
                                    strExe + " --child 2>/dev/null"};
    std::vector<double> aRuns, aBare, aBareText, aRatio, aRatioText;
    std::vector<double> aPaint, aPaintText, aPaintRatio, aPaintRatioText;
    for (int i = 0; i < nRounds; ++i) {
        double d[3] = {0, 0, 0};
        double p[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            d[k] = RunChild(astrRun[k], &p[k]);
            if (d[k] < 0) {
                std::fprintf(stderr, "bench_ui: the child run failed\n");
                return 1;
            }
        }
        aBare.push_back(d[0]);
        aBareText.push_back(d[1]);
        aRuns.push_back(d[2]);
        aRatio.push_back(d[2] / d[0]);
        aRatioText.push_back(d[2] / d[1]);
        aPaint.push_back(p[2]);
        aPaintText.push_back(p[1]);
        aPaintRatio.push_back(p[2] / p[0]);
        aPaintRatioText.push_back(p[2] / p[1]);
    }
    std::sort(aRuns.begin(), aRuns.end());
    std::sort(aRatio.begin(), aRatio.end());
    std::sort(aRatioText.begin(), aRatioText.end());
    std::sort(aPaintRatio.begin(), aPaintRatio.end());
    std::sort(aPaintRatioText.begin(), aPaintRatioText.end());

    const double tApp0 = MsSinceStart();
    QApplication app(argc, argv);
    const double tApp = MsSinceStart() - tApp0;

    // Baseline: a bare dialog on the same platform.
    double tBare;
    {
        QDialog bare;
        bare.resize(200, 100);
        CPaintProbe probe;
        const double t0 = MsSinceStart();
        bare.show();
        tBare = WaitPainted(bare, probe) - t0;
    }

    // The main window, no device yet (the search runs).
    auto pDlg = std::make_unique<CTVaneConfigDlg>();
    CPaintProbe probe;
    const double tBuild0 = MsSinceStart();
    pDlg->Create();
    const double tPaint = WaitPainted(*pDlg, probe);
    const double tWindow = tPaint - tBuild0;
    std::printf("start-up (%s platform)\n", qPrintable(QGuiApplication::platformName()));
    std::printf("  QApplication construction           %8.1f ms\n", tApp);
    std::printf("  bare dialog: show to first paint    %8.1f ms\n", tBare);
    std::printf("  main window: build to first paint   %8.1f ms  (%.1fx the bare dialog)\n",
                tWindow, tBare > 0 ? tWindow / tBare : 0.0);
    std::printf("  QApplication to first painted window%8.1f ms\n", tPaint - tApp0);
    std::printf(
        "  new process to first paint, median  %8.1f ms  (goal < 500; min %.1f, max %.1f)\n",
        MedianOf(aRuns), aRuns.front(), aRuns.back());
    std::printf(
        "  reference, a bare dialog's process  %8.1f ms; ratio %.2f (spread %.2f..%.2f "
        "over %d rounds; goal <= 1.5 offscreen, <= 1.3 under X)\n",
        MedianOf(aBare), MedianOf(aRatio), aRatio.front(), aRatio.back(), nRounds);
    std::printf(
        "  reference, a label and a button     %8.1f ms; ratio %.2f (spread %.2f..%.2f; it "
        "starts the font database too)\n",
        MedianOf(aBareText), MedianOf(aRatioText), aRatioText.front(), aRatioText.back());
    // The same runs up to the first paint, without the process's exit (which waits for every
    // thread of it to be scheduled once more).
    std::printf(
        "  launch to first paint, median       %8.1f ms; ratio %.2f to the bare dialog (spread "
        "%.2f..%.2f), %.2f to the one with a label and a button (%.1f ms; spread %.2f..%.2f)\n",
        MedianOf(aPaint), MedianOf(aPaintRatio), aPaintRatio.front(), aPaintRatio.back(),
        MedianOf(aPaintRatioText), MedianOf(aPaintText), aPaintRatioText.front(),
        aPaintRatioText.back());

    const double cpuSearch = CpuPercentOver(nSeconds);

    sim::SIM_OPTIONS opt;
    opt.nTestPort = -1;
    sim::CSimulator simulator(opt);
    if (simulator.Start() != 0) {
        std::fprintf(stderr, "bench_ui: simulator: %s\n", simulator.GetLastError().c_str());
        return 1;
    }
    QElapsedTimer t;
    t.start();
    while (!pDlg->IsWindowEnabled(IDC_APPLY) && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!pDlg->IsWindowEnabled(IDC_APPLY)) {
        std::fprintf(stderr, "bench_ui: the window did not connect\n");
        return 1;
    }
    const double tConnect = t.elapsed();
    // Let the first link poll and its read go by before measuring the idle state.
    while (pDlg->GetDlgItemText(IDC_EDIT_LINK).empty() && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const double cpuConnected = CpuPercentOver(nSeconds);
    const long nRss = PeakRssKb();
    std::printf("connected after %.0f ms (device appeared while searching)\n", tConnect);
    std::printf("CPU over %d s, whole process (includes the in-process simulator)\n", nSeconds);
    std::printf("  searching, no device                %8.2f %% of one core\n", cpuSearch);
    std::printf("  connected and idle                  %8.2f %% of one core  (goal < 1)\n",
                cpuConnected);
    std::printf("peak RSS                              %8.1f MB  (goal < 80)\n", nRss / 1024.0);
    pDlg.reset();
    simulator.Stop();
    std::remove(qgetenv("YDSTACK_SETTINGS").constData());
    return 0;
}
