// The fonts the dialog templates name, and the dialog base units derived from a font the way the
// dialog manager derives them.
#pragma once

#include <QFont>
#include <QSize>

// The face a template names at its point size, from a metric-compatible copy where one is
// installed; else a narrow sans face. Drawn at a device pixel ratio other than 1, a face that
// exists only as bitmaps (MS Sans Serif) gives way to a scalable one of the same metrics: a
// bitmap face would be drawn with its 100 % glyphs spread apart.
QFont DialogFont(const wchar_t* pszFace, int nPointSize, double dPixelRatio);

// Makes the face a dialog font names (where the program brings it, from fonts-wine) known to the
// font database. A dialog calls it when it first measures its font, so that the faces of dialogs
// never opened are never read.
void LoadDialogFace(const QFont& font);

// The device pixel ratio the windows are drawn at: the highest of the screens, so that a window
// moved to the screen that scales most still gets a face that scales.
double DialogPixelRatio();

// Horizontal base unit: the average width of the 52 letters, rounded; vertical: the character
// cell height (ascent and descent as the Windows metrics of the font give them).
QSize DialogBaseUnits(const QFont& font);
