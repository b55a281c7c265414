// zarnik's own words where no run of the program can show them cheaply: a full
// disk named first with its folder, a refused login in zarnik's options, and the
// system's reasons in German.
#include <gtest/gtest.h>

#include <cerrno>

#include "ExitCode.h"
#include "Texts.h"

namespace {

// One case: code and reason text go in, and `full` is the expected verdict.
struct DiskCase {
    const char* name;
    int32_t code;
    const char* text;
    bool full;
};
// Makes gtest print a failing case by its name instead of by its bytes.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class DiskFullTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskFullTest, IsToldByItsReasonAfterADiskFailure) {
    EXPECT_EQ(cli::IsLocalDiskFull(GetParam().code, QString::fromUtf8(GetParam().text)), GetParam().full);
}

// The reason text alone does not decide: the same full-disk reason with the last case's code is
// not full, and the first code with another reason is not full either.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFullTest,
    ::testing::Values(DiskCase{"DiskError", 0x40066, "Diskettenfehler /home/u/x/A.BIN: Datenträger voll", true},
                      DiskCase{"DiskFull", 0x40065, "Nicht genügend Diskettenplatz /home/u/A.BIN: Datenträger voll", true},
                      DiskCase{"AnotherReason", 0x40066, "Diskettenfehler /home/u/x/A.BIN: Ein-/Ausgabefehler", false},
                      DiskCase{"TheStationsOwn", 0x4001F, "Datei/Ordner nicht gefunden: Datenträger voll", false}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// The local folder is named first, then the station's own message follows unchanged after a full
// stop.
TEST(CliTextsTest, AFullDiskIsSaidFirstWithItsFolder) {
    EXPECT_EQ(cli::Texts::DiskFull(QStringLiteral("/home/u/x"), QStringLiteral("Station 1: C:\\A.BIN: Diskettenfehler …")),
              QStringLiteral("Datenträger voll im lokalen Ordner /home/u/x. Station 1: C:\\A.BIN: Diskettenfehler …"));
}

// The station's text names options of its own kind (Param2, Param3); only those get swapped for
// the command line's --user and --password-file, while the rest of the sentence is kept.
TEST(CliTextsTest, ARefusedLoginNamesZarniksOptions) {
    const QString said = cli::Texts::ConnectFailed(
        QStringLiteral("0815"), QStringLiteral("Fehlerhafte Anmeldung beim Server: abgelehnt. Prüfen Sie den Benutzernamen "
                                               "(User= oder Param2), den Schlüssel (IdentityFile= oder ssh-agent) oder "
                                               "das Kennwort (Param3)"));
    EXPECT_TRUE(said.endsWith(QStringLiteral("(User= oder --user), den Schlüssel (IdentityFile= oder ssh-agent) oder das "
                                             "Kennwort (--password-file)")))
        << qPrintable(said);
}

TEST(CliTextsTest, TheSystemsReasonsAreGerman) {
    EXPECT_EQ(cli::Texts::SystemError(ENOENT), QStringLiteral("nicht gefunden"));
    EXPECT_EQ(cli::Texts::SystemError(ENOSPC), QStringLiteral("Datenträger voll"));
    EXPECT_EQ(cli::Texts::SystemError(EACCES), QStringLiteral("keine Berechtigung"));
    // An errno with no text of its own falls back to a generic text carrying the number.
    EXPECT_EQ(cli::Texts::SystemError(12345), QStringLiteral("Systemfehler 12345"));
}

}  // namespace
