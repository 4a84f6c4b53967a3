// Records the message boxes asked for through the platform hook, answering each with one
// chosen button, so that texts, captions and styles can be checked without a display.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msgbox.h"

struct BOX {
    std::string text;
    std::string caption;
    UINT nType;
};

struct BOX_LOG {
    std::vector<BOX> boxes;
    int nAnswer = IDCANCEL;
};

// The hook: pUser is the BOX_LOG.
int RecordBox(void* pUser, const std::string& text, const std::string& caption, UINT nType);

// Installs RecordBox on `log` for the test's lifetime and puts the previous hook back.
class CBoxLogTest : public ::testing::Test {
protected:
    void SetUp() override { pOld = plat::SetMessageBoxHook(RecordBox, &log); }
    void TearDown() override { plat::SetMessageBoxHook(pOld, nullptr); }
    BOX_LOG log;
    plat::MessageBoxHook pOld = nullptr;
};
