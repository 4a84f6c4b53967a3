// The setup function of every tvane command (one file each in this folder): it adds the
// command's own options to its subcommand and gives its run. The table (commandtable.cpp) names
// them in its rows.
#pragma once

#include "command.h"

namespace tvcli {

COMMAND_RUN SetupPorts(CLI::App& sub);
COMMAND_RUN SetupStatus(CLI::App& sub);
COMMAND_RUN SetupWatch(CLI::App& sub);
COMMAND_RUN SetupConfigShow(CLI::App& sub);
COMMAND_RUN SetupConfigExport(CLI::App& sub);
COMMAND_RUN SetupConfigImport(CLI::App& sub);
COMMAND_RUN SetupConfigSet(CLI::App& sub);
COMMAND_RUN SetupApply(CLI::App& sub);
COMMAND_RUN SetupDefaults(CLI::App& sub);
COMMAND_RUN SetupSnGet(CLI::App& sub);
COMMAND_RUN SetupSnSet(CLI::App& sub);
COMMAND_RUN SetupScan(CLI::App& sub);
COMMAND_RUN SetupFlash(CLI::App& sub);
COMMAND_RUN SetupTestWifi(CLI::App& sub);
COMMAND_RUN SetupTestLan(CLI::App& sub);
COMMAND_RUN SetupTestSn(CLI::App& sub);
COMMAND_RUN SetupTestTcp(CLI::App& sub);
COMMAND_RUN SetupTestFinish(CLI::App& sub);
COMMAND_RUN SetupStation(CLI::App& sub);
COMMAND_RUN SetupRecordsList(CLI::App& sub);
COMMAND_RUN SetupRecordsShow(CLI::App& sub);
COMMAND_RUN SetupRecordsExport(CLI::App& sub);
COMMAND_RUN SetupRecordsSummary(CLI::App& sub);
COMMAND_RUN SetupRecordsServe(CLI::App& sub);
COMMAND_RUN SetupRecordsLabel(CLI::App& sub);
COMMAND_RUN SetupHelp(CLI::App& sub);

}  // namespace tvcli
