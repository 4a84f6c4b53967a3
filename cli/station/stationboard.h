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

    // The station begins: its name, the store, and when given its batch and the numbers left
    // in its range ("TV1000..TV9999"; nLeft < 0: no range).
    void Start(const std::string& strStation, const std::string& strStore,
               const std::string& strBatch = "", const std::string& strRange = "",
               std::int64_t nLeft = -1);
    // Records an earlier run of this station left running, now closed as interrupted.
    void Interrupted(std::int64_t nRecord, const std::string& strSerial,
                     const std::string& strStep);
    // The numbers left in the range changed; bLow once they are fewer than the profile warns at.
    void Range(const std::string& strRange, std::int64_t nLeft, bool bLow);
    // How many records have updates waiting in the journal for the store.
    void Journal(int nWaiting);
    // A port with no unit being worked on, and why: "not answering", "not a T-Vane (identity
    // of 100 bytes)", "busy: held by ...", "refused: range TV1000..TV1003 used up", "passed
    // before (record 4)". Said again only when it changes.
    void PortState(const std::string& strPort, const std::string& strSerial,
                   const std::string& strState);
    // A port's state is over (the port went away, or a unit starts there).
    void PortCleared(const std::string& strPort);
    // A unit waits for the records store (its record cannot be begun, or its number taken).
    void Waiting(int nUnit, const std::string& strWhy);
    // A unit was found on a port; nUnit names it in the calls below (ports can change).
    void Unit(int nUnit, const std::string& strPort, std::int64_t nRecord,
              const std::string& strDevice, std::int64_t nReworkOf = 0);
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

    // The live table's keys: shown below it, and the selection they move.
    void ShowKeys(bool bShow);
    // Moves the selection by nBy rows (up is negative).
    void Select(int nBy);
    // The selected row's port when its unit failed; empty otherwise.
    std::string SelectedFailedPort();

private:
    struct ROW {
        int nUnit = 0;  // 0: a port's state, no unit
        bool bRunning = false;
        std::string strPort;
        std::string strSerial;
        std::string strStep;
        int nPercent = -1;
        std::string strResult;
        bool bFailed = false;
    };
    ROW& RowLocked(int nUnit);
    void PlaceLocked(ROW row);
    void Emit(nlohmann::ordered_json j);
    void Line(const ROW& row, const std::string& strText);
    void DrawLocked();
    // The row's lines: one when it fits nColumns, else the result's reason on lines below.
    std::vector<std::string> RowLines(const ROW& row, int nColumns) const;
    std::string FooterText() const;

    std::mutex m_mutex;
    std::ostream& m_out;
    BOARD_MODE m_eMode;
    std::vector<ROW> m_aRows;
    std::string m_strNote;     // the station's last word
    bool m_bStarted = false;   // the table is drawn
    std::size_t m_nDrawn = 0;  // lines of the table on the screen
    int m_nPassed = 0;
    int m_nFailed = 0;
    std::string m_strRange;
    std::int64_t m_nLeft = -1;
    bool m_bLow = false;
    int m_nJournal = 0;
    bool m_bKeys = false;
    std::size_t m_nSelected = 0;  // index into m_aRows
};

}  // namespace tvcli
