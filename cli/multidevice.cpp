/*
 * Probes the listed ports to find devices, and runs one command on many of them, with a thread per
 * port in both cases. Each command thread has its own context and output object and fills only its
 * own slot of the result vectors, which are compared and summed up once all threads are joined.
 * What the threads share is the board, whose mutex keeps lines and blocks whole and guards the
 * serial numbers. A serial number reaches the board through the output object's Found, and from
 * there the labels, the JSON lines and the table.
 */
#include "multidevice.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cmdoutput.h"
#include "connect/devicesearch.h"
#include "linebuf.h"
#include "pad.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "session.h"
#include "showntext.h"

namespace tvcli {

namespace {

const int PASS_PAUSE_MS = 500;

// Where the devices' output goes: whole blocks, plain lines, or on a terminal one line per
// device redrawn in place.
class CDeviceBoard {
public:
    // On a terminal this prints one labelled line per device and leaves the cursor just below the
    // last. Line counts its cursor movements from there, so the board must be built before any
    // device thread starts.
    CDeviceBoard(std::ostream& out, const std::vector<std::string>& astrPorts, bool bTerminal)
        : m_out(out),
          m_astrPorts(astrPorts),
          m_astrSerial(astrPorts.size()),
          m_astrLast(astrPorts.size()),
          m_bTerminal(bTerminal) {
        for (const std::string& str : astrPorts) {
            m_nPortWidth = std::max(m_nPortWidth, str.size());
        }
        if (m_bTerminal) {
            for (std::size_t i = 0; i < astrPorts.size(); ++i) {
                m_out << Label(i) << "\n";
            }
            m_out << std::flush;
        }
    }

    // Changes only the stored number: on a terminal the label shows it from the device's next Line
    // on.
    void SetSerial(std::size_t i, const std::string& str) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_astrSerial[i] = str;
    }

    void Line(std::size_t i, const std::string& str) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bTerminal) {
            m_out << Label(i) << str << std::endl;
            return;
        }
        m_astrLast[i] = str;
        // A line that wrapped would move every line below it: cut to the terminal's width.
        std::string strLine = Label(i) + str;
        const int nColumns = plat::ConsoleColumns(plat::CONSOLE_STDOUT);
        // The last column stays free: at 80 columns, a text of 80 or more is cut to 79. A width of
        // 0 or 1 leaves the text uncut.
        if (nColumns > 1 && TextColumns(strLine) >= static_cast<std::size_t>(nColumns)) {
            strLine.resize(ColumnsEnd(strLine, static_cast<std::size_t>(nColumns - 1)));
        }
        // The cursor rests below the list between calls. With three devices, the first is 3 lines
        // up and the last is 1; going down by the same count restores the resting place the next
        // call relies on.
        const std::size_t nUp = m_astrPorts.size() - i;
        m_out << "\x1b[" << nUp << "A\r" << strLine << "\x1b[K\x1b[" << nUp << "B\r" << std::flush;
    }

    // The lock is held for the whole text, so two devices' blocks never mix. An empty text prints
    // nothing, and a last line without a newline gets one.
    void Block(std::size_t i, const std::string& strText) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::istringstream in(strText);
        for (std::string str; std::getline(in, str);) {
            m_out << Label(i) << str << "\n";
        }
        m_out << std::flush;
    }

    std::string Serial(std::size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_astrSerial[i];
    }
    std::size_t PortWidth() const { return m_nPortWidth; }

private:
    // Takes no lock itself: Line and Block call it with m_mutex held, and locking a std::mutex
    // twice on one thread is not allowed. The constructor calls it before the board is shared.
    std::string Label(std::size_t i) const {
        std::string str = m_astrPorts[i];
        str.resize(m_nPortWidth, ' ');
        std::string strSerial = m_astrSerial[i].empty() ? "?" : ShownText(m_astrSerial[i]);
        strSerial.resize(std::max<std::size_t>(strSerial.size(), 6), ' ');
        return str + " " + strSerial + "  ";
    }

    std::mutex m_mutex;
    std::ostream& m_out;
    std::vector<std::string> m_astrPorts;
    std::vector<std::string> m_astrSerial;
    std::vector<std::string> m_astrLast;
    // Starts at the width of the table's "PORT" heading, so the column is never narrower than its
    // title.
    std::size_t m_nPortWidth = 4;
    bool m_bTerminal;
};

// One device's output among several: its problems kept for the end, its JSON result kept for its
// line, and the serial number of the device it found shown in its lines' labels.
class CDeviceOutput : public CCmdOutput {
public:
    CDeviceOutput(std::ostream& out, std::ostream& err, CDeviceBoard& board, std::size_t i)
        : CCmdOutput(out, err), m_board(board), m_i(i) {}
    // Prints nothing; a second result would replace the first. Until one comes, m_json is null,
    // which RunOnEach takes as a sign to use the printed text instead.
    void Json(const nlohmann::ordered_json& j, bool) override { m_json = j; }
    void Found(const DEVICE_IDENTITY& dev) override { m_board.SetSerial(m_i, dev.Serial()); }
    // The command's JSON result, or null when it printed none.
    const nlohmann::ordered_json& KeptJson() const { return m_json; }

private:
    CDeviceBoard& m_board;
    std::size_t m_i;
    nlohmann::ordered_json m_json;
};

}  // namespace

// Makes at least one full pass, even when nWaitMs is 0.
std::vector<std::string> FindAllDevices(int nWaitMs) {
    const std::int64_t nDeadline = plat::ClockMs() + nWaitMs;
    std::vector<std::string> astrPorts;
    for (;;) {
        CEnumCom enumCom;
        enumCom.Enumerate();
        // Every port at once: a hub full of devices is found in the time of one.
        const int nPorts = enumCom.m_ports.GetSize();
        // One char per port, not vector<bool>: that packs its flags into shared words, and threads
        // setting neighbouring flags would race.
        std::vector<char> abFound(static_cast<std::size_t>(nPorts), 0);
        std::vector<std::thread> aThreads;
        for (int i = 0; i < nPorts; ++i) {
            aThreads.emplace_back([&, i] {
                CTVaneCmd cmd;
                DEVICE_FOUND found;
                CPortClaim claim;
                // nPort counts from 0 and COM numbers from 1. The claim is declared after cmd and
                // lives to the end of the thread's function, so it outlasts the Close below.
                claim.Claim(enumCom.m_ports[i].nPort + 1);
                abFound[i] = ProbeListedPort(cmd, enumCom.m_ports[i], 0, found) == PV_TVANE;
                plat::CScopedLock<plat::CMutex> lock(cmd.m_mutex);
                cmd.Close();
            });
        }
        for (std::thread& t : aThreads) {
            t.join();
        }
        // Collected after the joins, so the order is that of the list and not of which device
        // answered first.
        for (int i = 0; i < nPorts; ++i) {
            if (abFound[i]) {
                astrPorts.push_back("COM" + std::to_string(enumCom.m_ports[i].nPort + 1));
            }
        }
        const std::int64_t nLeft = nDeadline - plat::ClockMs();
        // The pause is reached only when nothing was found and time is left. With 200 ms left it
        // lasts 200, not 500, and one more pass follows; a stop request ends the search with an
        // empty list.
        if (!astrPorts.empty() || nLeft <= 0 ||
            plat::WaitStopRequest(static_cast<int>(std::min<std::int64_t>(PASS_PAUSE_MS, nLeft)))) {
            return astrPorts;
        }
    }
}

std::string ExitWord(int nExit) {
    switch (nExit) {
        case EXIT_DONE:
            return "done";
        case EXIT_USAGE:
            return "bad usage";
        case EXIT_NO_DEVICE:
            return "no device";
        case EXIT_REFUSED:
            return "refused";
        case EXIT_COMM:
            return "no valid answer";
        case EXIT_FILE:
            return "bad file";
        case EXIT_VERIFY:
            return "verification failed";
        case EXIT_INTERRUPTED:
            return "interrupted";
        default:
            return "failed";
    }
}

int RunOnEach(const COMMAND_RUN& run, const GLOBAL_OPTIONS& opt,
              const std::vector<std::string>& astrPorts, bool bLive, std::ostream& out) {
    // Redrawn in place only where the terminal takes cursor movements (not TERM=dumb).
    const bool bTerminal = bLive && !opt.bJson && plat::ConsoleMovesCursor(plat::CONSOLE_STDOUT);
    // Every device has its slot, with --json too: the serial numbers found are noted there.
    CDeviceBoard board(out, astrPorts, bTerminal);
    // The result vectors get their full size before any thread starts: the threads write into them
    // by index, so they must not grow or move meanwhile.
    std::vector<int> anExit(astrPorts.size(), EXIT_FAILED);
    std::vector<std::string> astrOut(astrPorts.size());
    std::vector<std::string> astrErr(astrPorts.size());
    std::vector<nlohmann::ordered_json> aJson(astrPorts.size());
    std::vector<std::thread> aThreads;
    for (std::size_t i = 0; i < astrPorts.size(); ++i) {
        // i is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        aThreads.emplace_back([&, i] {
            RUN_CONTEXT ctx;
            ctx.opt = opt;
            ctx.target.strPort = astrPorts[i];
            ctx.target.nWaitMs = opt.nWaitSeconds * 1000;
            ctx.target.bMany = true;
            std::ostringstream ossOut;
            std::ostringstream ossErr;
            CLineBuf live([&](const std::string& str) { board.Line(i, str); });
            std::ostream liveOut(&live);
            const bool bLines = bLive && !opt.bJson;
            // Normal output goes line by line to the board or is collected in ossOut; errors are
            // collected in either case.
            CDeviceOutput output(bLines ? liveOut : ossOut, ossErr, board, i);
            output.SetQuiet(opt.bQuiet);
            anExit[i] = run(ctx, output);
            // Hands over a last line that had no newline, which would otherwise stay in the buffer
            // unseen.
            live.Finish();
            astrOut[i] = ossOut.str();
            astrErr[i] = ossErr.str();
            aJson[i] = output.KeptJson();
            // With live lines astrOut is empty here, so the block holds just the errors. On a
            // terminal they wait until all threads are done, since extra lines would shift the
            // rows that Line redraws.
            if (!opt.bJson && !bTerminal) {
                board.Block(i, astrOut[i] + astrErr[i]);
            }
        });
    }
    for (std::thread& t : aThreads) {
        t.join();
    }
    int nWorst = EXIT_DONE;
    for (int n : anExit) {
        nWorst = std::max(nWorst, n);
    }
    if (opt.bJson) {
        for (std::size_t i = 0; i < astrPorts.size(); ++i) {
            // The serial number is given as found, and is empty when there was none; the table
            // shows "?" for that and passes the others through ShownText.
            nlohmann::ordered_json j{{"port", astrPorts[i]},
                                     {"serial", board.Serial(i)},
                                     {"exit", anExit[i]},
                                     {"result", ExitWord(anExit[i])}};
            // The command's JSON result, else the text it printed.
            j["output"] =
                aJson[i].is_null() ? nlohmann::json(astrOut[i]) : nlohmann::json(aJson[i]);
            j["errors"] = astrErr[i];
            out << JsonText(j) << "\n";
        }
        out << std::flush;
        return nWorst;
    }
    if (bTerminal) {
        for (std::size_t i = 0; i < astrPorts.size(); ++i) {
            if (!astrErr[i].empty()) {
                board.Block(i, astrErr[i]);
            }
        }
    }
    const std::size_t nWidth = board.PortWidth();
    std::string strHead = "PORT";
    strHead.resize(nWidth, ' ');
    // The spacing matches the rows below: the port column, 6 characters at least for the serial
    // number, and 4 for the exit code.
    out << "\n" << strHead << " SERIAL  EXIT  RESULT\n";
    for (std::size_t i = 0; i < astrPorts.size(); ++i) {
        std::string strPort = astrPorts[i];
        strPort.resize(nWidth, ' ');
        std::string strSerial = board.Serial(i).empty() ? "?" : ShownText(board.Serial(i));
        strSerial.resize(std::max<std::size_t>(strSerial.size(), 6), ' ');
        std::string strExit = std::to_string(anExit[i]);
        strExit.resize(4, ' ');
        out << strPort << " " << strSerial << "  " << strExit << "  " << ExitWord(anExit[i])
            << "\n";
    }
    // Any code but 0 counts as failed, an interrupted run included.
    const auto nFailed = std::count_if(anExit.begin(), anExit.end(), [](int n) { return n != 0; });
    out << astrPorts.size() << " devices, " << nFailed << " failed\n" << std::flush;
    return nWorst;
}

}  // namespace tvcli
