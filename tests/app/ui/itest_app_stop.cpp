// The whole program asked to end (SIGTERM, as a logout or a kill sends it) while a firmware
// transfer runs from its dialog. Alone in its executable: the request ends every event loop of
// the process for good.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "connect/events.h"
#include "device/tvanecmd.h"
#include "image_files.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "tvaneconfigapp.h"
#include "tvaneconfigdlg.h"
#include "uitest.h"
#include "updatefwdlg.h"

TEST(ProgramStop, SigtermDuringAFirmwareTransferEndsCleanlyAndFreesThePort) {
    CSettingsSandbox sandbox;
    ResetConfig();
    const std::filesystem::path dir = std::filesystem::path(sandbox.Dir()) / "fw";
    std::filesystem::create_directories(dir);
    const std::filesystem::path received = dir / "received.bin";
    const std::filesystem::path image = dir / "fw.bin";
    const std::vector<unsigned char> data = SeededBytes(128 * 1024, 3);
    WriteBytes(image, data);

    sim::SIM_OPTIONS opt;
    opt.nTestPort = -1;
    opt.device.strFirmwarePath = received.string();
    opt.faults.nLatencyMs = 10;
    sim::CSimulator s(opt);
    ASSERT_EQ(s.Start(), 0) << s.GetLastError();

    // Plays the user inside the program's own modal loops: open the firmware dialog once the
    // device is shown, start the transfer, and send the stop request a few blocks into it.
    CTVaneConfigApp app;
    int nStep = 0;
    std::chrono::steady_clock::time_point tStop;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        CTVaneConfigDlg* pMain = app.m_pMainWnd;
        if (!pMain) {
            return;
        }
        CUpdateFWDlg& fw = pMain->m_dlgUpdateFW;
        if (nStep == 0 && pMain->GetDlgItemText(IDC_EDIT_DEVICE).rfind(L"CONNECTED", 0) == 0 &&
            pMain->IsWindowEnabled(IDC_FWUPDATE)) {
            nStep = 1;
            // The button's modal loop must not run inside this timer's handler.
            QTimer::singleShot(0, pMain, [pMain] { Click(*pMain, IDC_FWUPDATE); });
        } else if (nStep == 1 && fw.isVisible()) {
            nStep = 2;
            qobject_cast<QLineEdit*>(fw.GetDlgItem(IDC_FW_PATH))
                ->setText(QString::fromStdString(image.string()));
            Click(fw, IDC_FW_START);
        } else if (nStep == 2 && fw.m_prog.m_shared.Get().nPos >= 4) {
            nStep = 3;
            driver.stop();
            tStop = std::chrono::steady_clock::now();
            std::raise(SIGTERM);
        }
    });
    driver.start(20);
    // Ends the test rather than hang it if the program never gets that far.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
    app.InitInstance();
    ASSERT_EQ(nStep, 3) << "the transfer was not reached";
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - tStop)
                         .count();
    EXPECT_LT(nMs, 2500);
    ::testing::Test::RecordProperty("stop_ms", static_cast<int>(nMs));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // Stopped the abort way: part of the image, no reset.
    const std::size_t nGot = ReadBytes(received).size();
    EXPECT_GE(nGot, 4u * 1024);
    EXPECT_LT(nGot, data.size());
    EXPECT_EQ(s.Model().GetResetCount(), 0);
    // The port is free for the next program.
    CTVaneCmd cmd;
    ASSERT_EQ(cmd.Open(LINK::Serial(s.GetComNumber() - 1)), CR_OK);
    IDENTITY id{};
    EXPECT_EQ(cmd.ReadIdentity(id), CR_OK);
    cmd.Close();
}
