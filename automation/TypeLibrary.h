// A type library: the description of an exported interface (library, interface,
// methods, their identifiers, versions and help strings), read from a D-Bus
// introspection XML whose annotations carry what XML has no element for.
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

namespace automation {

struct TypeLibraryArgument {
    QString name;
    QString signature;  // D-Bus type: "n", "i", "v", "s", ...
    bool isOut = false;
};

struct TypeLibraryMethod {
    QString name;
    int dispId = -1;
    QString callingConvention;  // e.g. "stdcall"
    QString returns;            // e.g. "HRESULT"
    QList<TypeLibraryArgument> arguments;  // in and out, in XML order
    QString inSignature() const;
    QString outSignature() const;
};

struct TypeLibraryInterface {
    QString busName;     // the interface's name on the bus, e.g. "Lib.IFoo"
    QString name;        // the automation name, e.g. "IFoo"
    QString uuid;
    QString flags;       // e.g. "dual oleautomation dispatchable"
    QString base;        // e.g. "IDispatch"
    QString helpString;
    QList<TypeLibraryMethod> methods;
};

class TypeLibrary {
public:
    // Reads a library from its XML (a Qt resource path works). Raises AutomationError on
    // a missing file or malformed description.
    static TypeLibrary Load(const QString& path);
    static TypeLibrary Parse(const QByteArray& xml, const QString& origin);

    QString name, uuid, version, lcid, imports;
    QString coClassName, coClassUuid, coClassHelpString;
    // The first interface of the XML: the one dispatched, named by the registration.
    TypeLibraryInterface primaryInterface;
    // The interfaces after it, which the object answers on the bus as well (an
    // extension of the facility's one dispatch interface).
    QList<TypeLibraryInterface> furtherInterfaces;

    // The interface of that name on the bus, or null.
    const TypeLibraryInterface* InterfaceOf(const QString& busName) const;

    // Name lookup over every interface (case-insensitive, as the facility's), or
    // nullopt for an unknown name. Dispatch identifiers are unique in a library.
    std::optional<int> DispIdOfName(const QString& methodName) const;
    const TypeLibraryMethod* MethodOfDispId(int dispId) const;
    const TypeLibraryMethod* MethodOfName(const QString& methodName) const;

    const QByteArray& xml() const { return xml_; }

    // The interface after `itf` (the primary one, then the further ones in order), or null.
    const TypeLibraryInterface* NextInterface(const TypeLibraryInterface* itf) const;

private:
    QByteArray xml_;
};

// Installs the library's XML as $XDG_DATA_HOME/dbus-1/interfaces/<interface>.xml
// (default ~/.local/share). Raises AutomationError when it cannot be written.
void RegisterTypeLibrary(const TypeLibrary& library);
// Removes that file; a library that was not registered is not an error.
void UnregisterTypeLibrary(const TypeLibrary& library);
// Where registration puts the library's XML.
QString TypeLibraryRegistrationPath(const TypeLibrary& library);

}  // namespace automation
