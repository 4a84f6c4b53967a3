// An error handler for tests: records every report a layer gives it and answers from a script,
// ERROR_CONTINUE once the script is used up.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ydstack/error.h"

class CRecordingError : public CError {
public:
    struct REPORT {
        int type;
        int code;
        std::string position;  // "(null)" for a null position
        bool operator==(const REPORT&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const REPORT& r) {
            return os << "{" << r.type << ", " << r.code << ", \"" << r.position << "\"}";
        }
    };

    long Notify(int type, int code, const char* position) override {
        m_reports.push_back(REPORT{type, code, position != nullptr ? position : "(null)"});
        if (m_answers.empty()) {
            return ERROR_CONTINUE;
        }
        const long nAnswer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return nAnswer;
    }

    std::vector<REPORT> m_reports;
    std::vector<long> m_answers;
};
