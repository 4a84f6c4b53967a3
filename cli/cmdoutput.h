// Where a command's run puts what it has to say: text lines for people on standard output, its
// problems on standard error ("tvane: ..."), its JSON result; and, for whoever runs it (several
// devices at once, a recorded run), the device it found and what its operation did.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "ops/opresult.h"

namespace tvcli {

class CCmdOutput {
public:
    CCmdOutput(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}
    CCmdOutput(const CCmdOutput&) = delete;
    CCmdOutput& operator=(const CCmdOutput&) = delete;
    virtual ~CCmdOutput() = default;

    // Text for people: what a reading command shows.
    std::ostream& Lines() { return m_out; }
    // Text for people about the work as it goes (the device found, each step done, the
    // progress), which --quiet leaves out.
    std::ostream& Steps() { return m_bQuiet ? m_none : m_out; }
    void SetQuiet(bool bQuiet) { m_bQuiet = bQuiet; }
    bool Quiet() const { return m_bQuiet; }
    // Standard error as it is, for a command that words its own problems (the station's).
    std::ostream& Errors() { return m_err; }

    // A problem, said at once: "tvane: TEXT" (lines after the first as they are).
    virtual void Problem(const std::string& strText);
    // The command's JSON result: bIndented for what the reading commands find, one line for the
    // result of a writing one.
    virtual void Json(const nlohmann::ordered_json& j, bool bIndented);
    // The device the command works on was found (again, after a restart).
    virtual void Found(const DEVICE_IDENTITY& dev);
    // What the command's operation did, once it is done.
    virtual void Result(const OP_RESULT& r);

private:
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_bQuiet = false;
    std::ostream m_none{nullptr};  // takes every write and keeps nothing
};

// An operation's observer that says its problems and the device it found to a command's output;
// the handlers add their own lines to it.
class CCmdObserver : public CVOpObserver {
public:
    explicit CCmdObserver(CCmdOutput& out) : m_out(out) {}
    void Found(const DEVICE_IDENTITY& dev, bool bAgain) override;
    void Problem(const std::string& strText) override;

protected:
    CCmdOutput& m_out;
};

}  // namespace tvcli
