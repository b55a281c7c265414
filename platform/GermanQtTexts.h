// Qt's own texts that a person reads in these programs (the command-line help
// and its errors) in German, without Qt's translation files.
#pragma once

class QCoreApplication;

namespace platform {

// Installs a translator for those texts on the application; call it right after
// the application object exists, before a command line is parsed.
void InstallGermanQtTexts(QCoreApplication& application);

}  // namespace platform
