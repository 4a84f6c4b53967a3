// What the station shows while it works: on a terminal a table of the ports with their unit's
// serial number, step, progress and result, redrawn in place; in a pipe one plain line per event;
// with --json one JSON object per event line, for a line controller. Any thread may report.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace tvcli {

enum BOARD_MODE {
    BOARD_TERMINAL,
    BOARD_LINES,
    BOARD_JSON,
};

class CStationBoard {
public:
    CStationBoard(std::ostream& out, BOARD_MODE eMode);

    // The station begins: its name, the store and the profile's steps.
    void Start(const std::string& strStation, const std::string& strStore);
    // A unit was found on a port; nUnit names it in the calls below (ports can change).
    void Unit(int nUnit, const std::string& strPort, std::int64_t nRecord,
              const std::string& strDevice);
    void Serial(int nUnit, const std::string& strSerial);
    // A step begins (nPercent < 0) or moves on (0..100).
    void Step(int nUnit, const std::string& strStep, int nPercent);
    // A step ended: "ok", "failed" or "skipped", with what was done or why it failed.
    void StepDone(int nUnit, const std::string& strStep, const std::string& strResult,
                  const std::string& strDetail);
    // The unit is finished: "passed" or "failed".
    void UnitDone(int nUnit, const std::string& strResult, int nExit, const std::string& strError);
    // The unit came back on another port after a restart.
    void Moved(int nUnit, const std::string& strTo);
    // A unit on this port was unplugged after it was done.
    void Gone(const std::string& strPort);
    // A word from the station itself ("finishing the units under way").
    void Note(const std::string& strText);
    // The end: the counts and the exit code.
    void End(int nPassed, int nFailed, int nExit);

private:
    struct ROW {
        int nUnit = 0;
        bool bRunning = false;
        std::string strPort;
        std::string strSerial;
        std::string strStep;
        int nPercent = -1;
        std::string strResult;
    };
    ROW& RowLocked(int nUnit);
    void PlaceLocked(ROW row);
    void Emit(nlohmann::ordered_json j);
    void Line(const ROW& row, const std::string& strText);
    void DrawLocked();
    std::string RowText(const ROW& row) const;

    std::mutex m_mutex;
    std::ostream& m_out;
    BOARD_MODE m_eMode;
    std::vector<ROW> m_aRows;
    std::string m_strFooter;
    std::size_t m_nDrawn = 0;  // lines of the table on the screen
    int m_nPassed = 0;
    int m_nFailed = 0;
};

}  // namespace tvcli
