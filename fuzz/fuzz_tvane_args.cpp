// tvane's arguments: the input, split on zero bytes, is argv. Only the reading of the arguments
// and of the --port text runs; no command, device or socket.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "session.h"
#include "tvane.h"

namespace {

// Counts the program name too, so at most 63 arguments come from the input; bytes after the last
// one are ignored.
constexpr std::size_t MAX_ARGS = 64;

class CNullBuf : public std::streambuf {
protected:
    // Returning eof would set badbit on the stream; not_eof gives another value even when c itself
    // is eof, so the write counts as done.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p, std::size_t n) {
    std::vector<std::string> astr{"tvane"};
    std::string strCur;
    for (std::size_t i = 0; i < n && astr.size() < MAX_ARGS; ++i) {
        if (p[i] == 0) {
            astr.push_back(strCur);
            strCur.clear();
        } else {
            strCur += static_cast<char>(p[i]);
        }
    }
    if (astr.size() < MAX_ARGS && !strCur.empty()) {
        astr.push_back(strCur);
    }
    std::vector<char*> argv;
    for (std::string& str : astr) {
        argv.push_back(str.data());
    }
    argv.push_back(nullptr);

    CNullBuf buf;
    std::ostream out(&buf);
    std::ostream err(&buf);
    tvcli::TVANE_ARGS a;
    tvcli::TVANE_PARSE r =
        tvcli::ParseTvaneArgs(static_cast<int>(astr.size()), argv.data(), a, out, err);
    tvfuzz::Check(r == tvcli::PARSE_RUN || r == tvcli::PARSE_DONE || r == tvcli::PARSE_USAGE);
    if (r != tvcli::PARSE_RUN) {
        return 0;
    }
    // A parse that succeeds has chosen a command of the table, and its bounds held.
    tvfuzz::Check(a.run && a.pCommand != nullptr && a.pCommand->pSetup != nullptr);
    tvfuzz::Check(a.strCommand == a.pCommand->pszWords);
    tvfuzz::Check(a.opt.nWaitSeconds >= 0 && a.opt.nWaitSeconds <= 3600);
    // The table's rules held: several devices only for a command that works on several, a
    // record only of one that changes a unit.
    tvfuzz::Check(!(a.opt.bAll && !a.opt.astrPorts.empty()));
    tvfuzz::Check(!(a.opt.bAll || a.opt.astrPorts.size() > 1) ||
                  a.pCommand->eMany != tvcli::MANY_NO);
    tvfuzz::Check(!a.opt.bRecord || a.pCommand->bRecordable);

    for (const std::string& strPort : a.opt.astrPorts) {
        int nCom = tvcli::ComNumber(strPort);
        tvfuzz::Check(nCom >= 0 && nCom <= 99);
        unsigned char ab[4];
        int nPort = 0;
        if (tvcli::ParseTcpPort(strPort, ab, nPort)) {
            tvfuzz::Check(nPort >= 1 && nPort <= 65535);
            tvfuzz::Check(nCom == 0);
        }
    }
    return 0;
}
