// The Wi-Fi dialog: the scan against the simulated device (polling, the list's lines and columns,
// choosing a line, more access points than the table holds), answers only a scripted device
// gives (a count of the wrong length, a refused entry), the mode buttons and OK.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "controlhandles.h"
#include "device/commands.h"
#include "device/deviceconfig.h"
#include "device/tvanecmd.h"
#include "memory_phl.h"
#include "resource.h"
#include "settings_sandbox.h"
#include "simulator.h"
#include "uitest.h"
#include "wifidlg.h"
#include "ydstack/cliser.h"

namespace {

// The limit passed to WaitFor throughout. The tests wait for a state and not for a fixed time, so
// the value matters only when the awaited state does not come.
constexpr int WAIT_MS = 60000;

QListWidget* List(CDialogEx& dlg) {
    return qobject_cast<QListWidget*>(dlg.GetDlgItem(IDC_WIFI_LIST));
}

// Returns the texts from top to bottom. A dialog without the list control gives an empty vector,
// the same result as a list without lines.
std::vector<std::wstring> Lines(CDialogEx& dlg) {
    std::vector<std::wstring> v;
    QListWidget* p = List(dlg);
    for (int i = 0; p && i < p->count(); ++i) {
        v.push_back(p->item(i)->text().toStdWString());
    }
    return v;
}

// As the user does it: the selection notifies the dialog.
void ChooseLine(CDialogEx& dlg, int nRow) {
    QListWidget* p = List(dlg);
    // A failed ASSERT leaves only this helper. The calling test goes on, and its next check on the
    // dialog then fails as well.
    ASSERT_NE(p, nullptr);
    ASSERT_LT(nRow, p->count());
    // visualItemRect answers in the coordinates of the viewport, so the click has to go there and
    // not to the list widget itself.
    QTest::mouseClick(p->viewport(), Qt::LeftButton, {}, p->visualItemRect(p->item(nRow)).center());
}

void ExpectBar(CDialogEx& dlg, int nUpper, int nPos) {
    CProgressCtrl bar;
    bar.Attach(dlg.GetDlgItem(IDC_WIFI_PROGRESS));
    // Both start at -1, so a GetRange that fills in nothing cannot pass for a range that begins at
    // 0.
    int nLower = -1, nHigh = -1;
    bar.GetRange(nLower, nHigh);
    EXPECT_TRUE(dlg.IsWindowVisible(IDC_WIFI_PROGRESS));
    EXPECT_EQ(nLower, 0);
    EXPECT_EQ(nHigh, nUpper);
    EXPECT_EQ(bar.GetPos(), nPos);
}

// Fills a name up to the 32 characters of the name column: "Odd" gets 29 spaces. The name must not
// be longer than 32, because the subtraction is unsigned and would wrap to a huge count.
std::wstring Pad32(const std::wstring& str) {
    return str + std::wstring(32 - str.size(), L' ');
}

// Runs the dialog against the simulator over a loopback TCP connection. The dialog points to
// m_cmd, so m_cmd is declared before it and is destroyed after it.
class WifiDlgSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfig();
        // The scan button and the list are enabled only in station mode, so the mode has to be set
        // before a test opens the dialog.
        g_config.bStation = 1;
        sim::SIM_OPTIONS opt;
        opt.nTransport = sim::SIM_TRANSPORT_TCP;
        opt.nTestPort = -1;
        m_pSim = std::make_unique<sim::CSimulator>(opt);
        ASSERT_EQ(m_pSim->Start(), 0) << m_pSim->GetLastError();
        // The port is asked from the simulator after Start, so no port number is fixed in the
        // test.
        ASSERT_EQ(m_cmd.Open(LINK::Tcp(127, 0, 0, 1, m_pSim->GetTcpPort())), CR_OK);
        m_dlg.m_pCmd = &m_cmd;
    }
    void TearDown() override {
        // The command object lets go of its connection before the simulator at the other end is
        // destroyed.
        m_cmd.Close();
        m_pSim.reset();
    }
    void SetAps(const std::vector<sim::SIM_AP>& aps) { m_pSim->Model().SetAccessPoints(aps, 0); }
    // Counts how often one command stands in the simulator's request log. The log is held in a
    // local variable, so both iterators belong to the same object.
    std::size_t Requests(unsigned char nCmd) {
        const auto log = m_pSim->Model().GetRequestLog();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), nCmd));
    }
    // Waits for at least n lines. A test that needs an exact number has to compare the size
    // afterwards.
    bool WaitLines(std::size_t n) {
        return WaitFor([&] { return Lines(m_dlg).size() >= n; }, WAIT_MS);
    }

    CSettingsSandbox m_sandbox;
    CRecordingMsgBox m_boxes;
    std::unique_ptr<sim::CSimulator> m_pSim;
    CTVaneCmd m_cmd;
    CWifiDlg m_dlg;
};

}  // namespace

TEST_F(WifiDlgSimTest, NoAccessPointKeepsPolling) {
    SetAps({});
    RunModal(m_dlg, [&] {
        EXPECT_FALSE(m_dlg.IsWindowVisible(IDC_WIFI_PROGRESS));
        Click(m_dlg, IDC_WIFI_SCAN);
        ExpectBar(m_dlg, 20, 1);
        const std::size_t nBefore = Requests(CMD_WIFI_SCAN_COUNT);
        // One more request could still belong to the click. Two more show that the dialog repeats
        // the question after an answer of zero.
        EXPECT_TRUE(WaitFor([&] { return Requests(CMD_WIFI_SCAN_COUNT) >= nBefore + 2; }, WAIT_MS));
        EXPECT_TRUE(Lines(m_dlg).empty());
        EXPECT_EQ(m_dlg.m_nApCount, 0);
        // An answer of zero leaves the bar where the click put it, at 1 of 20.
        ExpectBar(m_dlg, 20, 1);
        EndDialogBy(&m_dlg, END_OK);
    });
    // Entries are requested only once a count above zero is known.
    EXPECT_EQ(Requests(CMD_WIFI_SCAN_ENTRY), 0u);
}

TEST_F(WifiDlgSimTest, LinesShowColumnsAndAChosenNameIsStoredWhole) {
    const std::string str15 = "Fifteen-chars15";
    const std::string str16 = "Sixteen-chars-16";
    const std::string str32 = "ThirtyTwo-Characters-Name-32-ch!";
    ASSERT_EQ(str15.size(), 15u);
    ASSERT_EQ(str16.size(), 16u);
    ASSERT_EQ(str32.size(), 32u);
    SetAps({{"ABC", 6, -70, 3},
            {str15, 1, -40, 0},
            {str16, 11, -90, 4},
            {str32, 13, -20, 5},
            {"Odd", 2, 7, 9}});
    // The name is padded to 32 characters, and the number of tabs after it depends on its unpadded
    // length: two up to 15 characters, one from 16. The names of 15 and 16 characters stand on
    // both sides of that limit. The shorter mode names are padded too: "OPEN" gets 8 spaces to
    // reach 12 characters, while "MAX" and a bare number get none.
    const std::vector<std::wstring> expected = {
        L"ABC" + std::wstring(29, L' ') + L"\t\t6\t-70\tWPA2 PSK    ",
        Pad32(L"Fifteen-chars15") + L"\t\t1\t-40\tOPEN        ",
        Pad32(L"Sixteen-chars-16") + L"\t11\t-90\tWPA WPA2 PSK",
        L"ThirtyTwo-Characters-Name-32-ch!\t13\t-20\tMAX",
        Pad32(L"Odd") + L"\t\t2\t7\t9",  // a mode without a name shows its number
    };
    EXPECT_EQ(RunModal(m_dlg,
                       [&] {
                           Click(m_dlg, IDC_WIFI_SCAN);
                           ASSERT_TRUE(WaitLines(expected.size()));
                           EXPECT_EQ(Lines(m_dlg), expected);
                           // Once the count is known it replaces 20 as the upper end of the bar,
                           // and the position reaches it with the last entry.
                           ExpectBar(m_dlg, 5, 5);
                           // Row 3 holds the name that fills its column completely, so the text
                           // taken over must be neither cut nor followed by the other columns.
                           ChooseLine(m_dlg, 3);
                           SaveScreenshot(m_dlg, "wifi_list");
                           EXPECT_EQ(m_dlg.GetDlgItemText(IDC_WIFI_STA_SSID),
                                     L"ThirtyTwo-Characters-Name-32-ch!");
                           EndDialogBy(&m_dlg, END_OK);
                       }),
              IDOK);
    // The string is read up to its terminating zero, so equality also shows that the zero follows
    // directly after the 32 characters.
    EXPECT_EQ(std::string(g_config.szStaSSID), str32);
    // The list stays filled in the table; the timer asks nothing more once a count is known.
    EXPECT_EQ(m_dlg.m_nApCount, 5);
    EXPECT_EQ(m_dlg.m_aAp[0].nRssi, -70);
}

TEST_F(WifiDlgSimTest, MoreThanTwentyAnnouncedKeepsTheFirstTwenty) {
    std::vector<sim::SIM_AP> aps;
    // Starting at 100 makes each name five characters long, so the prefix compared below is the
    // whole name. The twentieth access point is AP120.
    for (int i = 1; i <= 25; ++i) {
        aps.push_back({"AP" + std::to_string(100 + i), static_cast<std::uint8_t>(i % 13 + 1),
                       static_cast<std::int8_t>(-30 - i), 3});
    }
    SetAps(aps);
    RunModal(m_dlg, [&] {
        Click(m_dlg, IDC_WIFI_SCAN);
        // Twenty access points and one closing line that tells how many were left out: 25 - 20 =
        // 5.
        ASSERT_TRUE(WaitLines(21));
        const std::vector<std::wstring> lines = Lines(m_dlg);
        ASSERT_EQ(lines.size(), 21u);
        EXPECT_EQ(lines[19].substr(0, 5), L"AP120");
        EXPECT_EQ(lines[20], L"(5 more access points found: only 20 can be listed)");
        ExpectBar(m_dlg, 20, 20);
        // The closing line stands for no access point. The text is set first so that a click on
        // that line would show if it changed the field.
        m_dlg.SetDlgItemText(IDC_WIFI_STA_SSID, L"Kept");
        ChooseLine(m_dlg, 20);
        EXPECT_EQ(m_dlg.GetDlgItemText(IDC_WIFI_STA_SSID), L"Kept");
        EndDialogBy(&m_dlg, END_ESCAPE);
    });
    // m_nApCount keeps the announced 25 although only 20 entries were requested, so it does not
    // tell how many records of m_aAp were filled.
    EXPECT_EQ(m_dlg.m_nApCount, 25);
    EXPECT_EQ(Requests(CMD_WIFI_SCAN_ENTRY), 20u);
    EXPECT_STREQ(m_dlg.m_aAp[19].szSsid, "AP120");
}

TEST_F(WifiDlgSimTest, ModeButtonsReloadTheTextsAndStayChanged) {
    // Overrides the station mode from SetUp, so that the dialog opens in the other mode with the
    // scan controls disabled.
    g_config.bStation = 0;
    std::strcpy(g_config.szApSSID, "Shop");
    std::strcpy(g_config.szStaSSID, "Home");
    RunModal(m_dlg, [&] {
        EXPECT_EQ(m_dlg.GetPicture(IDC_WIFI_PIC_AP), IDB_SERVER_SEL);
        EXPECT_EQ(m_dlg.GetPicture(IDC_WIFI_PIC_STA), IDB_CLIENT);
        EXPECT_TRUE(m_dlg.IsWindowEnabled(IDC_WIFI_AP_SSID));
        EXPECT_FALSE(m_dlg.IsWindowEnabled(IDC_WIFI_SCAN));
        EXPECT_FALSE(m_dlg.IsWindowEnabled(IDC_WIFI_LIST));
        // This text is never confirmed with OK. The mode button reloads the fields from g_config,
        // so "Typed" gives way to "Shop".
        TypeInto(m_dlg, IDC_WIFI_AP_SSID, QStringLiteral("Typed"));
        Click(m_dlg, IDC_WIFI_STAMODE);
        EXPECT_EQ(g_config.bStation, 1);
        EXPECT_EQ(m_dlg.GetDlgItemText(IDC_WIFI_AP_SSID), L"Shop");
        EXPECT_EQ(m_dlg.GetDlgItemText(IDC_WIFI_STA_SSID), L"Home");
        EXPECT_EQ(m_dlg.GetPicture(IDC_WIFI_PIC_AP), IDB_SERVER);
        EXPECT_EQ(m_dlg.GetPicture(IDC_WIFI_PIC_STA), IDB_CLIENT_SEL);
        EXPECT_FALSE(m_dlg.IsWindowEnabled(IDC_WIFI_AP_SSID));
        EXPECT_TRUE(m_dlg.IsWindowEnabled(IDC_WIFI_SCAN));
        EXPECT_TRUE(m_dlg.IsWindowEnabled(IDC_WIFI_HEADER));
        // Closing without OK shows that the mode is written at the click itself, while typed texts
        // are not.
        EndDialogBy(&m_dlg, END_CLOSEBOX);
    });
    EXPECT_EQ(g_config.bStation, 1);
    EXPECT_STREQ(g_config.szApSSID, "Shop");
}

TEST_F(WifiDlgSimTest, OkStoresTheFourTextsAndEmptiesOneWithoutSingleByteForm) {
    // An old value is needed here: an empty password afterwards then proves that it was
    // overwritten and not merely never set.
    std::strcpy(g_config.szApPassword, "old-ap-pass");
    RunModal(m_dlg, [&] {
        auto* pPass = qobject_cast<QLineEdit*>(m_dlg.GetDlgItem(IDC_WIFI_STA_PASS));
        ASSERT_NE(pPass, nullptr);
        EXPECT_EQ(pPass->echoMode(), QLineEdit::Password);
        m_dlg.SetDlgItemText(IDC_WIFI_AP_SSID, L"Caf\u00e9 AP");
        m_dlg.SetDlgItemText(IDC_WIFI_AP_PASS, L"\u03a9mega");  // no Windows-1252 form
        // Longer than the 32 characters a name may have. OK stores the first 32 of the 40.
        m_dlg.SetDlgItemText(IDC_WIFI_STA_SSID, std::wstring(40, L'x'));
        m_dlg.SetDlgItemText(IDC_WIFI_STA_PASS, L"sta-pass");
        EndDialogBy(&m_dlg, END_OK);
    });
    EXPECT_STREQ(g_config.szApSSID, "Caf\xe9 AP");
    EXPECT_STREQ(g_config.szApPassword, "");
    EXPECT_EQ(std::string(g_config.szStaSSID), std::string(32, 'x'));
    EXPECT_STREQ(g_config.szStaPassword, "sta-pass");
}

namespace {

// A device that answers the scan requests as scripted: the count's answer bytes as given, and
// each entry's bytes or a refusal.
struct FAKE_DEVICE {
    std::vector<unsigned char> count;
    std::vector<std::optional<std::vector<unsigned char>>> entries;
    // Raised on the server thread and read by the test on its own thread, hence atomic. The same
    // holds for bStop in the other direction.
    std::atomic<int> nCountRequests{0};
    std::atomic<bool> bStop{false};
    CCliSerS server;
    unsigned char aRx[256] = {};
    unsigned char aTx[256] = {};
    std::thread thread;

    // Static because the command table takes a plain function. The device comes back through
    // pUser, which is the pointer given to Init.
    static PCS_RESP_TYPE Handle(void* pUser, unsigned char* pRx, int nRxLen, unsigned char* pTx,
                                int* pnTxLen) {
        auto& d = *static_cast<FAKE_DEVICE*>(pUser);
        const unsigned char nCmd = d.server.m_nRxCmd;
        *pnTxLen = 0;
        if (nCmd == CMD_WIFI_SCAN_COUNT) {
            ++d.nCountRequests;
            // Copied without regard to its length, so a test can send a count of any shape that
            // fits the answer buffer.
            std::memcpy(pTx, d.count.data(), d.count.size());
            *pnTxLen = static_cast<int>(d.count.size());
        } else if (nCmd == CMD_WIFI_SCAN_ENTRY) {
            // A request that is not exactly one byte long gets an index just past the end, so it
            // is refused by the same check as an unknown entry. With three entries, a request of
            // two bytes gives index 3.
            const std::size_t i = nRxLen == 1 ? pRx[0] : d.entries.size();
            if (i >= d.entries.size() || !d.entries[i]) {
                pTx[0] = PCS_NAK_NOT_ALLOWED;
                *pnTxLen = 1;
                return PCS_RESP_NAK;
            }
            std::memcpy(pTx, d.entries[i]->data(), d.entries[i]->size());
            *pnTxLen = static_cast<int>(d.entries[i]->size());
        }
        // CMD_WIFI_SCAN matches neither branch and is acknowledged with an empty answer.
        return PCS_RESP_ACK;
    }

    void Start(CVPhysicalLayer& line) {
        static const PCS_CMD_PARAM s_aTable[] = {
            {CMD_WIFI_SCAN, Handle}, {CMD_WIFI_SCAN_COUNT, Handle}, {CMD_WIFI_SCAN_ENTRY, Handle}};
        // The 3 is the number of rows in s_aTable and has to change with it.
        server.Init(&line, aRx, sizeof(aRx), aTx, sizeof(aTx), s_aTable, 3, this, 10, 50, 10);
        // The thread reads count and entries without a lock, so a test must fill them before Start
        // and leave them alone afterwards.
        thread = std::thread([this] {
            // The plus sign turns the lambda into a plain function pointer. Results other than
            // PCS_RES_STOPPED only start the next wait, so the loop ends through bStop alone.
            while (server.WaitCommand(+[](void* p) {
                return static_cast<FAKE_DEVICE*>(p)->bStop.load() ? 1 : 0;
            }) != PCS_RES_STOPPED) {
            }
        });
    }
    // The thread uses the buffers and the server of this object, so it must have ended before they
    // go. Destroying a std::thread that is still joinable would end the program.
    ~FAKE_DEVICE() {
        bStop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// Lends one end of the in-memory line to the command object, which destroys what it is given.
class CLentPhl : public CVPhysicalLayer, public CVInputWait {
public:
    // Only a reference is kept, so destroying this object leaves the end intact. The line has to
    // live longer than the wrapper.
    explicit CLentPhl(CMemoryDuplex::End& end) : m_end(end) {}
    PHL_RESULT PutByte(unsigned char c, int n) override { return m_end.PutByte(c, n); }
    PHL_RESULT GetByte(unsigned char* pc, int n) override { return m_end.GetByte(pc, n); }
    PHL_RESULT FlushBuffer() override { return m_end.FlushBuffer(); }
    PHL_RESULT PutBuffer(unsigned char* p, int n, int t) override {
        return m_end.PutBuffer(p, n, t);
    }
    int WaitInput(int n) override { return m_end.WaitInput(n); }

private:
    CMemoryDuplex::End& m_end;
};

// Builds a well-formed answer: the name, a zero, then one byte each for channel, signal and mode.
// The signal is stored as a signed byte, so -61 becomes 0xC3, and "Second" gives 10 bytes in all.
std::vector<unsigned char> Entry(const std::string& strName, unsigned char nChannel, int nRssi,
                                 unsigned char nAuth) {
    std::vector<unsigned char> v(strName.begin(), strName.end());
    v.push_back(0);
    v.push_back(nChannel);
    v.push_back(static_cast<unsigned char>(nRssi));
    v.push_back(nAuth);
    return v;
}

// The order of the members matters. Destruction runs backwards, so the device joins its thread
// while m_line, which that thread reads, still exists.
class WifiDlgScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfig();
        g_config.bStation = 1;
    }
    // Called by each test after it has filled in the script, and not from SetUp, because the
    // device thread starts here.
    void Connect() {
        m_device.Start(m_line.B());
        ASSERT_EQ(m_cmd.OpenOn(new CLentPhl(m_line.A())), CR_OK);
        m_dlg.m_pCmd = &m_cmd;
    }
    void TearDown() override {
        m_cmd.Close();
        // Only asks the thread to stop. The join follows in the destructor of the device.
        m_device.bStop = true;
    }

    CMemoryDuplex m_line;
    FAKE_DEVICE m_device;
    CTVaneCmd m_cmd;
    CWifiDlg m_dlg;
};

}  // namespace

TEST_F(WifiDlgScriptedTest, CountOfTwoBytesIsIgnored) {
    // Two bytes are no valid count, even though the first one matches the two entries prepared
    // below. Those entries would appear as lines if the count were accepted.
    m_device.count = {2, 0};
    m_device.entries = {Entry("One", 1, -50, 0), Entry("Two", 2, -60, 1)};
    Connect();
    RunModal(m_dlg, [&] {
        // The second request shows that the first answer did not end the polling.
        EXPECT_TRUE(WaitFor([&] { return m_device.nCountRequests >= 2; }, WAIT_MS));
        EXPECT_EQ(m_dlg.m_nApCount, 0);
        EXPECT_TRUE(Lines(m_dlg).empty());
        EndDialogBy(&m_dlg, END_ESCAPE);
    });
}

TEST_F(WifiDlgScriptedTest, RefusedEntryIsLeftOutAndLinesStillChooseTheirNames) {
    m_device.count = {3};
    m_device.entries = {std::nullopt, Entry("Second", 6, -61, 2), Entry("Third", 1, -80, 3)};
    Connect();
    RunModal(m_dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return Lines(m_dlg).size() >= 2; }, WAIT_MS));
        const std::vector<std::wstring> lines = Lines(m_dlg);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], Pad32(L"Second") + L"\t\t6\t-61\tWPA PSK     ");
        // With entry 0 refused, row 0 stands for entry 1 and row 1 for entry 2. A choice that used
        // the row as the entry index would pick "Second" here and not "Third".
        ChooseLine(m_dlg, 1);
        EXPECT_EQ(m_dlg.GetDlgItemText(IDC_WIFI_STA_SSID), L"Third");
        ChooseLine(m_dlg, 0);
        EXPECT_EQ(m_dlg.GetDlgItemText(IDC_WIFI_STA_SSID), L"Second");
        EndDialogBy(&m_dlg, END_OK);
    });
    // The line chosen last is the one that OK stores.
    EXPECT_STREQ(g_config.szStaSSID, "Second");
}

// Only an answer that holds exactly one entry is one: a short or longer answer leaves the record
// as it was, and the list leaves it out as it does a refused entry.
TEST(WifiScanEntry, AnswersOfEveryShape) {
    // A name of full length comes without a zero, so that answer has 32 + 3 = 35 bytes. Answers
    // with zeros inside are built with an explicit length, since a literal alone would end at the
    // first zero.
    const std::string str32(32, 'n');
    // A row names the fields it sets; the others describe an answer that is no entry.
    const struct {
        const char* pszName = "";
        std::string strAnswer;
        bool bEntry = false;
        const char* pszSsid = nullptr;
        int nChannel = 0, nRssi = 0, nAuth = 0;
    } aCases[] = {
        {.pszName = "Whole",
         .strAnswer = std::string("Lab\0\x06\xba\x03", 7),
         .bEntry = true,
         .pszSsid = "Lab",
         .nChannel = 6,
         .nRssi = -70,
         .nAuth = 3},
        {.pszName = "Name32WithoutZero",
         .strAnswer = str32 + "\x0d\xec\x05",
         .bEntry = true,
         .pszSsid = "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
         .nChannel = 13,
         .nRssi = -20,
         .nAuth = 5},
        {.pszName = "EmptyName",
         .strAnswer = std::string("\0\x01\x02\x03", 4),
         .bEntry = true,
         .pszSsid = "",
         .nChannel = 1,
         .nRssi = 2,
         .nAuth = 3},
        {.pszName = "LongerNameCutAt32", .strAnswer = std::string(40, 'n')},
        {.pszName = "ShortAnswer", .strAnswer = std::string("Lab\0\x06", 5)},
        {.pszName = "NameOnly", .strAnswer = std::string("Of\0", 3)},
        {.pszName = "OneByteMore", .strAnswer = std::string("Lab\0\x06\xba\x03\x00", 8)},
        {.pszName = "Empty", .strAnswer = std::string()},
    };
    for (const auto& c : aCases) {
        WIFI_AP ap, before;
        // Fills the record with a known pattern, so that even a partial write by a rejected answer
        // shows in the comparison of all its bytes.
        std::memset(&ap, 0x5A, sizeof(ap));
        std::memcpy(&before, &ap, sizeof(ap));
        EXPECT_EQ(c.bEntry,
                  ParseScanEntry(reinterpret_cast<const unsigned char*>(c.strAnswer.data()),
                                 static_cast<int>(c.strAnswer.size()), ap))
            << c.pszName;
        if (!c.bEntry) {
            EXPECT_EQ(0, std::memcmp(&before, &ap, sizeof(ap))) << c.pszName;
            continue;
        }
        EXPECT_STREQ(ap.szSsid, c.pszSsid) << c.pszName;
        EXPECT_EQ(ap.nChannel, c.nChannel) << c.pszName;
        // The signal byte is signed: 0xBA is 186, and 186 - 256 = -70.
        EXPECT_EQ(ap.nRssi, static_cast<signed char>(c.nRssi)) << c.pszName;
        EXPECT_EQ(ap.nAuth, c.nAuth) << c.pszName;
    }
}

TEST_F(WifiDlgScriptedTest, EntryWithoutItsFieldsIsLeftOut) {
    m_device.count = {2};
    // The first answer is acknowledged but ends after the name, so here the parser turns it down
    // and not the device. It comes before the whole entry, whose line is the one awaited.
    m_device.entries = {std::vector<unsigned char>{'O', 'f', 0}, Entry("Whole", 6, -61, 2)};
    Connect();
    RunModal(m_dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return Lines(m_dlg).size() >= 1; }, WAIT_MS));
        const std::vector<std::wstring> lines = Lines(m_dlg);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], Pad32(L"Whole") + L"\t\t6\t-61\tWPA PSK     ");
        EndDialogBy(&m_dlg, END_ESCAPE);
    });
}
