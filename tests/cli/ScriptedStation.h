// A station server of the test's own, in the test's process, on a private session
// bus: it owns "ZarnikData.Document" before zarnik starts, so that zarnik talks to
// it rather than to the stand-in. It answers as the server does, from folders the
// test lays out, and can flood a listing with entries as a hostile server would.
// It turns in the test's event loop: run zarnik with RunZarnikAside.
#pragma once

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "PrivateSessionBus.h"
#include "ZarnikRun.h"

namespace cli_test {

class ScriptedStation {
public:
    struct Listed {
        QString name;
        bool folder = false;
    };
    // The folders by their path ("C:\", "C:\T"), each with what its listing shows.
    // A folder listed but not laid out cannot be entered: the station has no such
    // folder (as when a name listed as a folder turns out to be a file).
    std::map<QString, std::vector<Listed>> folders;
    // Listing this folder floods it with files, `floodBatch` a batch, until
    // `enough()` answers true or `floodMost` entries have gone.
    QString floodFolder;
    int floodBatch = 1000;
    qint64 floodMost = 0;
    std::function<bool()> enough;

    // What zarnik did (each of its connections an object of its own): the methods
    // it called, in order, and how many entries flooded.
    QStringList calls;
    qint64 flooded = 0;

    ScriptedStation();
    ~ScriptedStation();
    ScriptedStation(const ScriptedStation&) = delete;
    ScriptedStation& operator=(const ScriptedStation&) = delete;

    bool Start(QString* error);
    // zarnik's environment: this bus, and a German locale (the listings' dates are German).
    QProcessEnvironment Environment() const;

    class Document;

private:
    test_support::PrivateSessionBus bus_;
    std::unique_ptr<QDBusConnection> connection_;
    std::vector<std::unique_ptr<Document>> documents_;
    class Factory;
    std::unique_ptr<Factory> factory_;
};

// Runs zarnik in `folder` while the test's event loop turns (so that a station of
// the test's own answers it); `onOutput` is called with all of stdout each time
// more of it has come.
Result RunZarnikAside(const QStringList& arguments, const QProcessEnvironment& environment,
                      const QString& folder, const std::function<void(const QByteArray&)>& onOutput = nullptr);

}  // namespace cli_test
