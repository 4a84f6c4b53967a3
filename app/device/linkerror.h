// The command object's error handler on its data link: the CliSer client's handler, which also
// tells a traced link's tap why each attempt failed, in the stack's own words ("TIMEOUT",
// "WRONG CHKSUM", a refusal's text).
#pragma once

#include <string>

#include "ydstack/cliser.h"

class CLinkTap;

class CLinkError : public CCliSerCError {
public:
    explicit CLinkError(int nAutoRetry) : CCliSerCError(nAutoRetry) {}

    // The tap of the link it serves, or null while the link is not traced.
    void SetTap(CLinkTap* pTap) { m_pTap = pTap; }
    long Notify(int type, int code, const char* position) override;
    // A refusal code's words in the stack's table; empty for a code it does not have.
    std::string RefusalText(int nCode);

private:
    CLinkTap* m_pTap = nullptr;
};
