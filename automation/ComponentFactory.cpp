/*
 * Finds and loads Qt plugin components by class identifier. ComponentSearchPaths builds an
 * ordered, duplicate-free folder list. CreateComponent walks the readable library files of those
 * folders in name order, reads each plugin's "ClassId" from its metadata and instantiates the
 * first match.
 */
#include "ComponentFactory.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>

#include "AutomationError.h"
#include "AutomationTexts.h"

namespace automation {
namespace {

// "{8175fbca-...}" and "8175FBCA-..." name the same class.
QString NormalisedClassId(QString classId) {
    // Trims and upper-cases, then strips braces only when both are present: " {8175fbca-1} "
    // becomes "8175FBCA-1", while "{8175FBCA-1" keeps its brace.
    classId = classId.trimmed().toUpper();
    if (classId.startsWith(QLatin1Char('{')) && classId.endsWith(QLatin1Char('}')))
        classId = classId.mid(1, classId.size() - 2);
    return classId;
}

// A missing key gives an empty string, which CreateComponent skips.
QString ClassIdOf(const QPluginLoader& loader) {
    return loader.metaData().value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("ClassId")).toString();
}

// The folder of the library this code is in: an installed component lies in
// zarnik/plugins below it, whatever program loads the library.
QString OwnLibraryFolder() {
    Dl_info info{};
    // dladdr on a function of this library names the file it was loaded from. On failure, the
    // library-relative folder is left out of the search.
    if (dladdr(reinterpret_cast<void*>(&ComponentSearchPaths), &info) == 0 || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}

}  // namespace

QStringList ComponentSearchPaths() {
    QStringList paths;
    // applicationDirPath needs a QCoreApplication; without one, only the library-relative folder
    // and Qt's library paths are searched.
    if (QCoreApplication::instance()) {
        const QString programFolder = QCoreApplication::applicationDirPath();
        paths << programFolder + QStringLiteral("/plugins")
              << QDir::cleanPath(programFolder + QStringLiteral("/../lib/zarnik/plugins"));
    }
    const QString libraryFolder = OwnLibraryFolder();
    if (!libraryFolder.isEmpty()) paths << libraryFolder + QStringLiteral("/zarnik/plugins");
    for (const QString& libraryPath : QCoreApplication::libraryPaths())
        paths << libraryPath + QStringLiteral("/zarnik");
    paths.removeDuplicates();
    return paths;
}

QObject* CreateComponent(const QString& classId) {
    const QString wanted = NormalisedClassId(classId);
    const QStringList searched = ComponentSearchPaths();
    QSet<QString> seen;
    for (const QString& folder : searched) {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& file : files) {
            // Canonical paths, remembered across all folders, mean a library reached through two
            // folders or a symlink is examined once.
            const QString path = file.canonicalFilePath();
            if (!QLibrary::isLibrary(path) || seen.contains(path)) continue;
            seen.insert(path);
            QPluginLoader loader(path);
            const QString carried = NormalisedClassId(ClassIdOf(loader));
            if (carried.isEmpty() || carried != wanted) continue;
            // A matching plugin that fails to instantiate ends the search with its loader error;
            // later files are not tried.
            if (QObject* root = loader.instance()) return root;
            throw AutomationError(ErrorName::CreateFailed,
                                  Texts::ComponentNotLoaded(classId, loader.errorString()));
        }
    }
    throw AutomationError(ErrorName::CreateFailed,
                          Texts::ComponentNotInstalled(classId, searched));
}

}  // namespace automation
