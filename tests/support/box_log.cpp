/*
 * Stores each box in the caller's BOX_LOG and returns its preset answer.
 */
#include "box_log.h"

int RecordBox(void* pUser, const std::string& text, const std::string& caption, UINT nType) {
    BOX_LOG* pLog = static_cast<BOX_LOG*>(pUser);
    pLog->boxes.push_back(BOX{text, caption, nType});
    return pLog->nAnswer;
}
