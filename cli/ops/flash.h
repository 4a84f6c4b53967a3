// Flash: write a firmware image into the device with the firmware programming engine, then wait
// for the device to restart and find it again. The result holds the device before and after
// (the port it came back on), the image's size and how the engine's run ended; the observer
// hears the engine's status lines and the bytes sent.
#pragma once

#include <cstdint>
#include <string>

#include "ops/opresult.h"

namespace tvcli {

struct FLASH_RESULT : OP_RESULT {
    std::int64_t nImageSize = -1;  // the image's bytes, as the update opened it
    int nEnd = -1;                 // CProg::PS_DONE, PS_FAILED or PS_ABORTED once it ran
    // The image was written and the device reset: the firmware is its own from then on, even
    // when it was not found again or the user did not wait for that.
    bool bWritten = false;
};

// The image is checked before the device hears anything (EXIT_FILE: unreadable, empty, too
// large). Ctrl-C (a stop request) aborts after the block in flight, without the reset
// (EXIT_INTERRUPTED); while the restart is waited for it ends the wait, and the result stays
// EXIT_DONE. After the restart the device must give the serial number it had (EXIT_VERIFY).
FLASH_RESULT Flash(const OP_TARGET& target, const std::string& strImage,
                   CVOpObserver* pObserver = nullptr);

}  // namespace tvcli
