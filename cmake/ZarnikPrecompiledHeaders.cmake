# Shared precompiled headers.
#
# Qt's headers are most of what a file of this tree costs to compile: a source of
# a hundred lines spends four fifths of its time reading QtCore and QtDBus. So the
# headers that nearly every file includes are read once per build tree, into a
# precompiled header that a small host target builds and the others reuse.
#
# A reused header must fit the target that includes it. GCC checks on use that the
# macros the header depends on are defined alike, and otherwise reads the headers
# itself (a -Winvalid-pch warning); Clang refuses it when a macro defined for the
# header is missing or differs. Each host therefore links only the Qt modules that
# every target reusing it links too. Other compilers give each target its own.

# zarnik_add_precompiled_headers(<host> LIBRARIES <libs...> HEADERS <headers...>)
# Creates <host>, a target that only builds the precompiled header of <headers>,
# compiled as a target linking <libs> would be.
function(zarnik_add_precompiled_headers host)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;HEADERS")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${host}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header that other targets reuse.\n")
  add_library(${host} OBJECT ${source})
  target_link_libraries(${host} PRIVATE ${arg_LIBRARIES})
  target_precompile_headers(${host} PRIVATE ${arg_HEADERS})
  # Built only for the targets that reuse it.
  set_target_properties(${host} PROPERTIES
    EXCLUDE_FROM_ALL ON
    AUTOMOC OFF
    POSITION_INDEPENDENT_CODE ON
    ZARNIK_PRECOMPILED_HEADERS "${arg_HEADERS}")
endfunction()

# zarnik_use_precompiled_headers(<target> <host>)
# <target> includes the headers of <host> first; its own flags must match the host's.
function(zarnik_use_precompiled_headers target host)
  if(ZARNIK_FUZZ AND target IN_LIST zarnik_fuzzed_libraries)
    # Built with the fuzzers' coverage flags, which a shared header would have to
    # carry too; as unity builds of a few units, they read Qt's headers themselves.
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    get_target_property(headers ${host} ZARNIK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

set(zarnik_qt_headers
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
  <QString> <QStringList> <QTimer> <QVariant>
  <QDBusArgument> <QDBusConnection> <QDBusMessage> <QDBusVariant>
  <functional> <memory> <optional> <string> <vector>)
# The libraries, the stand-in server and the benchmarks: QtCore and QtDBus.
zarnik_add_precompiled_headers(zarnik_pch_qt LIBRARIES Qt6::Core Qt6::DBus
  HEADERS ${zarnik_qt_headers})
# The demos' windows: QtWidgets too.
if(TARGET Qt6::Widgets)
  zarnik_add_precompiled_headers(zarnik_pch_qt_widgets LIBRARIES Qt6::Core Qt6::DBus Qt6::Widgets
    HEADERS ${zarnik_qt_headers}
      <QApplication> <QLabel> <QMessageBox> <QPushButton> <QTextEdit> <QWidget>)
endif()
