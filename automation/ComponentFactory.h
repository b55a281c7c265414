// Creating components by class identifier. A component is a Qt plugin whose
// metadata (the JSON of Q_PLUGIN_METADATA) carries "ClassId"; the plugin's root
// object is the component's class factory, which the caller casts to the
// component's own factory interface.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace automation {

// The folders searched, in order: the program's own plugin folder
// (<program folder>/plugins), an installed one beside it
// (<program folder>/../lib/zarnik/plugins), and "zarnik" below each of Qt's library
// paths (its installed plugin folder and QT_PLUGIN_PATH). Any thread.
QStringList ComponentSearchPaths();

// The root object of the plugin whose "ClassId" equals classId (case and braces do
// not matter). Raises AutomationError (CreateFailed) naming the class identifier
// when no plugin carries it or it cannot be loaded. The plugin stays loaded and
// Qt owns the root object, which is the same for every call. UI thread; does not
// process events.
QObject* CreateComponent(const QString& classId);

}  // namespace automation
