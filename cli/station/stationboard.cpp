/*
 * Turns reports from the station's threads into output for a person or a program. A report takes
 * m_mutex, updates the rows, totals or note it concerns, then branches on m_eMode: Emit writes
 * JSON, Line or a direct write makes plain text, and DrawLocked rebuilds the whole table from the
 * stored state. The mutex is not recursive, so the private helpers, which take no lock, must run
 * with it held and must not call a public method. Units are found by number, because a unit can
 * change ports, while the rows are kept in port order. No table is drawn before Start; rows and
 * notes reported earlier are kept and appear in the first one.
 */
#include "station/stationboard.h"

#include <algorithm>
#include <chrono>

#include "pad.h"
#include "platform/console.h"
#include "showntext.h"

namespace tvcli {

namespace {

// Wall-clock time, which can be set back while the station runs; the order of the output lines,
// not this value, gives the order of events.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// str and one blank, in at least n + 1 columns.
std::string Padded(const std::string& str, std::size_t n) {
    return Pad(str, n + 1);
}

// str in lines of at most nWidth columns, broken between words where it can be, each line
// after the first indented by strIndent.
std::vector<std::string> Wrapped(const std::string& str, std::size_t nWidth,
                                 const std::string& strIndent) {
    // Empty text gives no lines at all, not one empty line.
    std::vector<std::string> a;
    std::string strRest = str;
    std::string strLead;
    while (!strRest.empty()) {
        // The comparison comes before the subtraction so that the unsigned difference cannot wrap
        // round, and the floor of 10 columns still gives text some room when the window is hardly
        // wider than the indent. With nWidth 79 the first line has 79 columns and, after an indent
        // of four blanks, the later ones have 75.
        const std::size_t nRoom =
            nWidth > TextColumns(strLead) + 10 ? nWidth - TextColumns(strLead) : 10;
        if (TextColumns(strRest) <= nRoom) {
            a.push_back(strLead + strRest);
            break;
        }
        // nRoom counts columns but nCut is used as an offset into the string; the two can differ
        // once the text is not plain ASCII.
        std::size_t nCut = ColumnsEnd(strRest, nRoom);
        const std::size_t nSpace = strRest.rfind(' ', nCut);
        // A blank in the first half is passed over, since breaking there would leave the line
        // mostly empty. With nCut 75 the bound is 37: a last blank at 60 ends the line, but one at
        // 30 does not, and the word is split at 75.
        if (nSpace != std::string::npos && nSpace > nCut / 2) {
            nCut = nSpace;
        }
        a.push_back(strLead + strRest.substr(0, nCut));
        strRest = strRest.substr(nCut);
        // The blanks at the break are dropped, so the next line starts with a word right after its
        // indent.
        while (!strRest.empty() && strRest[0] == ' ') {
            strRest.erase(0, 1);
        }
        strLead = strIndent;
    }
    return a;
}

// "COM10" after "COM9".
bool PortOrder(const std::string& strA, const std::string& strB) {
    // True when strA belongs after strB. Length is compared first because plain text order would
    // put "COM10" before "COM9"; names of equal length compare as text. Equal names give false.
    if (strA.size() != strB.size()) {
        return strA.size() > strB.size();
    }
    return strA > strB;
}

}  // namespace

// The stream is held by reference and must outlive the board. While the board is in use, other
// writers to it would bypass the mutex and upset the line count that the table's redraw relies on.
CStationBoard::CStationBoard(std::ostream& out, BOARD_MODE eMode) : m_out(out), m_eMode(eMode) {}

// The reference points into m_aRows, so it is good only until the next PlaceLocked, which erases
// and inserts rows.
CStationBoard::ROW& CStationBoard::RowLocked(int nUnit) {
    for (ROW& row : m_aRows) {
        if (row.nUnit == nUnit) {
            return row;
        }
    }
    // A report for a unit without a row, such as Waiting before Unit, gets a running row on port
    // "?"; a later Unit call with the same number replaces it. The second lookup is sure to find
    // the row just placed, so the recursion goes one level deep. The values follow the order of
    // ROW's fields and must change with it.
    PlaceLocked(ROW{nUnit, true, "?", "", "", -1, "", false});
    return RowLocked(nUnit);
}

// One row per port: a unit's row replaces the one that was there, in port order, so that a row
// stays where the operator saw it.
void CStationBoard::PlaceLocked(ROW row) {
    // The row came in by value because the erase may destroy the very row it was copied from.
    m_aRows.erase(std::remove_if(m_aRows.begin(), m_aRows.end(),
                                 [&](const ROW& r) {
                                     // A unit's old row goes whatever port it was on, which is how
                                     // Moved leaves no duplicate. Rows for a port's state all
                                     // carry unit 0, so that number must not match here, or one
                                     // port's state would wipe out every other's. A running unit's
                                     // row is not displaced by another row on its port.
                                     return (row.nUnit != 0 && r.nUnit == row.nUnit) ||
                                            (r.strPort == row.strPort && !r.bRunning);
                                 }),
                  m_aRows.end());
    // Inserting before the first row that sorts after the new one keeps the order: with COM3 and
    // COM10 present, COM9 lands between them. If no row sorts after it, it goes to the end.
    auto it = std::find_if(m_aRows.begin(), m_aRows.end(),
                           [&](const ROW& r) { return PortOrder(r.strPort, row.strPort); });
    m_aRows.insert(it, std::move(row));
}

// Taken by value so that the time can be added; ordered_json keeps insertion order, so "time"
// comes last on the line. The flush in std::endl lets a reader on a pipe see each event at once.
void CStationBoard::Emit(nlohmann::ordered_json j) {
    j["time"] = NowMs();
    m_out << JsonText(j) << std::endl;
}

// The texts of the rows and lines may hold what a device sent: shown harmless.
void CStationBoard::Line(const ROW& row, const std::string& strText) {
    m_out << Padded(ShownText(row.strPort), 5)
          << Padded(row.strSerial.empty() ? "?" : ShownText(row.strSerial), 6) << " "
          << ShownText(strText) << std::endl;
}

std::vector<std::string> CStationBoard::RowLines(const ROW& row, int nColumns) const {
    // A negative percent means that there is no progress to show, and the column stays blank.
    std::string strProgress = row.nPercent >= 0 ? std::to_string(row.nPercent) + "%" : "";
    const std::string strLead = Padded(ShownText(row.strPort), 6) +
                                Padded(row.strSerial.empty() ? "?" : ShownText(row.strSerial), 7) +
                                Padded(ShownText(row.strStep), 12) + Padded(strProgress, 5);
    const std::string strResult = ShownText(row.strResult);
    // One column less than the window has; 79 is used when no usable width is reported.
    const std::size_t nWidth = nColumns > 1 ? static_cast<std::size_t>(nColumns - 1) : 79;
    if (TextColumns(strLead + strResult) <= nWidth) {
        return {strLead + strResult};
    }
    // The reason is never cut: the word before its colon on the row, the rest below it.
    const std::size_t nColon = strResult.find(": ");
    std::vector<std::string> a;
    // If even the word and its colon do not fit beside the lead, the whole row is wrapped below
    // instead. In "failed: no answer" nColon is 6, so the first 7 characters, "failed:", stay on
    // the row and the reason starts at 8.
    if (nColon != std::string::npos && TextColumns(strLead) + nColon + 1 <= nWidth) {
        a.push_back(strLead + strResult.substr(0, nColon + 1));
        for (std::string& str : Wrapped(strResult.substr(nColon + 2), nWidth, "    ")) {
            a.push_back(a.size() == 1 ? "    " + str : str);
        }
        return a;
    }
    return Wrapped(strLead + strResult, nWidth, "    ");
}

std::string CStationBoard::FooterText() const {
    std::string str =
        std::to_string(m_nPassed) + " passed, " + std::to_string(m_nFailed) + " failed";
    // Zero numbers left is still shown, since only a negative count means that there is no range.
    if (m_nLeft >= 0) {
        str += "; " + std::to_string(m_nLeft) + " numbers left" + (m_bLow ? " (few)" : "");
    }
    if (m_nJournal > 0) {
        str += "; " + std::to_string(m_nJournal) + " record updates wait for the store";
    }
    if (!m_strNote.empty()) {
        str += "; " + m_strNote;
    }
    return str;
}

void CStationBoard::DrawLocked() {
    // Only Start in terminal mode sets this flag, so earlier reports change the state without
    // drawing.
    if (!m_bStarted) {
        return;
    }
    // The width is asked for at each draw, so a resized window is taken into account at the next
    // report.
    const int nColumns = plat::ConsoleColumns(plat::CONSOLE_STDOUT);
    const std::size_t nWidth = nColumns > 1 ? static_cast<std::size_t>(nColumns - 1) : 79;
    std::vector<std::string> astr;
    // The widths match those in RowLines, 7 + 8 + 13 + 6 = 34 columns, so that RESULT stands above
    // the results; change both together.
    astr.push_back(Padded("PORT", 6) + Padded("SERIAL", 7) + Padded("STEP", 12) +
                   Padded("PROG", 5) + "RESULT");
    // Rows may have gone since the selection was last moved, so it is brought back to the last
    // row, or to 0 when the table is empty.
    if (m_nSelected >= m_aRows.size()) {
        m_nSelected = m_aRows.empty() ? 0 : m_aRows.size() - 1;
    }
    for (std::size_t i = 0; i < m_aRows.size(); ++i) {
        std::vector<std::string> aLines = RowLines(m_aRows[i], nColumns);
        if (m_bKeys && i == m_nSelected) {
            // The selected row in reverse video, as wide as its own text.
            for (std::string& str : aLines) {
                // The escape codes are added after the row was wrapped, so they do not count
                // towards its width. Code 27 ends only the reverse video.
                str = "\x1b[7m" + str + "\x1b[27m";
            }
        }
        astr.insert(astr.end(), aLines.begin(), aLines.end());
    }
    for (std::string& str : Wrapped(FooterText(), nWidth, "  ")) {
        astr.push_back(str);
    }
    if (m_bKeys) {
        astr.push_back("\u2191\u2193 select   r retry the selected failed unit   Ctrl-C finish");
    }
    // A shorter table than the one on the screen leaves no old line behind.
    const std::size_t nLines = astr.size();
    while (astr.size() < m_nDrawn) {
        astr.emplace_back();
    }
    // The cursor rests on the line below the table, so going up by the old height reaches the
    // header. The first draw must skip this, because terminals take a count of 0 as 1 and would
    // move up a line.
    if (m_nDrawn > 0) {
        m_out << "\x1b[" << m_nDrawn << "A";
    }
    for (std::string& str : astr) {
        // Each line is written over the old one and the rest of it erased, which flickers less
        // than clearing the table first.
        m_out << "\r" << str << "\x1b[K\n";
    }
    // The lines left blank below are given back to the terminal.
    if (astr.size() > nLines) {
        // Going from 8 lines to 6, two empty lines are added, the cursor goes up 8, 8 lines are
        // written, and it then goes up 2 to rest right below the sixth.
        m_out << "\x1b[" << astr.size() - nLines << "A";
    }
    // The filler lines are left out, since the cursor is already back above them; counting them
    // would make the next redraw climb into the text above the table.
    m_nDrawn = nLines;
    m_out << std::flush;
}

void CStationBoard::Start(const std::string& strStation, const std::string& strStore,
                          const std::string& strBatch, const std::string& strRange,
                          std::int64_t nLeft) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept in every mode, so that a later Range call with the same figures counts as no change and
    // says nothing.
    m_strRange = strRange;
    m_nLeft = nLeft;
    std::string strText = "Station " + strStation + ", records in " + strStore;
    if (!strBatch.empty()) {
        strText += "; batch " + strBatch;
    }
    if (nLeft >= 0) {
        strText += "; " + std::to_string(nLeft) + " numbers left in " + strRange;
    }
    strText += "; waiting for T-Vanes (Ctrl-C finishes the units under way)";
    switch (m_eMode) {
        case BOARD_JSON: {
            nlohmann::ordered_json j{
                {"event", "station"}, {"station", strStation}, {"records", strStore}};
            if (!strBatch.empty()) {
                j["batch"] = strBatch;
            }
            if (nLeft >= 0) {
                j["range"] = strRange;
                j["left"] = nLeft;
            }
            Emit(j);
            break;
        }
        case BOARD_LINES:
            m_out << ShownText(strText) << std::endl;
            break;
        case BOARD_TERMINAL:
            // Above the table: the terminal wraps it, and the table's redraw stays below.
            m_out << ShownText(strText) << "\n";
            // Must be set before the call below, which otherwise returns without drawing.
            m_bStarted = true;
            DrawLocked();
            break;
    }
}

void CStationBoard::Interrupted(std::int64_t nRecord, const std::string& strSerial,
                                const std::string& strStep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With neither serial nor step known, this reads "record 4 was left running at its start:
    // closed as interrupted".
    const std::string strText =
        "record " + std::to_string(nRecord) + (strSerial.empty() ? "" : " (" + strSerial + ")") +
        " was left running at " + (strStep.empty() ? "its start" : strStep) +
        ": closed as interrupted";
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "interrupted"},
                  {"record", nRecord},
                  {"serial", strSerial},
                  {"step", strStep}});
            break;
        case BOARD_LINES:
            m_out << ShownText(strText) << std::endl;
            break;
        case BOARD_TERMINAL:
            // The footer holds a single note, so of several interrupted records only the last one
            // stays in view on a terminal.
            m_strNote = ShownText(strText);
            DrawLocked();
            break;
    }
}

void CStationBoard::Range(const std::string& strRange, std::int64_t nLeft, bool bLow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nLeft == m_nLeft && strRange == m_strRange && bLow == m_bLow) {
        return;
    }
    // Must be worked out before m_bLow is overwritten below.
    const bool bNewlyLow = bLow && !m_bLow;
    m_strRange = strRange;
    m_nLeft = nLeft;
    m_bLow = bLow;
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "range"}, {"range", strRange}, {"left", nLeft}, {"low", bLow}});
            break;
        case BOARD_LINES:
            // JSON reports every change, plain lines only the ones that matter. If bLow first
            // comes with 9 left, a line is written at 9, none from 8 to 1, and "used up" at 0.
            if (bNewlyLow || nLeft == 0) {
                m_out << (nLeft == 0
                              ? "range " + strRange + " used up"
                              : "only " + std::to_string(nLeft) + " numbers left in " + strRange)
                      << std::endl;
            }
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::Journal(int nWaiting) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count starts at 0, so a first report of 0 says nothing; a later return to 0 is
    // announced.
    if (nWaiting == m_nJournal) {
        return;
    }
    m_nJournal = nWaiting;
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "journal"}, {"waiting", nWaiting}});
            break;
        case BOARD_LINES:
            m_out << (nWaiting > 0 ? std::to_string(nWaiting) +
                                         " record updates wait for the store (kept in the journal)"
                                   : std::string("every record update is in the store"))
                  << std::endl;
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::PortState(const std::string& strPort, const std::string& strSerial,
                              const std::string& strState) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ROW& r : m_aRows) {
        if (r.strPort == strPort && r.nUnit == 0 && r.strResult == strState &&
            r.strSerial == strSerial) {
            return;  // said already
        }
        if (r.strPort == strPort && r.bRunning) {
            // Without this the port would get a second row beside the running unit's, as
            // PlaceLocked leaves running rows in place.
            return;  // a unit works there
        }
    }
    ROW row{0, false, strPort, strSerial, "", -1, strState, false};
    // This also replaces the row of a finished unit on the port, and with it the result that
    // SelectedFailedPort looks at.
    PlaceLocked(row);
    switch (m_eMode) {
        case BOARD_JSON: {
            nlohmann::ordered_json j{{"event", "port"}, {"port", strPort}, {"state", strState}};
            if (!strSerial.empty()) {
                j["serial"] = strSerial;
            }
            Emit(j);
            break;
        }
        case BOARD_LINES:
            Line(row, strState);
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::PortCleared(const std::string& strPort) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t nBefore = m_aRows.size();
    m_aRows.erase(
        std::remove_if(m_aRows.begin(), m_aRows.end(),
                       [&](const ROW& r) { return r.strPort == strPort && r.nUnit == 0; }),
        m_aRows.end());
    if (m_aRows.size() != nBefore && m_eMode == BOARD_TERMINAL) {
        DrawLocked();
    }
}

void CStationBoard::Waiting(int nUnit, const std::string& strWhy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    row.strResult = "waiting for the store: " + strWhy;
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "waiting"},
                  {"port", row.strPort},
                  {"serial", row.strSerial},
                  {"reason", strWhy}});
            break;
        case BOARD_LINES:
            Line(row, row.strResult);
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::ShowKeys(bool bShow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bKeys = bShow;
    if (m_eMode == BOARD_TERMINAL) {
        DrawLocked();
    }
}

void CStationBoard::Select(int nBy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no rows the upper bound below would be -1, under the lower bound of 0, which std::clamp
    // does not allow.
    if (m_aRows.empty()) {
        return;
    }
    // Signed, so that moving up from row 0 gives -1 and is clamped to 0 instead of wrapping round
    // to a huge index.
    const long n = static_cast<long>(m_nSelected) + nBy;
    m_nSelected =
        static_cast<std::size_t>(std::clamp<long>(n, 0, static_cast<long>(m_aRows.size()) - 1));
    if (m_eMode == BOARD_TERMINAL) {
        DrawLocked();
    }
}

std::string CStationBoard::SelectedFailedPort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index is checked here too, because it is only corrected when the table is drawn. Unit 0
    // is a port's state, which has no unit to retry.
    if (m_nSelected < m_aRows.size() && m_aRows[m_nSelected].nUnit != 0 &&
        !m_aRows[m_nSelected].bRunning && m_aRows[m_nSelected].bFailed) {
        return m_aRows[m_nSelected].strPort;
    }
    return {};
}

void CStationBoard::Unit(int nUnit, const std::string& strPort, std::int64_t nRecord,
                         const std::string& strDevice, std::int64_t nReworkOf) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The fresh row has no serial, step or failure, so a retry on a port clears away the earlier
    // unit's outcome.
    PlaceLocked(ROW{nUnit, true, strPort, "", "", -1, "running", false});
    // Looked up after the placing, since the row was moved into the vector.
    ROW& row = RowLocked(nUnit);
    switch (m_eMode) {
        case BOARD_JSON: {
            nlohmann::ordered_json j{
                {"event", "unit"}, {"port", strPort}, {"record", nRecord}, {"device", strDevice}};
            if (nReworkOf > 0) {
                j["rework_of"] = nReworkOf;
            }
            Emit(j);
            break;
        }
        case BOARD_LINES:
            Line(row,
                 "unit found: " + strDevice + " (record " + std::to_string(nRecord) +
                     (nReworkOf > 0 ? ", again after record " + std::to_string(nReworkOf) : "") +
                     ")");
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::Serial(int nUnit, const std::string& strSerial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Plain lines and JSON get no event of their own for this; the serial shows up in the unit's
    // next one.
    RowLocked(nUnit).strSerial = strSerial;
    if (m_eMode == BOARD_TERMINAL) {
        DrawLocked();
    }
}

void CStationBoard::Step(int nUnit, const std::string& strStep, int nPercent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    const std::string strPort = row.strPort;
    // Compared before the row takes the new step. In plain lines a repeated call for the same step
    // without a percent is silent, while each call with a percent writes a line.
    const bool bNew = row.strStep != strStep;
    row.strStep = strStep;
    row.nPercent = nPercent;
    switch (m_eMode) {
        case BOARD_JSON: {
            nlohmann::ordered_json j{
                {"event", "step"}, {"port", strPort}, {"serial", row.strSerial}, {"step", strStep}};
            if (nPercent >= 0) {
                j["progress"] = nPercent;
            }
            Emit(j);
            break;
        }
        case BOARD_LINES:
            if (bNew || nPercent >= 0) {
                Line(row, strStep + (nPercent >= 0 ? " " + std::to_string(nPercent) + "%" : ""));
            }
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::StepDone(int nUnit, const std::string& strStep, const std::string& strResult,
                             const std::string& strDetail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    const std::string strPort = row.strPort;
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "step_done"},
                  {"port", strPort},
                  {"serial", row.strSerial},
                  {"step", strStep},
                  {"result", strResult},
                  {"detail", strDetail}});
            break;
        case BOARD_LINES:
            Line(row, strStep + " " + strResult + (strDetail.empty() ? "" : ": " + strDetail));
            break;
        case BOARD_TERMINAL:
            // The reason is put on the row at once, without waiting for UnitDone. Steps that end
            // in "ok" or "skipped" leave the row's text as it was.
            if (strResult == "failed") {
                row.strResult = "failed: " + strDetail;
            }
            DrawLocked();
            break;
    }
}

void CStationBoard::UnitDone(int nUnit, const std::string& strResult, int nExit,
                             const std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW& row = RowLocked(nUnit);
    // From here on the row no longer holds its port: Gone may mark it, and PortState or the next
    // unit there may replace it.
    row.bRunning = false;
    // Any result but the exact word "passed" counts as failed, here and in the footer's totals.
    // Each call adds one to a total, so a unit must be reported once.
    row.bFailed = strResult != "passed";
    const std::string strPort = row.strPort;
    (strResult == "passed" ? m_nPassed : m_nFailed)++;
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "unit_done"},
                  {"port", strPort},
                  {"serial", row.strSerial},
                  {"result", strResult},
                  {"exit", nExit},
                  {"error", strError}});
            break;
        case BOARD_LINES:
            Line(row, strResult + (strError.empty() ? "" : ": " + strError));
            break;
        case BOARD_TERMINAL:
            // The result stays on the row for the operator to read, while the progress of the last
            // step is cleared.
            row.nPercent = -1;
            row.strStep = "done";
            row.strResult = strResult + (strError.empty() ? "" : ": " + strError);
            DrawLocked();
            break;
    }
}

void CStationBoard::Moved(int nUnit, const std::string& strTo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, not a reference: PlaceLocked erases the unit's old row, and the old port and serial
    // are still needed for the output.
    ROW row = RowLocked(nUnit);
    const std::string strFrom = row.strPort;
    row.strPort = strTo;
    PlaceLocked(row);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "moved"}, {"port", strFrom}, {"to", strTo}, {"serial", row.strSerial}});
            break;
        case BOARD_LINES:
            Line(row, "back on " + strTo + " (was " + strFrom + ")");
            break;
        case BOARD_TERMINAL:
            DrawLocked();
            break;
    }
}

void CStationBoard::Gone(const std::string& strPort) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ROW* pRow = nullptr;
    for (ROW& row : m_aRows) {
        // A running unit's row is left alone, as its device may drop off the port during a restart
        // and come back through Moved.
        if (row.strPort == strPort && !row.bRunning) {
            pRow = &row;
        }
    }
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "unplugged"}, {"port", strPort}});
            break;
        case BOARD_LINES:
            m_out << Padded(ShownText(strPort), 5)
                  << Padded(pRow ? ShownText(pRow->strSerial) : "?", 6) << " unplugged"
                  << std::endl;
            break;
        case BOARD_TERMINAL:
            // What became of the unit stays in view until another one comes.
            if (pRow) {
                pRow->strStep = "unplugged";
                DrawLocked();
            }
            break;
    }
}

void CStationBoard::Note(const std::string& strText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "note"}, {"text", strText}});
            break;
        case BOARD_LINES:
            m_out << ShownText(strText) << std::endl;
            break;
        case BOARD_TERMINAL:
            // Replaces the note before it, including one left by Interrupted.
            m_strNote = ShownText(strText);
            DrawLocked();
            break;
    }
}

// The totals come from the caller, not from the board's own counters, and the exit code is shown
// only in JSON.
void CStationBoard::End(int nPassed, int nFailed, int nExit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_eMode) {
        case BOARD_JSON:
            Emit({{"event", "end"}, {"passed", nPassed}, {"failed", nFailed}, {"exit", nExit}});
            break;
        case BOARD_LINES:
        case BOARD_TERMINAL:
            // On a terminal this lands right below the table, where the cursor rests. It is not
            // counted in m_nDrawn, so no report that redraws the table may follow, or the redraw
            // would start one line too low.
            m_out << nPassed + nFailed << " units, " << nPassed << " passed, " << nFailed
                  << " failed" << std::endl;
            break;
    }
}

}  // namespace tvcli
