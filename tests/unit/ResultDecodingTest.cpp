// Result codes and preconditions becoming the control's error state.
#include <climits>

#include "AutomationError.h"
#include "ControlFixture.h"

using ZarnikDataServer::MakeResult;

// One row: the result code given to EvaluateResult, whether it is accepted, the error code and
// text recorded afterwards, and whether the control is still busy.
struct ResultCase {
    int32_t code;
    bool accepted;
    int32_t errorCode;
    const char* errorText;
    bool busyAfter;  // the busy flag was set before
};

// Codes from -65535 up to at least 65536 are accepted. Code -65536, both int limits and
// MakeResult(6, 0) give 65535, and MakeResult(2, …) gives 65534. MakeResult(5, …) gives 65532 and
// leaves the control busy. A code of the form 0x4xxxx records itself as the code, with a text
// chosen by its low part. Every other rejected row clears the busy flag, while accepted rows leave
// it set.
TEST_F(ControlTest, EveryResultClassRecordsWhatItsRowSays) {
    const char* unspecified = "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten";
    const ResultCase cases[] = {
        {0, true, 0, "", true},
        {1, true, 0, "", true},
        {65536, true, 0, "", true},
        {MakeResult(1, 0xFFFF), true, 0, "", true},
        {-1, true, 0, "", true},
        {-65535, true, 0, "", true},
        {-65536, false, 65535, "Unbekannter Fehler", false},
        {INT_MIN, false, 65535, "Unbekannter Fehler", false},
        {MakeResult(6, 0), false, 65535, "Unbekannter Fehler", false},
        {INT_MAX, false, 65535, "Unbekannter Fehler", false},
        {MakeResult(2, 0), false, 65534, "Falsche Parameter angegeben", false},
        {MakeResult(2, 0xFFFF), false, 65534, "Falsche Parameter angegeben", false},
        {MakeResult(5, 0), false, 65532, "ZARNIK!Data noch beschäftigt oder keine Verbindung", true},
        {MakeResult(5, 77), false, 65532, "ZARNIK!Data noch beschäftigt oder keine Verbindung", true},
        {0x4001E, false, 262174, "DOS-Zugriff verweigert", false},
        {0x40002, false, 0x40002, unspecified, false},
        {0x4FFFF, false, 0x4FFFF, unspecified, false},
        {0x40000, false, 0x40000, unspecified, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new control for each row, so the error and busy state of one row cannot carry over
        // into the next.
        control = std::make_unique<TZarnikDataControl>();
        Prime(true, false);
        EXPECT_EQ(control->EvaluateResult(c.code), c.accepted);
        EXPECT_EQ(control->ErrorOccurred(), !c.accepted);
        EXPECT_EQ(control->ErrorCode(), c.errorCode);
        EXPECT_EQ(control->ErrorText(), c.errorText);
        EXPECT_EQ(!control->IsIdle(), c.busyAfter);
        // The fake server records every call it gets. An empty record shows that only
        // MakeResult(3, …) results, tested below, lead to a server query.
        EXPECT_EQ(script.calls.size(), 0u);  // none of these asks the server
    }
}

// Each detail is added to 0x40000. Details 36, 107 and 113 have no text of their own and fall back
// to the same unspecified text as detail 0.
TEST_F(ControlTest, EveryKnownFailureHasItsText) {
    const std::pair<int, const char*> known[] = {
        {0, "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten"}, {1, "Fehler beim Dateitransfer"},
        {30, "DOS-Zugriff verweigert"}, {31, "Datei/Ordner nicht gefunden"},
        {32, "Zugriff auf Datei/Ordner verweigert"}, {33, "Fehler beim Öffnen der Datei"},
        {34, "Abbruch wegen Zeitüberschreitung"}, {35, "Fehlerhafte Anmeldung beim Server"},
        {38, "Datei/Ordner existiert bereits"}, {39, "Abbruch wegen Benutzer-Zeitüberschreitung"},
        {40, "DOS-Fehler"}, {100, "Gegenstelle antwortet nicht"}, {101, "Nicht genügend Diskettenplatz"},
        {102, "Diskettenfehler"}, {103, "Gegenstelle erwartet Daten"}, {104, "Gegenstelle bestätigt nicht"},
        {105, "Gegenstelle ist ungültig"}, {106, "Nicht genügend Speicher"}, {108, "Pfad nicht zugänglich"},
        {109, "Datei nicht gefunden"}, {110, "Verbindungskollision"}, {111, "Funktion abgebrochen"},
        {112, "Gegenstelle ist nicht kompatibel"}, {36, "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten"},
        {107, "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten"},
        {113, "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten"},
    };
    // One control is reused for every row, so each rejected result replaces the code and text of
    // the one before.
    for (const auto& [detail, text] : known) {
        EXPECT_FALSE(control->EvaluateResult(0x40000 + detail));
        EXPECT_EQ(control->ErrorCode(), 0x40000 + detail);
        EXPECT_EQ(control->ErrorText(), text) << detail;
    }
}

// The accepted 0 returns true but clears nothing: the 65534 recorded by MakeResult(2, 0) stays.
TEST_F(ControlTest, AcceptedResultsKeepAnErrorRecordedBefore) {
    control->EvaluateResult(MakeResult(2, 0));
    EXPECT_TRUE(control->EvaluateResult(0));
    EXPECT_EQ(control->ErrorCode(), 65534);
}

// MakeResult(3, 7) makes one GetInfo query for the text of detail 7, with both arguments sent as
// qint16. The recorded code is the detail 7, not the whole result, and the control ends idle even
// though it was primed busy.
TEST_F(ControlTest, ServerTextFailureAsksForTheTextOfItsDetail) {
    Prime(true, false);
    script.errorTextOf[7] = {QStringLiteral("Modem nicht bereit"), 0};
    EXPECT_FALSE(control->EvaluateResult(MakeResult(3, 7)));
    EXPECT_TRUE(control->IsIdle());
    EXPECT_TRUE(control->ErrorOccurred());
    EXPECT_EQ(control->ErrorCode(), 7);
    EXPECT_EQ(control->ErrorText(), "Modem nicht bereit");
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].method, QStringLiteral("GetInfo"));
    EXPECT_EQ(script.calls[0].args[0], QVariant::fromValue<qint16>(0x600));
    EXPECT_EQ(script.calls[0].args[1], QVariant::fromValue<qint16>(7));
}

// The text query fails with 0x4001F, but that failure does not replace the code: 7 stays, with an
// empty text.
TEST_F(ControlTest, ServerTextFailureWithAFailedTextQueryKeepsItsCodeWithAnEmptyText) {
    script.errorTextOf[7] = {QStringLiteral("unbenutzt"), 0x4001F};
    EXPECT_FALSE(control->EvaluateResult(MakeResult(3, 7)));
    EXPECT_TRUE(control->ErrorOccurred());
    EXPECT_EQ(control->ErrorCode(), 7);
    EXPECT_EQ(control->ErrorText(), "");
}

// Sent as a qint16, 0x8001 becomes -32767, while the recorded code stays the unsigned 0x8001.
TEST_F(ControlTest, ServerTextFailureWithTheTopBitSendsANegativeDetail) {
    script.errorTextOf[static_cast<int16_t>(0x8001)] = {QStringLiteral("hoch"), 0};
    control->EvaluateResult(MakeResult(3, 0x8001));
    EXPECT_EQ(script.calls.at(0).args[1], QVariant::fromValue<qint16>(-32767));
    EXPECT_EQ(control->ErrorCode(), 0x8001);
    EXPECT_EQ(control->ErrorText(), "hoch");
}

TEST_F(ControlTest, NestedServerTextFailuresStopAfterOneTextQuery) {
    // The text query itself answers "ask me for the text of 9", and 9 would answer the same.
    script.errorTextOf[7] = {QVariant(), MakeResult(3, 9)};
    script.errorTextOf[9] = {QVariant(), MakeResult(3, 9)};
    EXPECT_FALSE(control->EvaluateResult(MakeResult(3, 7)));
    EXPECT_EQ(script.CountOf(QStringLiteral("GetInfo")), 1);
    EXPECT_TRUE(control->ErrorOccurred());
    EXPECT_EQ(control->ErrorCode(), 7);
    EXPECT_EQ(control->ErrorText(), "");
}

// An exception thrown while the server is asked passes out of EvaluateResult and is not turned
// into error state.
TEST_F(ControlTest, TheTextQueryRaisesWhenTheServerIsGone) {
    script.beforeAnswer = [](const QString&) {
        throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("gone"));
    };
    EXPECT_THROW(control->EvaluateResult(MakeResult(3, 7)), automation::AutomationError);
}

// While the control is busy, GetErrorText empties the output and records the busy error 65532
// instead of asking the server.
TEST_F(ControlTest, GetErrorTextWhileBusyAsksNothing) {
    Prime(true, false);
    std::string text = "alt";
    control->GetErrorText(7, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(script.calls.size(), 0u);
    EXPECT_EQ(control->ErrorCode(), 65532);
}

// CheckIdle passes on a fresh control, but CheckConnected fails with the same busy error when
// there is no connection. ClearError before each later check makes sure the 65532 seen is newly
// recorded.
TEST_F(ControlTest, PreconditionChecksRecordTheBusyError) {
    EXPECT_TRUE(control->CheckIdle());
    EXPECT_FALSE(control->CheckConnected());  // not connected
    EXPECT_EQ(control->ErrorCode(), 65532);
    EXPECT_EQ(control->ErrorText(), "ZARNIK!Data noch beschäftigt oder keine Verbindung");
    Prime(false, true);
    script.infoValue[ZarnikDataServer::Info::Status] = 4;  // dialling
    control->ClearError();
    EXPECT_FALSE(control->CheckConnected());
    EXPECT_EQ(control->ErrorCode(), 65532);
    Prime(true, false);
    control->ClearError();
    EXPECT_FALSE(control->CheckIdle());
    EXPECT_EQ(control->ErrorCode(), 65532);
    EXPECT_FALSE(control->IsIdle());  // checks never touch the flag
}
