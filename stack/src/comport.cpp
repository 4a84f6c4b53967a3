// The per-port settings table, built when the library is loaded.
#include <cstdio>
#include <cstring>

#include "ydstack/rs232.h"

// Builds the entry for one port. The setting keeps only pointers to the three strings passed to
// Init: the key and the value name are literals that live as long as the program, while the sub
// key is this entry's own array. So an entry must not be moved by a raw memory copy; the copy
// operations below put the pointer right.
YDStackCnf::RS232::COM_PORT::COM_PORT(RS232_PORT n) : szSubKey{}
{
    // The port value counts from 0 and the text from 1, so a value of 9 gives "RS232\COM10". The
    // text has to be complete before anything reads the setting, since Init stores its address and
    // not its characters.
    std::snprintf(szSubKey, sizeof szSubKey, "RS232\\COM%d", static_cast<int>(n) + 1);
    nOpenDelay.Init("Brenvault\\YDStack", szSubKey, "nOpenDelay");
}

// The setting refers to the entry's own sub key text: a copy must refer to its own, not to
// the source's, which may be gone first.
YDStackCnf::RS232::COM_PORT::COM_PORT(const COM_PORT& o) : nOpenDelay(o.nOpenDelay), szSubKey{}
{
    // Copies the whole array with its terminator. Both arrays have the same size, so no length
    // check is needed.
    std::memcpy(szSubKey, o.szSubKey, sizeof szSubKey);
    // The member-wise copy of nOpenDelay still points into the source's array here. Only that
    // pointer is redirected; one that refers elsewhere, such as the null of a setting that was
    // never initialised, stays as copied.
    if (nOpenDelay.m_pszSubKey == o.szSubKey) nOpenDelay.m_pszSubKey = szSubKey;
}

// Does the same pointer repair as the copy constructor, on an entry that already exists. There is
// nothing to release first, because an entry owns no memory outside itself.
YDStackCnf::RS232::COM_PORT& YDStackCnf::RS232::COM_PORT::operator=(const COM_PORT& o)
{
    // Without this check memcpy would get the same array as source and target, which it does not
    // allow.
    if (this == &o) return *this;
    // Has to come before the pointer test below, which looks at the value just taken over from the
    // source.
    nOpenDelay = o.nOpenDelay;
    std::memcpy(szSubKey, o.szSubKey, sizeof szSubKey);
    if (nOpenDelay.m_pszSubKey == o.szSubKey) nOpenDelay.m_pszSubKey = szSubKey;
    return *this;
}

// Nothing to free: the setting holds pointers to literals and to the array inside the entry.
YDStackCnf::RS232::COM_PORT::~COM_PORT() {}

// CRS232::Open indexes this table directly with the port value, so the entries must stay in port
// order, and the size of 99 must match the range 0 to 98 that Open accepts. The entries are filled
// by constructors at run time; until then the table is all zero, so a static object elsewhere that
// reads a setting too early finds a null key and gets its default.
YDStackCnf::RS232::COM_PORT YDStackCnf::RS232::aCOM[99] = {
    YDStackCnf::RS232::COM_PORT(RS232_COM1),
    YDStackCnf::RS232::COM_PORT(RS232_COM2),
    YDStackCnf::RS232::COM_PORT(RS232_COM3),
    YDStackCnf::RS232::COM_PORT(RS232_COM4),
    YDStackCnf::RS232::COM_PORT(RS232_COM5),
    YDStackCnf::RS232::COM_PORT(RS232_COM6),
    YDStackCnf::RS232::COM_PORT(RS232_COM7),
    YDStackCnf::RS232::COM_PORT(RS232_COM8),
    YDStackCnf::RS232::COM_PORT(RS232_COM9),
    YDStackCnf::RS232::COM_PORT(RS232_COM10),
    YDStackCnf::RS232::COM_PORT(RS232_COM11),
    YDStackCnf::RS232::COM_PORT(RS232_COM12),
    YDStackCnf::RS232::COM_PORT(RS232_COM13),
    YDStackCnf::RS232::COM_PORT(RS232_COM14),
    YDStackCnf::RS232::COM_PORT(RS232_COM15),
    YDStackCnf::RS232::COM_PORT(RS232_COM16),
    YDStackCnf::RS232::COM_PORT(RS232_COM17),
    YDStackCnf::RS232::COM_PORT(RS232_COM18),
    YDStackCnf::RS232::COM_PORT(RS232_COM19),
    YDStackCnf::RS232::COM_PORT(RS232_COM20),
    YDStackCnf::RS232::COM_PORT(RS232_COM21),
    YDStackCnf::RS232::COM_PORT(RS232_COM22),
    YDStackCnf::RS232::COM_PORT(RS232_COM23),
    YDStackCnf::RS232::COM_PORT(RS232_COM24),
    YDStackCnf::RS232::COM_PORT(RS232_COM25),
    YDStackCnf::RS232::COM_PORT(RS232_COM26),
    YDStackCnf::RS232::COM_PORT(RS232_COM27),
    YDStackCnf::RS232::COM_PORT(RS232_COM28),
    YDStackCnf::RS232::COM_PORT(RS232_COM29),
    YDStackCnf::RS232::COM_PORT(RS232_COM30),
    YDStackCnf::RS232::COM_PORT(RS232_COM31),
    YDStackCnf::RS232::COM_PORT(RS232_COM32),
    YDStackCnf::RS232::COM_PORT(RS232_COM33),
    YDStackCnf::RS232::COM_PORT(RS232_COM34),
    YDStackCnf::RS232::COM_PORT(RS232_COM35),
    YDStackCnf::RS232::COM_PORT(RS232_COM36),
    YDStackCnf::RS232::COM_PORT(RS232_COM37),
    YDStackCnf::RS232::COM_PORT(RS232_COM38),
    YDStackCnf::RS232::COM_PORT(RS232_COM39),
    YDStackCnf::RS232::COM_PORT(RS232_COM40),
    YDStackCnf::RS232::COM_PORT(RS232_COM41),
    YDStackCnf::RS232::COM_PORT(RS232_COM42),
    YDStackCnf::RS232::COM_PORT(RS232_COM43),
    YDStackCnf::RS232::COM_PORT(RS232_COM44),
    YDStackCnf::RS232::COM_PORT(RS232_COM45),
    YDStackCnf::RS232::COM_PORT(RS232_COM46),
    YDStackCnf::RS232::COM_PORT(RS232_COM47),
    YDStackCnf::RS232::COM_PORT(RS232_COM48),
    YDStackCnf::RS232::COM_PORT(RS232_COM49),
    YDStackCnf::RS232::COM_PORT(RS232_COM50),
    YDStackCnf::RS232::COM_PORT(RS232_COM51),
    YDStackCnf::RS232::COM_PORT(RS232_COM52),
    YDStackCnf::RS232::COM_PORT(RS232_COM53),
    YDStackCnf::RS232::COM_PORT(RS232_COM54),
    YDStackCnf::RS232::COM_PORT(RS232_COM55),
    YDStackCnf::RS232::COM_PORT(RS232_COM56),
    YDStackCnf::RS232::COM_PORT(RS232_COM57),
    YDStackCnf::RS232::COM_PORT(RS232_COM58),
    YDStackCnf::RS232::COM_PORT(RS232_COM59),
    YDStackCnf::RS232::COM_PORT(RS232_COM60),
    YDStackCnf::RS232::COM_PORT(RS232_COM61),
    YDStackCnf::RS232::COM_PORT(RS232_COM62),
    YDStackCnf::RS232::COM_PORT(RS232_COM63),
    YDStackCnf::RS232::COM_PORT(RS232_COM64),
    YDStackCnf::RS232::COM_PORT(RS232_COM65),
    YDStackCnf::RS232::COM_PORT(RS232_COM66),
    YDStackCnf::RS232::COM_PORT(RS232_COM67),
    YDStackCnf::RS232::COM_PORT(RS232_COM68),
    YDStackCnf::RS232::COM_PORT(RS232_COM69),
    YDStackCnf::RS232::COM_PORT(RS232_COM70),
    YDStackCnf::RS232::COM_PORT(RS232_COM71),
    YDStackCnf::RS232::COM_PORT(RS232_COM72),
    YDStackCnf::RS232::COM_PORT(RS232_COM73),
    YDStackCnf::RS232::COM_PORT(RS232_COM74),
    YDStackCnf::RS232::COM_PORT(RS232_COM75),
    YDStackCnf::RS232::COM_PORT(RS232_COM76),
    YDStackCnf::RS232::COM_PORT(RS232_COM77),
    YDStackCnf::RS232::COM_PORT(RS232_COM78),
    YDStackCnf::RS232::COM_PORT(RS232_COM79),
    YDStackCnf::RS232::COM_PORT(RS232_COM80),
    YDStackCnf::RS232::COM_PORT(RS232_COM81),
    YDStackCnf::RS232::COM_PORT(RS232_COM82),
    YDStackCnf::RS232::COM_PORT(RS232_COM83),
    YDStackCnf::RS232::COM_PORT(RS232_COM84),
    YDStackCnf::RS232::COM_PORT(RS232_COM85),
    YDStackCnf::RS232::COM_PORT(RS232_COM86),
    YDStackCnf::RS232::COM_PORT(RS232_COM87),
    YDStackCnf::RS232::COM_PORT(RS232_COM88),
    YDStackCnf::RS232::COM_PORT(RS232_COM89),
    YDStackCnf::RS232::COM_PORT(RS232_COM90),
    YDStackCnf::RS232::COM_PORT(RS232_COM91),
    YDStackCnf::RS232::COM_PORT(RS232_COM92),
    YDStackCnf::RS232::COM_PORT(RS232_COM93),
    YDStackCnf::RS232::COM_PORT(RS232_COM94),
    YDStackCnf::RS232::COM_PORT(RS232_COM95),
    YDStackCnf::RS232::COM_PORT(RS232_COM96),
    YDStackCnf::RS232::COM_PORT(RS232_COM97),
    YDStackCnf::RS232::COM_PORT(RS232_COM98),
    YDStackCnf::RS232::COM_PORT(RS232_COM99)
};
