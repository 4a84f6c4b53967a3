// CHAFError: words HAF failures for the user.
#include <cstdio>

#include "platform/msgbox.h"
#include "ydstack/haf.h"

namespace {

struct ERR_TEXT {
    int nCode;
    const char* pszText;
};

const ERR_TEXT kErrTexts[] = {
    {HAF_ERR_NONE, "OK"},
    {HAF_ERR_PHYSICAL, "PHYSICAL LAYER ERROR"},
    {HAF_ERR_TIMEOUT, "TIMEOUT ERROR"},
    {HAF_ERR_NO_STX, "STX not received "},
    {HAF_ERR_NO_ETX, "ETX not received "},
    {HAF_ERR_UNEXPECTED_ETX, "STX not expected"},
    {HAF_ERR_RX_FULL, "Rx Buffer FULL"},
    {HAF_ERR_CHECKSUM, "Checksum Error"},
    {HAF_ERR_NAK, "NAK ERROR"},
};

const ERR_TEXT kNakTexts[] = {
    {HAF_NAK_NONE, "NONE"},
    {HAF_NAK_BAD_COMMAND, "BAD COMMAND"},
    {HAF_NAK_WRONG_CHECKSUM, "WRONG CHECKSUM"},
    {HAF_NAK_BAD_FRAME, "BAD FRAME"},
    {HAF_NAK_TIMEOUT, "TIMEOUT"},
    {HAF_NAK_BAD_PARAMETERS, "BAD PARAMETERS"},
    {HAF_NAK_NOT_EXECUTED, "COMMAND NOT EXECUTED"},
};

template <std::size_t N>
const char* Find(const ERR_TEXT (&table)[N], int nCode) {
    for (const ERR_TEXT& e : table) {
        if (e.nCode == nCode) {
            return e.pszText;
        }
    }
    return nullptr;
}

const char* OrEmpty(const char* psz) {
    return psz != nullptr ? psz : "";
}

}  // namespace

CHAFError::CHAFError(int nAutoRetry) : CError(nAutoRetry) {
    m_bDisplay = 0;
    m_bHandler = 1;
}

CHAFError::~CHAFError() {}

long CHAFError::Handler(int type, int code, const char* position) {
    char szCaption[100];
    char szText[100];
    if (type == 1) {
        std::snprintf(szCaption, sizeof szCaption, "%s", "DataLink Layer Error");
        std::snprintf(szText, sizeof szText, "Type: %s\n(Position: %s)",
                      OrEmpty(DecodeErr(static_cast<HAF_ERROR>(code))), OrEmpty(position));
    } else if (type == 2) {
        std::snprintf(szCaption, sizeof szCaption, "%s", "DataLink Layer NAK");
        std::snprintf(szText, sizeof szText, "Server doesn't acknowledge:\n%s",
                      OrEmpty(DecodeNak(static_cast<HAF_NAK_CODES>(code))));
    } else {
        std::snprintf(szCaption, sizeof szCaption, "%s", "DataLink Layer Unknown Error");
        std::snprintf(szText, sizeof szText, "Type: %d\nCode: %d\nPosition: %s", type, code,
                      OrEmpty(position));
    }
    int nAnswer = plat::MessageBoxA(nullptr, szText, szCaption, MB_ICONWARNING | MB_RETRYCANCEL);
    return nAnswer == IDRETRY ? ERROR_RETRY : ERROR_CONTINUE;
}

const char* CHAFError::DecodeErr(HAF_ERROR code) {
    return Find(kErrTexts, code);
}

const char* CHAFError::DecodeNak(HAF_NAK_CODES code) {
    return Find(kNakTexts, code);
}
