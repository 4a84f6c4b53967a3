// Running the line view from the command line.
#include "serve.h"

#include "platform/signals.h"
#include "viewserver.h"
#include "viewtoken.h"

namespace tvview {

// Checks the options, opens the store, starts the server and then waits for a stop request. The
// address is parsed first because the token rule depends on its host, and both are settled before
// the store is touched, so usage problems end with 2 and later failures with 1.
int RunLineView(const SERVE_OPTIONS& opt, std::ostream& out, std::ostream& err) {
    constexpr int EXIT_OK = 0;
    constexpr int EXIT_FAILED = 1;
    constexpr int EXIT_USAGE = 2;
    VIEW_SERVER_OPTIONS so;
    std::string strError;
    if (!ParseListenAddress(opt.strListen, so.listen, strError)) {
        err << "tvane: " << strError << "\n";
        return EXIT_USAGE;
    }
    // Without a file name the token stays empty, which the next check accepts for a loopback host
    // only.
    if (!opt.strTokenFile.empty() && !ReadTokenFile(opt.strTokenFile, so.strToken, strError)) {
        err << "tvane: " << strError << "\n";
        return EXIT_USAGE;
    }
    if (!IsLoopbackHost(so.listen.strHost) && so.strToken.empty()) {
        err << "tvane: --listen " << opt.strListen
            << " reaches beyond this machine: give --token-file FILE as well (a file holding "
               "the token, readable by this user only)\n";
        return EXIT_USAGE;
    }
    // Read-only where the back end allows: no request, and no bug, can change the records.
    std::unique_ptr<tvrec::CRecordStore> pStore =
        tvrec::OpenRecordStoreReadOnly(opt.strRecords, strError);
    if (!pStore) {
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    // The server is declared after the store it uses, so it is also destroyed before it.
    CViewServer server(*pStore, so);
    if (!server.Start(strError)) {
        err << "tvane: " << strError << "\n";
        return EXIT_FAILED;
    }
    out << "line view of " << pStore->Describe() << " at " << server.Url()
        << (so.strToken.empty() ? "" : " (token required)") << "\n";
    // Flushed because the wait below may last for days and a piped reader would not see the
    // address until then.
    out.flush();
    while (!plat::WaitStopRequest(1000)) {
    }
    server.Stop();
    return EXIT_OK;
}

}  // namespace tvview
