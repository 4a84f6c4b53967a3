// The port views (HKEY_LOCAL_MACHINE): SERIALCOMM and ENUM as a read-only snapshot of the
// port list.
#include <atomic>
#include <mutex>

#include "platform/portnames.h"
#include "registry_internal.h"

namespace plat {
namespace reg {

namespace {

std::atomic<std::uint64_t> g_nSnapshots{0};

class CSnapshotStore : public CStore {
public:
    explicit CSnapshotStore(RNODE root) : m_root(std::move(root)), m_nVersion(++g_nSnapshots) {}
    LONG Read(const std::function<LONG(const RNODE&)>& fn) override { return fn(m_root); }
    LONG Write(const std::function<LONG(RNODE&)>&) override { return ERROR_ACCESS_DENIED; }
    bool WritesAllowed() const override { return false; }
    std::uint64_t Version() const override { return m_nVersion; }

private:
    RNODE m_root;
    const std::uint64_t m_nVersion;  // one per snapshot: its contents never change
};

RNODE BuildMachineTree(const std::vector<SERIAL_PORT_INFO>& ports) {
    static const char* kPortsGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    RNODE root;
    // Both pointers stay good while the tree grows, because a node holds its children through
    // unique_ptr and they do not move.
    RNODE* pEnum = root.AddChild("SYSTEM")->AddChild("CurrentControlSet")->AddChild("Enum");
    RNODE* pMap = root.AddChild("HARDWARE")->AddChild("DEVICEMAP")->AddChild("SERIALCOMM");
    for (const SERIAL_PORT_INFO& p : ports) {
        std::string com = "COM" + std::to_string(p.nCom);
        RNODE* pDev = pEnum->AddChild(p.strBus.empty() ? "ROOT" : p.strBus)
                          ->AddChild(p.strDeviceId.empty() ? "PORT" : p.strDeviceId);
        std::string inst = p.strInstance.empty() ? com : p.strInstance;
        // Two ports with the instance "A1" under one device become "A1" and "A1&2".
        for (int n = 2; pDev->Child(inst); ++n)
            inst = (p.strInstance.empty() ? com : p.strInstance) + "&" + std::to_string(n);
        RNODE* pInst = pDev->AddChild(inst);
        pInst->SetValue("Class", REG_SZ, "Ports");
        pInst->SetValue("ClassGUID", REG_SZ, kPortsGuid);
        pInst->SetValue("FriendlyName", REG_SZ, p.strFriendlyName + " (" + com + ")");
        pInst->AddChild("Device Parameters")->SetValue("PortName", REG_SZ, com);
        // A port that is not present keeps its Enum entry but does not show up in SERIALCOMM.
        if (p.bPresent) {
            std::string name = p.strDeviceName.empty() ? "\\Device\\" + com : p.strDeviceName;
            for (int n = 2; pMap->Value(name); ++n)
                name = p.strDeviceName + "_" + std::to_string(n);
            pMap->SetValue(name, REG_SZ, com);
        }
    }
    return root;
}

}  // namespace

// The port views, built again only when the port list is no longer the one they show.
std::shared_ptr<CStore> MachineStore() {
    static std::mutex mx;
    static std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pShown;
    static std::shared_ptr<CStore> pStore;
    std::shared_ptr<const std::vector<SERIAL_PORT_INFO>> pPorts = ListPortsShared();
    std::lock_guard<std::mutex> lk(mx);
    // Comparing pointers is enough: pShown keeps the shown list alive, so a new list cannot turn
    // up at the same address.
    if (!pStore || pPorts != pShown) {
        pStore = std::make_shared<CSnapshotStore>(BuildMachineTree(*pPorts));
        pShown = pPorts;
    }
    return pStore;
}

}  // namespace reg
}  // namespace plat
