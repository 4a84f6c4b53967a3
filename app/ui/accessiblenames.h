// The names a screen reader gives the controls of a dialog built from a template, as the dialog
// manager derives them: a control with a caption is named by it, one without (an edit, an address
// control, a list) by the label that comes just before it in the template, and where two controls
// would get the same name each is named with its group box first ("WiFi Settings: Change").
// Pictures say what they stand for and whether it is the chosen one.
#pragma once

#include <vector>

#include "dlgtemplate.h"

class QWidget;

// apControls holds the widget of each template item, in template order (null where none).
void NameTemplateControls(const DLGTEMPLATE& tmpl, const std::vector<QWidget*>& apControls);

// A picture's name after its bitmap changed: what it stands for, and its state where the bitmap
// shows one ("Ethernet, selected").
void NamePicture(QWidget* pPicture);
