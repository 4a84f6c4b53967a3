#include "accessiblenames.h"

#include <QString>
#include <QWidget>
#include <map>

#include "controlwidgets.h"
#include "pictures.h"

namespace {

// A picture's property: what it stands for, before its state.
constexpr const char* s_pszPictureName = "pictureName";

bool HasCaption(const DLGITEM& item) {
    switch (item.nClass) {
        case CTL_STATIC:
        case CTL_BUTTON:
        case CTL_DEFBUTTON:
        case CTL_RADIO:
        case CTL_GROUPBOX:
            return true;
        default:
            return false;
    }
}

// The controls that take their name from the label before them.
bool TakesLabel(const DLGITEM& item) {
    switch (item.nClass) {
        case CTL_EDIT:
        case CTL_IPADDRESS:
        case CTL_COMBO:
        case CTL_LISTBOX:
        case CTL_PROGRESS:
        case CTL_MULTIEDIT:
            return true;
        default:
            return false;
    }
}

// Tabs and line breaks of a text read as blanks.
QString AsName(const wchar_t* psz) {
    return QString::fromWCharArray(psz ? psz : L"").simplified();
}

// The title of the smallest group box around the middle of item nItem; empty if none.
QString GroupTitle(const DLGTEMPLATE& tmpl, std::size_t nItem) {
    const DLGITEM& item = tmpl.pItems[nItem];
    const int x = item.x + item.cx / 2;
    const int y = item.y + item.cy / 2;
    QString strTitle;
    long long nSmallest = -1;
    for (std::size_t i = 0; i < tmpl.nItems; ++i) {
        const DLGITEM& g = tmpl.pItems[i];
        const long long nArea = static_cast<long long>(g.cx) * g.cy;
        if (g.nClass == CTL_GROUPBOX && i != nItem && x >= g.x && x < g.x + g.cx && y >= g.y &&
            y < g.y + g.cy && (nSmallest < 0 || nArea < nSmallest)) {
            nSmallest = nArea;
            strTitle = AsName(g.pszText);
        }
    }
    return strTitle;
}

}  // namespace

void NameTemplateControls(const DLGTEMPLATE& tmpl, const std::vector<QWidget*>& apControls) {
    std::vector<QString> astrName(tmpl.nItems);
    std::map<QString, int> nUses;
    for (std::size_t i = 0; i < tmpl.nItems && i < apControls.size(); ++i) {
        const DLGITEM& item = tmpl.pItems[i];
        if (item.pszName && *item.pszName) {
            astrName[i] = AsName(item.pszName);
        } else if (HasCaption(item)) {
            astrName[i] = AsName(item.pszText);
        } else if (TakesLabel(item) && i > 0) {
            const DLGITEM& before = tmpl.pItems[i - 1];
            if (before.nClass == CTL_STATIC) {
                astrName[i] = AsName(before.pszText);
            }
        }
        // Labels and frames are read as they are; the controls they stand by must differ.
        if (!astrName[i].isEmpty() && item.nClass != CTL_STATIC && item.nClass != CTL_GROUPBOX) {
            ++nUses[astrName[i]];
        }
    }
    for (std::size_t i = 0; i < tmpl.nItems && i < apControls.size(); ++i) {
        QWidget* pWnd = apControls[i];
        const DLGITEM& item = tmpl.pItems[i];
        if (!pWnd || astrName[i].isEmpty()) {
            continue;
        }
        QString strName = astrName[i];
        bool bShared = false;
        if (item.nClass != CTL_STATIC && item.nClass != CTL_GROUPBOX && nUses[strName] > 1) {
            const QString strGroup = GroupTitle(tmpl, i);
            if (!strGroup.isEmpty()) {
                strName = strGroup + QStringLiteral(": ") + strName;
                bShared = true;
            }
        }
        if (item.nClass == CTL_PICTURE || item.nClass == CTL_ICON) {
            pWnd->setProperty(s_pszPictureName, strName);
            NamePicture(pWnd);
        } else if (bShared || !HasCaption(item) || (item.pszName && *item.pszName)) {
            // A caption of its own is read as it stands now (a button's caption may change).
            pWnd->setAccessibleName(strName);
        }
        if (auto* p = qobject_cast<CIPAddressWidget*>(pWnd)) {
            p->NameFields(strName);
        }
    }
}

void NamePicture(QWidget* pPicture) {
    if (!pPicture) {
        return;
    }
    const QString strName = pPicture->property(s_pszPictureName).toString();
    if (strName.isEmpty()) {
        return;
    }
    const QString strState = BitmapStateText(pPicture->property("bitmap").toInt());
    pPicture->setAccessibleName(strState.isEmpty() ? strName
                                                   : strName + QStringLiteral(", ") + strState);
}
