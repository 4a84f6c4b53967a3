/*
 * Turns a failure or refusal reported by the link into a message box with Retry and Cancel, and
 * the button pressed into the answer for the link. The type picks the text table: the client's
 * Send reports a PCS_ERR_CODE with type 1 and the first data byte of a NAK with type 2.
 * ERROR_RETRY coming back from Notify makes Send put the request on the line again; another answer
 * ends it with its result.
 */
#include <cstdio>

#include "code_texts.h"
#include "platform/msgbox.h"
#include "ydstack/cliser.h"

namespace {

const ydtext::CODE_TEXT kErrTexts[] = {
    {PCS_OK, "OK"},
    {PCS_TIMEOUT, "TIMEOUT"},
    {PCS_BAD_FRAME, "BAD FRAME"},
    {PCS_WRONG_ECHO, "WRONG ECHO"},
    {PCS_WRONG_TYPE, "WRONG TYPE"},
    {PCS_WRONG_LENGTH, "WRONG LENGHT"},
    {PCS_WRONG_CHKSUM, "WRONG CHKSUM"},
    {PCS_WRONG_PARAMETERS, "WRONG PARAMETERS"},
    {PCS_PHYSICAL_ERROR, "PHYSICAL LAYER ERROR"},
};

const ydtext::CODE_TEXT kNakTexts[] = {
    {PCS_NAK_LENGTH, "Bad frame length"},
    {PCS_NAK_CHECKSUM, "Wrong checksum"},
    {PCS_NAK_UNKNOWN_COMMAND, "Unknown command received"},
    {PCS_NAK_PARAMETERS, "Wrong command parameters"},
    {PCS_NAK_NOT_ALLOWED, "Not allowed"},
};

}  // namespace

CCliSerCError::CCliSerCError(int nAutoRetry) : CError(nAutoRetry) {
    m_bDisplay = 0;
    m_bHandler = 1;
}

CCliSerCError::~CCliSerCError() = default;

long CCliSerCError::Handler(int type, int code, const char* position) {
    // snprintf cuts text at 100 bytes including the terminator, so a long position loses its tail
    // instead of running over.
    char szCaption[100];
    char szText[100];
    const char* pszPosition = position != nullptr ? position : "(null)";
    if (type == 1) {
        std::snprintf(szCaption, sizeof(szCaption), "DataLink Layer Error");
        const char* pszErr = DecodeErr(static_cast<PCS_ERR_CODE>(code));
        if (pszErr != nullptr) {
            std::snprintf(szText, sizeof(szText), "Type: %s\n(Position: %s)", pszErr, pszPosition);
        } else {
            std::snprintf(szText, sizeof(szText), "Type: Unknown error code %d\n(Position: %s)",
                          code, pszPosition);
        }
    } else if (type == 2) {
        std::snprintf(szCaption, sizeof(szCaption), "DataLink Layer NAK");
        const char* pszNak = DecodeNak(static_cast<PCS_NAK_CODE>(code));
        if (pszNak != nullptr) {
            std::snprintf(szText, sizeof(szText), "Server doesn't acknowledge:\n%s", pszNak);
        } else {
            std::snprintf(szText, sizeof(szText),
                          "Server doesn't acknowledge:\nUnknown refusal code %d", code);
        }
    } else {
        // Type 4 with code 0, which Send reports for a link that is not initialised, is shown here
        // as plain numbers.
        std::snprintf(szCaption, sizeof(szCaption), "DataLink Layer Unknown Error");
        std::snprintf(szText, sizeof(szText), "Type: %d\nCode: %d\nPosition: %s", type, code,
                      pszPosition);
    }
    const int nAnswer =
        plat::MessageBoxA(nullptr, szText, szCaption, MB_ICONWARNING | MB_RETRYCANCEL);
    // Only IDRETRY repeats the request; an answer of another kind counts as ERROR_CONTINUE.
    return nAnswer == IDRETRY ? ERROR_RETRY : ERROR_CONTINUE;
}

const char* CCliSerCError::DecodeErr(PCS_ERR_CODE code) {
    return ydtext::Find(kErrTexts, code);
}

const char* CCliSerCError::DecodeNak(PCS_NAK_CODE code) {
    return ydtext::Find(kNakTexts, code);
}
