// CHAFError: words HAF failures for the user.
#include <cstdio>

#include "code_texts.h"
#include "platform/msgbox.h"
#include "ydstack/haf.h"

namespace {

// Texts for the codes that Send reports with type 1. The order of the rows does not matter as long
// as each code appears once, since the first match wins.
const ydtext::CODE_TEXT kErrTexts[] = {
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

// Texts for the codes the other side sends in a NAK frame. That byte comes from the line, so it
// can hold a value with no row here.
const ydtext::CODE_TEXT kNakTexts[] = {
    {HAF_NAK_NONE, "NONE"},
    {HAF_NAK_BAD_COMMAND, "BAD COMMAND"},
    {HAF_NAK_WRONG_CHECKSUM, "WRONG CHECKSUM"},
    {HAF_NAK_BAD_FRAME, "BAD FRAME"},
    {HAF_NAK_TIMEOUT, "TIMEOUT"},
    {HAF_NAK_BAD_PARAMETERS, "BAD PARAMETERS"},
    {HAF_NAK_NOT_EXECUTED, "COMMAND NOT EXECUTED"},
};

// The lookups return null for an unknown code, and the position may be null as well; passing null
// to %s is undefined, so an empty text takes its place.
const char* OrEmpty(const char* psz) {
    return psz != nullptr ? psz : "";
}

}  // namespace

CHAFError::CHAFError(int nAutoRetry) : CError(nAutoRetry) {
    // Set after the base constructor, which switches both on. With the display off, Notify makes
    // its automatic retries without a message, and the user is asked only when the limit is
    // reached.
    m_bDisplay = 0;
    m_bHandler = 1;
}

CHAFError::~CHAFError() {}

// Chooses the wording by the type that Send passes: 1 carries a HAF_ERROR, 2 a NAK code. Other
// types, such as the 4 for a link that is not initialised, are shown as plain numbers. Text that
// is too long for the 100-byte buffers is cut by snprintf.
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
    // Retry makes Send repeat the exchange; any other answer, or a dialog that could not be shown,
    // ends it.
    return nAnswer == IDRETRY ? ERROR_RETRY : ERROR_CONTINUE;
}

const char* CHAFError::DecodeErr(HAF_ERROR code) {
    return ydtext::Find(kErrTexts, code);
}

const char* CHAFError::DecodeNak(HAF_NAK_CODES code) {
    return ydtext::Find(kNakTexts, code);
}
