// Dates in a listing are written in the locale of the client that asked, as its
// process's environment names it, whatever the server's own (the tests' servers
// run in German): a client in any locale reads the dates the files have.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "ClientLocale.h"
#include "HangGuard.h"

namespace {

struct LocaleCase {
    const char* name;
    QStringList environment;  // NAME=value; LC_ALL, LC_TIME and LANG are unset otherwise
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class ClientLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ClientLocaleTest, AClientReadsTheDatesOfItsListingInItsOwnLocale) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 4 March: a client reading day and month the other way round gets 3 April.
    QFile file(folder.filePath(QStringLiteral("MAERZ.TXT")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 3, 4), QTime(15, 34, 56)), QFileDevice::FileModificationTime));
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LANGUAGE"}) environment.remove(QLatin1String(name));
    for (const QString& entry : GetParam().environment)
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(ZARNIK_LOCALE_CLIENT), {folder.path()});
    ASSERT_TRUE(client.waitForFinished(test_support::kHangGuardMs));
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(client.readAllStandardOutput(), QByteArray("MAERZ.TXT 2024-03-04 15:34:56\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ClientLocaleTest,
    ::testing::Values(LocaleCase{"AmericanByLcAll", {QStringLiteral("LC_ALL=en_US.UTF-8")}},
                      LocaleCase{"BritishByLang", {QStringLiteral("LANG=en_GB.UTF-8")}},
                      LocaleCase{"FrenchByLcTimeOverLang",
                                 {QStringLiteral("LC_TIME=fr_FR.UTF-8"), QStringLiteral("LANG=en_US.UTF-8")}},
                      LocaleCase{"LcAllOverLcTime",
                                 {QStringLiteral("LC_ALL=en_US.UTF-8"), QStringLiteral("LC_TIME=de_DE.UTF-8")}},
                      LocaleCase{"TheCLocale", {QStringLiteral("LC_ALL=C")}},
                      LocaleCase{"NoneSet", {}}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

TEST(ClientLocaleOfEnvironment, TakesLcAllThenLcTimeThenLangAsQtDoes) {
    const auto name = [](const QByteArray& environment) { return ClientLocale::FromEnvironment(environment).name(); };
    EXPECT_EQ(name(QByteArray("PATH=/bin\0LANG=de_DE.UTF-8\0", 26)), QStringLiteral("de_DE"));
    EXPECT_EQ(name(QByteArray("LANG=de_DE.UTF-8\0LC_TIME=fr_FR@euro\0", 36)), QStringLiteral("fr_FR"));
    EXPECT_EQ(name(QByteArray("LC_TIME=fr_FR\0LC_ALL=en_GB.UTF-8\0LANG=de_DE\0", 44)), QStringLiteral("en_GB"));
    EXPECT_EQ(name(QByteArray("LC_ALL=\0LANG=en_US\0", 19)), QStringLiteral("en_US"));  // empty counts as unset
    // None, or one Qt does not know: the C locale, as the client itself has it.
    EXPECT_EQ(name(QByteArray("LANG=POSIX\0", 11)), QStringLiteral("C"));
    EXPECT_EQ(name(QByteArray("LANG=xx_YY.UTF-8\0", 17)), QStringLiteral("C"));
    EXPECT_EQ(name(QByteArray("PATH=/bin\0MYLANG=de_DE\0", 23)), QStringLiteral("C"));
}

}  // namespace
