/*
 * Installs a Qt message handler that drops one exact warning text and forwards every other message
 * to the handler that was in place before.
 */
#include "QuietQtNotices.h"

#include <QtGlobal>
#include <QString>

namespace platform {

namespace {

QtMessageHandler previousHandler = nullptr;

bool IsPluginNotice(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()");
}

void FilterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsPluginNotice(type, message)) return;
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void QuietQtNotices() {
    static bool installed = false;
    // Without this guard, a second call would record the filter as its own previous handler and
    // recurse on every message.
    if (installed) return;
    installed = true;
    previousHandler = qInstallMessageHandler(FilterMessage);
}

}  // namespace platform
