// The label of a passed unit: the station makes it as the profile lays it out and prints it
// through lp (a stand-in on the PATH that keeps its arguments); its PNG and its PDF (rendered
// by pdftoppm) scan back to the serial number as Code 128 and as QR code (zbarimg); `tvane
// records label` makes it again. No real printer is ever reached.
#include <algorithm>

#include "station_fixture.h"

using json = nlohmann::json;

namespace {

class StationLabel : public CStationTest {
protected:
    void SetUp() override {
        CStationTest::SetUp();
        // lp that writes each argument on a line of its own.
        std::filesystem::create_directories(File("bin"));
        std::ofstream(File("bin/lp"))
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
            << File("lp.args").string() << "'\n";
        std::filesystem::permissions(File("bin/lp"), std::filesystem::perms::owner_all);
        m_strEnv = "PATH='" + File("bin").string() + ":" + std::getenv("PATH") + "'";
    }
    // What zbarimg reads in a picture: "CODE-128:TV1000", "QR-Code:TV1000", sorted.
    std::vector<std::string> Scan(const std::string& strPng) {
        const std::string strOut = File("scan.txt").string();
        std::system(("zbarimg -q '" + strPng + "' > '" + strOut + "' 2>/dev/null").c_str());
        std::vector<std::string> a;
        std::istringstream in(ReadAll(strOut));
        for (std::string str; std::getline(in, str);) {
            a.push_back(str);
        }
        std::sort(a.begin(), a.end());
        return a;
    }
    std::string m_strEnv;
};

TEST_F(StationLabel, PassedUnitsLabelScansToItsSerialNumberAndIsPrinted) {
    ASSERT_EQ(std::system("command -v zbarimg pdftoppm > /dev/null"), 0)
        << "zbarimg and pdftoppm come from zbar-tools and poppler-utils (scripts/bootstrap)";
    StartSims(1);
    json prof = BasicProfile();
    prof.erase("firmware");
    prof["batch"] = "WO-42";
    prof["label"] = {
        {"width_mm", 50}, {"height_mm", 25}, {"printer", "zebra-1"}, {"folder", "labels"}};
    TVANE_RUN r = Run(StationArgs(Profile(prof), "--units 1"), m_strEnv);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const std::string strPng = File("labels/TV1000.png").string();
    const std::string strPdf = File("labels/TV1000.pdf").string();
    ASSERT_TRUE(std::filesystem::exists(strPng)) << r.out;
    ASSERT_TRUE(std::filesystem::exists(strPdf)) << r.out;
    const std::vector<std::string> aWant = {"CODE-128:TV1000", "QR-Code:TV1000"};
    EXPECT_EQ(Scan(strPng), aWant);
    ASSERT_EQ(std::system(("pdftoppm -r 300 -png -singlefile '" + strPdf + "' '" +
                           File("fromPdf").string() + "'")
                              .c_str()),
              0);
    EXPECT_EQ(Scan(File("fromPdf.png").string()), aWant);
    // Printed once, the printer and the file as separate arguments after the options.
    EXPECT_EQ(ReadAll(File("lp.args")), "-d\nzebra-1\n--\n" + strPdf + "\n");
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 1u);
    const tvrec::UNIT_STEP* pLabel = FindStep(aRecs[0], "label");
    ASSERT_NE(pLabel, nullptr);
    EXPECT_EQ(pLabel->strResult, "ok");
    EXPECT_EQ(aRecs[0].strBatch, "WO-42");

    // Made again from the record, into another folder, and printed on the printer named.
    r = Run("--records '" + Records() + "' records label TV1000 --out '" + File("again").string() +
                "' --printer office-2 --print",
            m_strEnv);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Scan(File("again/TV1000.png").string()), aWant);
    EXPECT_TRUE(
        Has(ReadAll(File("lp.args")), "-d\noffice-2\n--\n" + File("again/TV1000.pdf").string()));
    // Refused: no such unit, and a printer's name lp would read as an option.
    r = Run("--records '" + Records() + "' records label TV9999", m_strEnv);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(Has(r.err, "no passed record of serial number TV9999")) << r.err;
    r = Run("--records '" + Records() + "' records label TV1000 --printer -oraw --print", m_strEnv);
    EXPECT_EQ(r.rc, 2) << r.err;
}

// A printer that refuses the job fails the unit at its label step: a unit shipped without its
// label is not passed.
TEST_F(StationLabel, PrinterThatFailsFailsTheLabelStep) {
    std::ofstream(File("bin/lp"))
        << "#!/bin/sh\necho 'lp: The printer or class does not exist.' >&2\nexit 1\n";
    StartSims(1);
    json prof = BasicProfile();
    prof.erase("firmware");
    prof["label"] = {{"printer", "gone"}, {"folder", "labels"}};
    TVANE_RUN r = Run(StationArgs(Profile(prof), "--units 1"), m_strEnv);
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    const auto aRecs = ListRecords();
    ASSERT_EQ(aRecs.size(), 1u);
    EXPECT_EQ(aRecs[0].strResult, "failed");
    EXPECT_TRUE(Has(aRecs[0].strError, "label: printing the label: lp -d gone failed"))
        << aRecs[0].strError;
    EXPECT_TRUE(Has(aRecs[0].strError, "does not exist")) << aRecs[0].strError;
}

}  // namespace
