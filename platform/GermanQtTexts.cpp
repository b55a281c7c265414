/*
 * Supplies German wording for QCommandLineParser's help and error texts through a translator that
 * answers only that context, from a fixed table keyed by the exact English source text. Once
 * installed on the application, Qt consults it whenever it translates a text.
 */
#include "GermanQtTexts.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

namespace platform {

namespace {

// QCommandLineParser's texts, as Qt 6 spells them.
class CommandLineTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // Any other context gets an empty string, which Qt reads as no translation, so all other
        // texts pass through unchanged.
        if (qstrcmp(context, "QCommandLineParser") != 0) return {};
        static const QHash<QByteArray, QString> german{
            {"Usage: %1", QStringLiteral("Aufruf: %1")},
            {"Options:", QStringLiteral("Optionen:")},
            {"Arguments:", QStringLiteral("Argumente:")},
            {"[options]", QStringLiteral("[Optionen]")},
            {"Displays help on commandline options.", QStringLiteral("Zeigt diese Hilfe.")},
            {"Displays help including Qt specific options.",
             QStringLiteral("Zeigt diese Hilfe samt den Optionen von Qt.")},
            {"Displays version information.", QStringLiteral("Zeigt die Version.")},
            {"Unknown option '%1'.", QStringLiteral("Unbekannte Option \u201E%1\u201C.")},
            {"Unknown options: %1.", QStringLiteral("Unbekannte Optionen: %1.")},
            {"Missing value after '%1'.", QStringLiteral("Nach \u201E%1\u201C fehlt ein Wert.")},
            {"Unexpected value after '%1'.", QStringLiteral("Unerwarteter Wert nach \u201E%1\u201C.")},
        };
        // The key is the whole source text, placeholders included, for example "Usage: %1". A text
        // missing from the table gives an empty QString, so Qt keeps the English.
        return german.value(QByteArray(sourceText));
    }

    // Reports content although no translation file was loaded; the base class would report this
    // translator as empty.
    bool isEmpty() const override { return false; }
};

}  // namespace

void InstallGermanQtTexts(QCoreApplication& application) {
    // The application becomes the translator's parent, so the translator is deleted with it.
    QCoreApplication::installTranslator(new CommandLineTranslator(&application));
}

}  // namespace platform
