// The station's standard input while it runs: on the live table the operator's keys (the arrow
// keys move the selection, r retries the selected failed unit), with --json a line
// controller's commands ({"retry": "COM3"}). Read on a thread of its own that ends with the
// object; what it asks for waits in a queue the station's loop takes from.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/stationboard.h"

namespace tvcli {

enum STATION_INPUT {
    INPUT_NONE,   // standard input is not read
    INPUT_KEYS,   // an operator at the live table
    INPUT_LINES,  // a line controller
};

class CStationInput {
public:
    CStationInput(CStationBoard& board, STATION_INPUT eInput);
    ~CStationInput();
    CStationInput(const CStationInput&) = delete;
    CStationInput& operator=(const CStationInput&) = delete;

    // The ports whose failed unit is to be retried, as asked since the last call.
    std::vector<std::string> TakeRetries();

private:
    void Run();
    void Key(const std::string& strKeys, std::size_t& i);

    CStationBoard& m_board;
    STATION_INPUT m_eInput;
    std::atomic<bool> m_bEnd{false};
    std::mutex m_mutex;
    std::vector<std::string> m_astrRetries;
    std::thread m_thread;
};

}  // namespace tvcli
