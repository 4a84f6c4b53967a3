// The PC's serial ports as the registry lists them: number, name, friendly name and the bus
// enumerator the system found the device under. The list also holds ports of devices that were
// attached once and are absent now; the connection manager checks presence itself.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The growable array the list is kept in; an index outside it throws std::invalid_argument.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return m_items.empty(); }
    void RemoveAll() { m_items.clear(); }
    int Add(ARG_TYPE item) {
        m_items.push_back(item);
        return GetSize() - 1;
    }
    TYPE& ElementAt(int nIndex) { return m_items[Check(nIndex)]; }
    const TYPE& GetAt(int nIndex) const { return m_items[Check(nIndex)]; }
    void SetAt(int nIndex, ARG_TYPE item) { m_items[Check(nIndex)] = item; }
    TYPE& operator[](int nIndex) { return ElementAt(nIndex); }
    const TYPE& operator[](int nIndex) const { return GetAt(nIndex); }

private:
    std::size_t Check(int nIndex) const {
        if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_items.size()) {
            throw std::invalid_argument("CArray index out of range");
        }
        return static_cast<std::size_t>(nIndex);
    }

    std::vector<TYPE> m_items;
};

class CEnumCom {
public:
    struct PORT {
        int nPort = 0;                 // zero-based: COM1 gives 0
        std::wstring strPort;          // as found, e.g. COM3
        std::wstring strFriendlyName;  // the port name when the device has none
        std::wstring
            strEnumerator;  // first-level key under ENUM (USB, ACPI...); empty from SERIALCOMM
    };

    CEnumCom() = default;
    virtual ~CEnumCom() = default;

    // Empties the list, fills it from the registry by the method that fits the system, sorts it
    // by port number (stable). A registry error keeps what was found before it. Names that begin
    // with "COM" but carry no upper-case "COM<number>" are left out: they have no port number.
    void Enumerate();

    CArray<PORT, PORT&> m_ports;
};
