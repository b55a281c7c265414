/*
 * Checks the callback type library built by TZarnikDataMessageHandler: its identity, its dispatch
 * interface and its two further interfaces, each written as a D-Bus interface description. The
 * tests cover lookups by method name without regard to case, by dispatch id and by bus name. They
 * also cover registering, which writes the description under $XDG_DATA_HOME/dbus-1/interfaces, and
 * removing it again. The last part is the parser refusing malformed XML, a method without a
 * dispatch id, and one id used in two interfaces.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "AutomationError.h"
#include "TypeLibrary.h"
#include "ZarnikDataMessageHandler.h"

using namespace automation;

TEST(CallbackTypeLibrary, CarriesEveryIdentifierOfTheCallbackInterface) {
    const TypeLibrary& lib = TZarnikDataMessageHandler::TypeLibrary();
    EXPECT_EQ(lib.name, QStringLiteral("ZarnikDataMessageHandler"));
    EXPECT_EQ(lib.uuid, QStringLiteral("{548F9EC5-00EB-11D4-A344-525400EA3749}"));
    EXPECT_EQ(lib.version, QStringLiteral("1.0"));
    // Base 0 lets toInt read a C-style hex prefix in the stored string.
    EXPECT_EQ(lib.lcid.toInt(nullptr, 0), 0x409);
    EXPECT_FALSE(lib.imports.isEmpty());
    const TypeLibraryInterface& itf = lib.primaryInterface;
    EXPECT_EQ(itf.name, QStringLiteral("IZarnikDataMessageHandler"));
    EXPECT_EQ(itf.busName, QStringLiteral("ZarnikDataMessageHandler.IZarnikDataMessageHandler"));
    EXPECT_EQ(itf.uuid, QStringLiteral("{548F9EC6-00EB-11D4-A344-525400EA3749}"));
    EXPECT_EQ(itf.helpString, QStringLiteral("Dispatch-Schnittstelle für ZarnikDataMessageHandler-Objekt"));
    EXPECT_TRUE(itf.flags.contains(QStringLiteral("dual")));
    EXPECT_TRUE(itf.flags.contains(QStringLiteral("oleautomation")));
    EXPECT_TRUE(itf.flags.contains(QStringLiteral("dispatchable")));
    EXPECT_EQ(itf.base, QStringLiteral("IDispatch"));
    EXPECT_EQ(lib.coClassName, QStringLiteral("ZarnikDataMessageHandler"));
    EXPECT_EQ(lib.coClassUuid, QStringLiteral("{548F9EC8-00EB-11D4-A344-525400EA3749}"));
    EXPECT_EQ(lib.coClassHelpString, QStringLiteral("ZarnikDataMessageHandler Objekt"));

    ASSERT_EQ(itf.methods.size(), 1);
    const TypeLibraryMethod& method = itf.methods[0];
    EXPECT_EQ(method.name, QStringLiteral("PutMessage"));
    EXPECT_EQ(method.dispId, 1);
    EXPECT_EQ(method.callingConvention, QStringLiteral("stdcall"));
    EXPECT_EQ(method.returns, QStringLiteral("HRESULT"));
    // D-Bus signature codes: an int16, an int32, a variant and an int32 go in, and one int32 comes
    // back.
    EXPECT_EQ(method.inSignature(), QStringLiteral("nivi"));
    EXPECT_EQ(method.outSignature(), QStringLiteral("i"));
    EXPECT_EQ(lib.DispIdOfName(QStringLiteral("putmessage")), 1);  // name lookup ignores case
    // An unknown name gives an empty optional, not a default id.
    EXPECT_FALSE(lib.DispIdOfName(QStringLiteral("GetMessage")).has_value());
}

// XDG_DATA_HOME is pointed at a temporary folder so that registering does not touch the real user
// data, and the saved value is put back at the end. The file name is the bus name plus ".xml", and
// its content must equal lib.xml() byte for byte.
TEST(CallbackTypeLibrary, RegistersAndUnregistersInTheUsersDataFolder) {
    QTemporaryDir dataHome;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    const TypeLibrary& lib = TZarnikDataMessageHandler::TypeLibrary();
    const QString path = dataHome.path() +
                         QStringLiteral("/dbus-1/interfaces/ZarnikDataMessageHandler.IZarnikDataMessageHandler.xml");
    EXPECT_EQ(TypeLibraryRegistrationPath(lib), path);
    RegisterTypeLibrary(lib);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), lib.xml());
    UnregisterTypeLibrary(lib);
    EXPECT_FALSE(QFile::exists(path));
    UnregisterTypeLibrary(lib);  // twice is harmless
    qputenv("XDG_DATA_HOME", saved);
}

// Each input must throw AutomationError. The third shows that every method needs an
// Automation.DispId annotation.
TEST(TypeLibraryParsing, RefusesMalformedDescriptions) {
    const QByteArray broken[] = {
        "<node><interface name='A.B'>",                                       // not well-formed
        "<node/>",                                                            // no interface
        "<node><interface name='A.B'><method name='M'/></interface></node>",  // no dispatch id
    };
    for (const QByteArray& xml : broken)
        EXPECT_THROW(TypeLibrary::Parse(xml, QStringLiteral("test")), AutomationError) << xml.constData();
}

// The further interfaces keep the order Entries, then Files. InterfaceOf returns the address of
// the stored interface itself, or nullptr for an unknown bus name. Dispatch id lookups in either
// direction search every interface, not only the primary one.
TEST(CallbackTypeLibrary, CarriesTheEntriesAndFilesInterfacesBesideTheDispatchInterface) {
    const TypeLibrary& lib = TZarnikDataMessageHandler::TypeLibrary();
    ASSERT_EQ(lib.furtherInterfaces.size(), 2);
    const TypeLibraryInterface& entries = lib.furtherInterfaces[0];
    EXPECT_EQ(entries.busName, QStringLiteral("ZarnikDataMessageHandler.Entries"));
    EXPECT_EQ(lib.InterfaceOf(entries.busName), &entries);
    EXPECT_EQ(lib.InterfaceOf(lib.primaryInterface.busName), &lib.primaryInterface);
    EXPECT_EQ(lib.InterfaceOf(QStringLiteral("ZarnikDataMessageHandler.Anders")), nullptr);
    ASSERT_EQ(entries.methods.size(), 1);
    EXPECT_EQ(entries.methods[0].name, QStringLiteral("PutEntries"));
    // An array of structs of int16 and string; the method returns nothing, so its out signature is
    // an empty QString.
    EXPECT_EQ(entries.methods[0].inSignature(), QStringLiteral("a(ns)"));
    EXPECT_EQ(entries.methods[0].outSignature(), QString());
    EXPECT_EQ(lib.DispIdOfName(QStringLiteral("putentries")), entries.methods[0].dispId);
    EXPECT_EQ(lib.MethodOfDispId(entries.methods[0].dispId), &entries.methods[0]);
    const TypeLibraryInterface& files = lib.furtherInterfaces[1];
    EXPECT_EQ(files.busName, QStringLiteral("ZarnikDataMessageHandler.Files"));
    ASSERT_EQ(files.methods.size(), 1);
    EXPECT_EQ(files.methods[0].name, QStringLiteral("PutFiles"));
    // An array of structs of string, int32, string and int64.
    EXPECT_EQ(files.methods[0].inSignature(), QStringLiteral("a(sisx)"));
    EXPECT_EQ(files.methods[0].outSignature(), QString());
    EXPECT_EQ(lib.DispIdOfName(QStringLiteral("PutFiles")), files.methods[0].dispId);
    // The library's own identity stays that of the dispatch interface.
    EXPECT_EQ(lib.primaryInterface.name, QStringLiteral("IZarnikDataMessageHandler"));
}

// Dispatch ids are looked up across all interfaces, so the same id 1 in two interfaces makes
// parsing fail.
TEST(TypeLibraryParsing, RefusesADispatchIdentifierGivenTwiceAcrossInterfaces) {
    const QByteArray xml =
        "<node><interface name='A.B'><method name='M'>"
        "<annotation name='Automation.DispId' value='1'/></method></interface>"
        "<interface name='A.C'><method name='N'>"
        "<annotation name='Automation.DispId' value='1'/></method></interface></node>";
    EXPECT_THROW(TypeLibrary::Parse(xml, QStringLiteral("test")), AutomationError);
}
