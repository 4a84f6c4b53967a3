// Dialog templates as data: the controls of a dialog with their IDs, classes, texts, positions and
// sizes in dialog units, and styles. CDialogEx turns a template into widgets.
#pragma once

#include <cstddef>

// Control classes a template can hold.
enum CTL_CLASS {
    CTL_STATIC,     // text label
    CTL_PICTURE,    // bitmap resource nResource, drawn at its own size
    CTL_ICON,       // icon resource nResource
    CTL_EDIT,       // single-line edit, bordered
    CTL_BUTTON,     // push button
    CTL_DEFBUTTON,  // default push button
    CTL_GROUPBOX,   // frame with a title
    CTL_RADIO,      // automatic radio button
    CTL_IPADDRESS,  // four-field IPv4 address control
    CTL_COMBO,      // drop-down combo box (editable); items in pszText separated by '\n'
    CTL_PROGRESS,   // progress bar, range 0..100
    CTL_LISTBOX,    // list box, single selection, tab stops every 32 dialog units
    CTL_MULTIEDIT,  // multi-line edit box (CTLS_READONLY applies)
};

// Control styles (bit flags).
enum CTL_STYLE : unsigned {
    CTLS_NONE = 0,
    CTLS_DISABLED = 1u << 0,
    CTLS_HIDDEN = 1u << 1,
    CTLS_READONLY = 1u << 2,
    CTLS_MULTILINE = 1u << 3,  // edit: multi-line style; button: caption wraps onto lines
    CTLS_PASSWORD = 1u << 4,   // edit shows '*' for every character
    CTLS_CENTER = 1u << 5,     // static: centred text
    CTLS_SUNKEN = 1u << 6,     // sunken edge
    CTLS_AUTOHSCROLL = 1u << 7,
    CTLS_SORTED = 1u << 8,  // combo: sorted items (not used by our templates)
};

// Dialog styles (bit flags).
enum DLG_STYLE : unsigned {
    DLGS_NONE = 0,
    DLGS_RESIZABLE = 1u << 0,
    DLGS_MINIMIZEBOX = 1u << 1,
    DLGS_TOPMOST = 1u << 2,
};

struct DLGITEM {
    int nID;  // -1 for a control the code never addresses
    CTL_CLASS nClass;
    const wchar_t* pszText;
    int x, y, cx, cy;  // dialog units
    unsigned nStyle;   // CTL_STYLE flags
    int nResource;     // picture or icon resource, else 0
    // What a screen reader calls a control that neither a caption nor the label before it names
    // (a picture, a progress bar); else null.
    const wchar_t* pszName = nullptr;
};

struct DLGTEMPLATE {
    int nID;
    const wchar_t* pszCaption;
    int cx, cy;  // dialog units
    const wchar_t* pszFont;
    int nPointSize;
    unsigned nStyle;  // DLG_STYLE flags
    const DLGITEM* pItems;
    std::size_t nItems;
};

constexpr int IDC_STATIC = -1;
