// The fonts the dialog templates name, and the dialog base units derived from a font the way the
// dialog manager derives them.
#pragma once

#include <QFont>
#include <QSize>

// The face a template names at its point size, from a metric-compatible copy where one is
// installed; else a narrow sans face.
QFont DialogFont(const wchar_t* pszFace, int nPointSize);

// Horizontal base unit: the average width of the 52 letters, rounded; vertical: the character
// cell height (ascent and descent as the Windows metrics of the font give them).
QSize DialogBaseUnits(const QFont& font);
