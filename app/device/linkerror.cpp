// The command object's link error handler.
#include "device/linkerror.h"

#include "device/linktap.h"

// Words the error for the tap, if one is set; the base handler still gets every call and supplies
// the result.
long CLinkError::Notify(int type, int code, const char* position) {
    if (m_pTap && type != 0) {
        std::string strWhy;
        if (type == 2) {
            strWhy = "refused, code " + std::to_string(code);
            const std::string strText = RefusalText(code);
            if (!strText.empty()) {
                strWhy += " (" + strText + ")";
            }
        } else {
            // Only type 1 goes through DecodeErr; type 3 with code 7 gives "error type 3, code 7".
            const char* psz = type == 1 ? DecodeErr(static_cast<PCS_ERR_CODE>(code)) : nullptr;
            strWhy =
                psz ? psz : "error type " + std::to_string(type) + ", code " + std::to_string(code);
        }
        m_pTap->AttemptFailed(strWhy);
    }
    return CCliSerCError::Notify(type, code, position);
}

// Empty when DecodeNak gives null, and Notify then drops the parentheses.
std::string CLinkError::RefusalText(int nCode) {
    const char* psz = DecodeNak(static_cast<PCS_NAK_CODE>(nCode));
    return psz ? psz : "";
}
