/*
 * Reads a type library from bus introspection XML. Parse streams through the elements, building
 * the primary interface and then any further ones, with their methods and arguments, and takes
 * extra metadata from Automation.* annotations. It then requires at least one interface and
 * non-negative dispatch identifiers that are unique across all interfaces. Lookups walk the
 * primary interface first, then the further ones through NextInterface. Registration writes the
 * kept XML bytes to a per-user file named after the primary interface, and unregistration deletes
 * that file.
 */
#include "TypeLibrary.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include "AutomationError.h"
#include "AutomationTexts.h"

namespace automation {
namespace {

// Annotations that carry what introspection XML has no element for.
namespace Key {
// These keys are matched exactly, case included, against an annotation's name attribute;
// annotations with other names are ignored.
constexpr QLatin1String LibraryName("Automation.Library.Name");
constexpr QLatin1String LibraryUuid("Automation.Library.Uuid");
constexpr QLatin1String LibraryVersion("Automation.Library.Version");
constexpr QLatin1String LibraryLcid("Automation.Library.Lcid");
constexpr QLatin1String LibraryImports("Automation.Library.Imports");
constexpr QLatin1String InterfaceName("Automation.Interface.Name");
constexpr QLatin1String InterfaceUuid("Automation.Interface.Uuid");
constexpr QLatin1String InterfaceFlags("Automation.Interface.Flags");
constexpr QLatin1String InterfaceBase("Automation.Interface.Base");
constexpr QLatin1String InterfaceHelp("Automation.Interface.HelpString");
constexpr QLatin1String CoClassName("Automation.CoClass.Name");
constexpr QLatin1String CoClassUuid("Automation.CoClass.Uuid");
constexpr QLatin1String CoClassHelp("Automation.CoClass.HelpString");
constexpr QLatin1String DispId("Automation.DispId");
constexpr QLatin1String CallConv("Automation.CallingConvention");
constexpr QLatin1String Returns("Automation.Returns");
}  // namespace Key

// [[noreturn]] lets callers stop checking after the call: every malformed case raises Failed and
// names the origin.
[[noreturn]] void Malformed(const QString& origin, const QString& why) {
    throw AutomationError(ErrorName::Failed,
                          Texts::TypeLibraryMalformed(origin, why));
}

void ApplyLibraryAnnotation(TypeLibrary& lib, TypeLibraryInterface& itf, const QString& name,
                            const QString& value) {
    // Library and coclass keys always land on lib. Interface keys land on the interface passed in,
    // which is the primary one for annotations outside any interface element. An Interface.Name
    // annotation replaces the name derived from the bus name.
    if (name == Key::LibraryName) lib.name = value;
    else if (name == Key::LibraryUuid) lib.uuid = value;
    else if (name == Key::LibraryVersion) lib.version = value;
    else if (name == Key::LibraryLcid) lib.lcid = value;
    else if (name == Key::LibraryImports) lib.imports = value;
    else if (name == Key::InterfaceName) itf.name = value;
    else if (name == Key::InterfaceUuid) itf.uuid = value;
    else if (name == Key::InterfaceFlags) itf.flags = value;
    else if (name == Key::InterfaceBase) itf.base = value;
    else if (name == Key::InterfaceHelp) itf.helpString = value;
    else if (name == Key::CoClassName) lib.coClassName = value;
    else if (name == Key::CoClassUuid) lib.coClassUuid = value;
    else if (name == Key::CoClassHelp) lib.coClassHelpString = value;
}

void ApplyMethodAnnotation(TypeLibraryMethod& method, const QString& name, const QString& value,
                           const QString& origin) {
    if (name == Key::DispId) {
        bool ok = false;
        // Base 0 accepts C-style prefixes: "0x10" is 16, "010" is 8 and "10" is 10. Anything else,
        // including an empty value, raises MalformedDispId.
        method.dispId = value.toInt(&ok, 0);
        if (!ok) Malformed(origin, Texts::MalformedDispId(value));
    } else if (name == Key::CallConv) {
        method.callingConvention = value;
    } else if (name == Key::Returns) {
        method.returns = value;
    }
}

}  // namespace

// Concatenates the bus type signatures of the in-arguments in declaration order: arguments s (in),
// i (out) and v (in) give "sv", and outSignature gives "i".
QString TypeLibraryMethod::inSignature() const {
    QString signature;
    for (const auto& arg : arguments)
        if (!arg.isOut) signature += arg.signature;
    return signature;
}

QString TypeLibraryMethod::outSignature() const {
    QString signature;
    for (const auto& arg : arguments)
        if (arg.isOut) signature += arg.signature;
    return signature;
}

TypeLibrary TypeLibrary::Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AutomationError(ErrorName::Failed,
                              Texts::TypeLibraryUnreadable(path, file.errorString()));
    return Parse(file.readAll(), path);
}

TypeLibrary TypeLibrary::Parse(const QByteArray& xml, const QString& origin) {
    TypeLibrary lib;
    // The raw bytes are kept so RegisterTypeLibrary writes back exactly what was read.
    lib.xml_ = xml;
    // The interface being read: the primary one first, then further ones.
    TypeLibraryInterface* itf = nullptr;
    // Non-null only between a method's start and end tags; arguments and method annotations attach
    // to it only then.
    TypeLibraryMethod* method = nullptr;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        // Closing an element clears the matching pointer. An annotation after a method's end
        // therefore belongs to the interface or library, and an arg or method outside its parent
        // is ignored.
        if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("method")) method = nullptr;
            if (reader.name() == QLatin1String("interface")) itf = nullptr;
            continue;
        }
        if (!reader.isStartElement()) continue;
        const auto attributes = reader.attributes();
        if (reader.name() == QLatin1String("interface")) {
            // The first interface element fills primaryInterface; each later one is appended to
            // furtherInterfaces. The open method is cleared so arguments cannot spill into the new
            // interface.
            if (lib.primaryInterface.busName.isEmpty()) {
                itf = &lib.primaryInterface;
            } else {
                lib.furtherInterfaces.append(TypeLibraryInterface{});
                itf = &lib.furtherInterfaces.last();
            }
            method = nullptr;
            itf->busName = attributes.value(QLatin1String("name")).toString();
            // The short name is the last dotted section: "org.example.Document" gives "Document".
            itf->name = itf->busName.section(QLatin1Char('.'), -1);
        } else if (reader.name() == QLatin1String("method") && itf) {
            itf->methods.append(TypeLibraryMethod{});
            method = &itf->methods.last();
            method->name = attributes.value(QLatin1String("name")).toString();
        } else if (reader.name() == QLatin1String("arg") && method) {
            method->arguments.append(
                {attributes.value(QLatin1String("name")).toString(),
                 attributes.value(QLatin1String("type")).toString(),
                 attributes.value(QLatin1String("direction")) == QLatin1String("out")});
        } else if (reader.name() == QLatin1String("annotation")) {
            const QString name = attributes.value(QLatin1String("name")).toString();
            const QString value = attributes.value(QLatin1String("value")).toString();
            if (method) ApplyMethodAnnotation(*method, name, value, origin);
            else ApplyLibraryAnnotation(lib, itf ? *itf : lib.primaryInterface, name, value);
        }
    }
    // An XML syntax error ends the loop, and it is reported here with the reader's message.
    if (reader.hasError()) Malformed(origin, reader.errorString());
    if (lib.primaryInterface.busName.isEmpty()) Malformed(origin, Texts::NoInterface());
    QList<int> dispIds;
    // Identifiers must be non-negative and unique across all interfaces together: two interfaces
    // that each declare DispId 1 are rejected.
    for (const TypeLibraryInterface* each = &lib.primaryInterface; each; each = lib.NextInterface(each))
        for (const auto& m : each->methods) {
            if (m.dispId < 0) Malformed(origin, Texts::MethodWithoutDispId(m.name));
            if (dispIds.contains(m.dispId)) Malformed(origin, Texts::DispIdUsedTwice(m.dispId));
            dispIds.append(m.dispId);
        }
    return lib;
}

const TypeLibraryInterface* TypeLibrary::NextInterface(const TypeLibraryInterface* itf) const {
    // Precondition: itf is primaryInterface or an element of this library's furtherInterfaces,
    // since the index comes from pointer difference.
    if (itf == &primaryInterface) return furtherInterfaces.isEmpty() ? nullptr : &furtherInterfaces.first();
    const qsizetype at = itf - furtherInterfaces.constData();
    return at + 1 < furtherInterfaces.size() ? &furtherInterfaces[at + 1] : nullptr;
}

const TypeLibraryInterface* TypeLibrary::InterfaceOf(const QString& busName) const {
    for (const TypeLibraryInterface* itf = &primaryInterface; itf; itf = NextInterface(itf))
        if (itf->busName == busName) return itf;
    return nullptr;
}

std::optional<int> TypeLibrary::DispIdOfName(const QString& methodName) const {
    if (const TypeLibraryMethod* method = MethodOfName(methodName)) return method->dispId;
    return std::nullopt;
}

// Identifiers are unique after Parse, so at most one method matches.
const TypeLibraryMethod* TypeLibrary::MethodOfDispId(int dispId) const {
    for (const TypeLibraryInterface* itf = &primaryInterface; itf; itf = NextInterface(itf))
        for (const auto& method : itf->methods)
            if (method.dispId == dispId) return &method;
    return nullptr;
}

// The match is case-insensitive and the first one wins, primary interface first: "getvalue" finds
// "GetValue". Method names are not checked for uniqueness, so a same-named method in a later
// interface is not found this way.
const TypeLibraryMethod* TypeLibrary::MethodOfName(const QString& methodName) const {
    for (const TypeLibraryInterface* itf = &primaryInterface; itf; itf = NextInterface(itf))
        for (const auto& method : itf->methods)
            if (method.name.compare(methodName, Qt::CaseInsensitive) == 0) return &method;
    return nullptr;
}

QString TypeLibraryRegistrationPath(const TypeLibrary& library) {
    // The file goes into dbus-1/interfaces under the per-user generic data folder, usually
    // ~/.local/share, named after the primary interface's bus name.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dataHome + QStringLiteral("/dbus-1/interfaces/") + library.primaryInterface.busName +
           QStringLiteral(".xml");
}

void RegisterTypeLibrary(const TypeLibrary& library) {
    const QString path = TypeLibraryRegistrationPath(library);
    QSaveFile file(path);
    // The steps short-circuit in order: create the folder, open, write every byte, commit.
    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier
    // registration in place.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
        file.write(library.xml()) != library.xml().size() || !file.commit())
        throw AutomationError(ErrorName::Failed, Texts::TypeLibraryNotWritten(path, file.errorString()));
}

void UnregisterTypeLibrary(const TypeLibrary& library) {
    // The result of remove is ignored, so unregistering a library that was never registered is not
    // an error.
    QFile::remove(TypeLibraryRegistrationPath(library));
}

}  // namespace automation
