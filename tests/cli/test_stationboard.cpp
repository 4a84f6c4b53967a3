// The station's board: the terminal table (rows in port order, one per port, redrawn in place
// without leaving old lines behind), plain lines in a pipe, and one JSON object per event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "station/stationboard.h"

using namespace tvcli;

namespace {

// The screen a terminal shows after the text: cursor-up, carriage return and erase-to-end
// honoured, everything else written as it comes.
std::vector<std::string> Screen(const std::string& strText) {
    // Starts with one empty line, so the cursor's row exists before anything has been written. The
    // newline branch keeps this true by adding a line whenever the cursor passes the end.
    std::vector<std::string> aLines(1);
    std::size_t nRow = 0;
    std::size_t nCol = 0;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char ch = strText[i];
        if (ch == '\x1b' && i + 1 < strText.size() && strText[i + 1] == '[') {
            // Reads the decimal number between "ESC [" and the final letter: for "\x1b[12A" n goes
            // 1, then 12, and j stops on the A.
            std::size_t j = i + 2;
            int n = 0;
            while (j < strText.size() && std::isdigit(static_cast<unsigned char>(strText[j]))) {
                n = n * 10 + (strText[j] - '0');
                ++j;
            }
            // If the text ends inside a sequence, j equals the size; indexing a const string there
            // yields a null character, which matches neither letter.
            if (strText[j] == 'A') {
                // The move is limited to the current row. The row is unsigned, so going above the
                // top would otherwise wrap to a huge index.
                nRow -= std::min<std::size_t>(nRow, static_cast<std::size_t>(n));
            } else if (strText[j] == 'K') {
                // Keeps what is left of the cursor. The min stops resize from lengthening a line
                // that is already shorter than the cursor's column.
                aLines[nRow].resize(std::min(aLines[nRow].size(), nCol));
            }
            // Leaves i on the final letter, and the loop's own increment steps past it. Sequences
            // ending in another letter are skipped without effect.
            i = j;
        } else if (ch == '\r') {
            nCol = 0;
        } else if (ch == '\n') {
            // Moving onto an existing row leaves its text in place, as a terminal does. That is
            // how a redraw that forgets to erase shows up in the result.
            ++nRow;
            nCol = 0;
            if (nRow >= aLines.size()) {
                aLines.emplace_back();
            }
        } else {
            // Fills the gap with spaces when the cursor stands beyond the end of the line;
            // otherwise the character there is overwritten. Cells are bytes, so a two-byte letter
            // takes two of them.
            if (aLines[nRow].size() <= nCol) {
                aLines[nRow].resize(nCol + 1, ' ');
            }
            aLines[nRow][nCol++] = ch;
        }
    }
    // Only lines that are completely empty are dropped, so the number of lines shows whether text
    // from a taller, older table remains at the bottom.
    while (!aLines.empty() && aLines.back().empty()) {
        aLines.pop_back();
    }
    return aLines;
}

// Only padding at the end of a line is ignored; the spaces between columns stay and are compared.
std::string Trimmed(std::string str) {
    while (!str.empty() && str.back() == ' ') {
        str.pop_back();
    }
    return str;
}

TEST(StationBoard, TerminalTableKeepsPortOrderAndFollowsAMovedUnit) {
    std::ostringstream out;
    CStationBoard board(out, BOARD_TERMINAL);
    board.Start("bench-1", "sqlite:/tmp/r.db");
    // The ports arrive out of order, and COM10 sorts before COM3 as text. The rows expected below
    // have COM3 first, so the number in the port name decides.
    board.Unit(1, "COM10", 1, "SIM001");
    board.Unit(2, "COM3", 2, "SIM002");
    board.Unit(3, "COM9", 3, "SIM003");
    board.Serial(1, "SIM001");
    board.Step(1, "firmware", 40);
    board.StepDone(2, "config", "failed", "refused");
    board.UnitDone(2, "failed", 4, "config: refused");
    // Unit 3 comes back from its restart on unit 2's port: its row takes that one's place.
    board.Moved(3, "COM3");
    board.Serial(3, "TV1000");
    board.UnitDone(3, "passed", 0, "");

    const std::vector<std::string> aScreen = Screen(out.str());
    // The table shrank by one row: nothing of the old footer is left below the new one.
    ASSERT_EQ(aScreen.size(), 5u) << out.str();
    EXPECT_NE(aScreen[0].find("Station bench-1"), std::string::npos);
    EXPECT_EQ(Trimmed(aScreen[1]), "PORT   SERIAL  STEP         PROG  RESULT");
    // Unit 2's row is gone from the screen, but its failure still counts in the last line.
    EXPECT_EQ(Trimmed(aScreen[2]), "COM3   TV1000  done               passed");
    EXPECT_EQ(Trimmed(aScreen[3]), "COM10  SIM001  firmware     40%   running");
    EXPECT_EQ(Trimmed(aScreen[4]), "1 passed, 1 failed");
}

TEST(StationBoard, UnpluggedUnitKeepsItsResultUntilANewOneComes) {
    std::ostringstream out;
    CStationBoard board(out, BOARD_TERMINAL);
    board.Start("b", "s");
    board.Unit(1, "COM2", 1, "SIM001");
    board.UnitDone(1, "failed", 5, "firmware: no valid answer");
    // Takes the port and not the unit's number, as the row belongs to the port.
    board.Gone("COM2");
    std::vector<std::string> aScreen = Screen(out.str());
    ASSERT_GE(aScreen.size(), 3u);
    // The serial is "?" because Serial() was not called for this unit: the SIM001 given to Unit()
    // does not fill that column.
    EXPECT_EQ(Trimmed(aScreen[2]),
              "COM2   ?       unplugged          failed: firmware: no valid answer");
    // A new unit on the same port takes over the row, and the old result and step disappear.
    // Screen then replays the whole output from the start, both units included.
    board.Unit(2, "COM2", 2, "SIM009");
    aScreen = Screen(out.str());
    EXPECT_EQ(Trimmed(aScreen[2]), "COM2   ?                          running");
}

TEST(StationBoard, PlainLinesNameThePortAndSerial) {
    std::ostringstream out;
    CStationBoard board(out, BOARD_LINES);
    board.Unit(1, "COM4", 7, "SIM001");
    board.Serial(1, "SIM001");
    // A progress of -1 means that there is no figure yet: the line names the step without a
    // percentage.
    board.Step(1, "firmware", -1);
    board.Step(1, "firmware", 50);
    // The serial stays with the unit, and later lines carry the new port. Only this line names
    // both.
    board.Moved(1, "COM5");
    board.StepDone(1, "firmware", "ok", "1.0 -> 1.3");
    // With an empty text the line ends after the result, without a colon.
    board.UnitDone(1, "passed", 0, "");
    EXPECT_EQ(out.str(),
              "COM4  ?       unit found: SIM001 (record 7)\n"
              "COM4  SIM001  firmware\n"
              "COM4  SIM001  firmware 50%\n"
              "COM5  SIM001  back on COM5 (was COM4)\n"
              "COM5  SIM001  firmware ok: 1.0 -> 1.3\n"
              "COM5  SIM001  passed\n");
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

// A serial number with an accented letter (the device's single-byte text, two bytes in UTF-8)
// takes the columns of its letters: the texts after it stay in line with the other rows.
TEST(StationBoard, ColumnsCountLettersNotBytes) {
    std::ostringstream lines;
    CStationBoard plain(lines, BOARD_LINES);
    plain.Unit(1, "COM4", 7, "AB123");
    plain.Serial(1, "AB123");
    // The serial is one accented letter and four digits: 5 letters in 6 bytes. Padded by letters,
    // it gets three spaces before the step, just as AB123 does; padded by bytes, it would get two.
    plain.Unit(2, "COM5", 8,
               "\xc3\x9c"
               "1234");
    // The literal is split because a hex escape takes in every hex digit that follows, so the
    // digits of the serial would become part of it.
    plain.Serial(2,
                 "\xc3\x9c"
                 "1234");
    plain.Step(1, "firmware", -1);
    plain.Step(2, "firmware", -1);
    EXPECT_NE(lines.str().find("COM4  AB123   firmware\n"), std::string::npos) << lines.str();
    EXPECT_NE(lines.str().find("COM5  \xc3\x9c"
                               "1234   firmware\n"),
              std::string::npos)
        << lines.str();

    std::ostringstream table;
    CStationBoard board(table, BOARD_TERMINAL);
    board.Start("b", "s");
    board.Unit(1, "COM4", 1, "AB123");
    board.Serial(1, "AB123");
    board.Step(1, "firmware", 40);
    board.Unit(2, "COM5", 2,
               "\xc3\x9c"
               "1234");
    board.Serial(2,
                 "\xc3\x9c"
                 "1234");
    board.Step(2, "firmware", 40);
    const std::vector<std::string> aScreen = Screen(table.str());
    ASSERT_GE(aScreen.size(), 4u) << table.str();
    EXPECT_EQ(Trimmed(aScreen[2]), "COM4   AB123   firmware     40%   running");
    EXPECT_EQ(Trimmed(aScreen[3]),
              "COM5   \xc3\x9c"
              "1234   firmware     40%   running");
}

TEST(StationBoard, JsonIsOneObjectPerEventLine) {
    std::ostringstream out;
    CStationBoard board(out, BOARD_JSON);
    board.Start("bench-1", "sqlite:/tmp/r.db");
    board.Unit(1, "COM4", 7, "SIM001");
    board.Step(1, "firmware", 30);
    board.UnitDone(1, "failed", 4, "config: refused");
    board.End(0, 1, 4);
    std::istringstream in(out.str());
    std::vector<nlohmann::json> a;
    // Each line is parsed on its own, and parse throws on an incomplete one, so an object spread
    // over several lines fails the test.
    for (std::string str; std::getline(in, str);) {
        a.push_back(nlohmann::json::parse(str));
    }
    // Five calls were made on the board, so five lines are expected; the indexes below follow the
    // order of those calls.
    ASSERT_EQ(a.size(), 5u);
    for (const auto& j : a) {
        EXPECT_TRUE(j["time"].is_number_integer());
    }
    EXPECT_EQ(a[0]["event"], "station");
    EXPECT_EQ(a[1]["record"], 7);
    EXPECT_EQ(a[2]["progress"], 30);
    // Step() was given only the unit's number; the port is the one the board kept from Unit().
    EXPECT_EQ(a[2]["port"], "COM4");
    EXPECT_EQ(a[3]["error"], "config: refused");
    EXPECT_EQ(a[3]["exit"], 4);
    EXPECT_EQ(a[4]["exit"], 4);
}

}  // namespace
