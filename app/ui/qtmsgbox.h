// The program's message boxes: the platform hook that shows every box on the window thread. A
// worker that asks waits for the user's answer; at shut-down waiting workers get the default answer
// at once, so that no thread stays blocked on a window that is going away.
#pragma once

#include <string>

#include "platform/win32.h"

class QString;
class QWidget;

// Installs the hook; call on the window thread once the application object exists.
void InstallQtMessageBoxHook();
// From now on every box is answered at once with the default answer (IDCANCEL for a box with a
// Cancel button, IDNO for Yes/No, else IDOK), and waiting workers are released.
void ShutdownQtMessageBoxHook();

// The answer a box gets without the user (the default answer described above).
int DefaultMessageBoxAnswer(UINT nType);

// The width a box is given at least so that a title bar shows its whole caption.
int MessageBoxMinWidth(const QString& strCaption);
