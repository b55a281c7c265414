// Every German text of the automation layer, by name: what its errors say to people.
// Placeholders are filled from the arguments; names and messages of other programs
// (the bus, a plugin loader) are passed through as they come.
#pragma once

#include <QString>
#include <QStringList>

namespace automation::Texts {

// Creating objects and components.
QString ObjectNotCreated(const QString& progId);
QString ObjectNotCreated(const QString& progId, const QString& reason);
QString NoSessionBus();
// No server is registered for progId (the bus knows no service for it): says so,
// how to register it, and the bus's own words as a detail.
QString ServerNotRegistered(const QString& progId, const QString& busReason);
// The process that holds progId's bus name left CreateInstance unanswered for
// `waitedMs`: names that process (pid 0: the bus did not say which).
QString ServerNameHolderSilent(const QString& progId, int waitedMs, uint pid, const QString& program);
QString NoObjectPath();
QString ObjectNotDescribed(const QString& busError);
QString InterfaceNotOffered(const QString& interfaceName);
QString ComponentNotLoaded(const QString& classId, const QString& loaderError);
QString ComponentNotInstalled(const QString& classId, const QStringList& searchedFolders);

// Calls to objects of other programs. `object` is an ObjectDescription.
QString ObjectDescription(const QString& progId, const QString& path, const QString& peer);
QString UnknownMethodOf(const QString& object, const QString& method);
QString ServerLeftBus(const QString& object);
QString SessionBusLost(const QString& object);
// A watched server has left its liveness probe unanswered past the liveness bound.
QString ServerFrozen(const QString& object, qint64 silentMs, int boundMs);
QString ServerLeftBusDuring(const QString& object, const QString& method);
// busError (see BusReason) empty: the bound of this program ran out, nothing of the bus to add.
QString NoAnswerTo(const QString& object, const QString& method, int timeoutMs, const QString& busError);
QString UnreachableDuring(const QString& object, const QString& method, const QString& busError);
QString CallFailed(const QString& method, const QString& object, const QString& errorName,
                   const QString& busError);
QString NoReplyWithin(int timeoutMs);
// What a bus error means, in German, with the bus's own (English) words kept in
// parentheses for whoever looks further.
QString BusReason(const QString& errorName, const QString& busMessage);
// The bus could not start the server that a .service file names.
QString ServerProgramMissing(const QString& serviceFile, const QString& program, const QString& busMessage);
// The same where the bus does not say which file and program (service folders of
// its own): the program its registration names cannot be run.
QString RegisteredProgramMissing(const QString& busMessage);
QString ServerNotStarted(const QString& busMessage);
QString CallbackNotRegistered(const QString& exportPath);

// Arguments and values.
QString ArgumentCountMismatch(const QString& method, qsizetype expected, qsizetype received);
QString ArgumentNotAnObject(const QString& method, int position);
QString UnsupportedBusValue(const QString& busSignature);
QString TypeMismatch(const QString& typeName, const QString& target);

// Calls into this program's own exported objects.
QString ObjectOfAnotherPeer();
QString CallDropped(size_t calls, size_t bytes);
QString SignatureMismatch(const QString& method, const QString& expected, const QString& received);
QString UnknownDispId(int dispId);
QString UnknownMethod(const QString& method);
QString OutOfMemory();
QString UnknownError();

// Type libraries.
QString TypeLibraryMalformed(const QString& origin, const QString& why);
QString TypeLibraryUnreadable(const QString& path, const QString& why);
QString TypeLibraryNotWritten(const QString& path, const QString& why);
QString DispIdUsedTwice(int dispId);
QString NoInterface();
QString MalformedDispId(const QString& value);
QString MethodWithoutDispId(const QString& method);

}  // namespace automation::Texts
