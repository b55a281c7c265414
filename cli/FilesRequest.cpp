#include "FilesRequest.h"

#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataControlNotifier.h>

#include <QObject>
#include <optional>

#include "Interrupt.h"
#include "Output.h"
#include "RemotePath.h"
#include "Session.h"
#include "Texts.h"

namespace cli::FilesRequest {

namespace {

// The control refuses a tree with this code where the server would have to be
// asked for each file (it has no request of many files).
constexpr int32_t NotPossible = 0xFFFD;  // 65533

// Where the file `name` of the request lies (or goes) on the station.
QString OnStation(const Order& order, const QString& name) {
    if (!order.upload || order.remoteFolder.startsWith(QLatin1Char('/')))
        return RemotePath::Join(order.remoteFolder, name);
    return RemotePath::Join(order.remoteFolder,
                            QString(name).replace(QLatin1Char('/'), QLatin1Char('\\')));
}

// Names each entry the walk left out: on the station for a download, here for an upload.
bool TellLeftOut(Session& session, const Order& order) {
    const Session::LeftOut leftOut = session.LeftOutOfListing();
    for (const auto& [name, reason] : leftOut.named)
        Output::Complain(
            order.upload
                ? Texts::LeftOutHere(order.localFolder + QLatin1Char('/') + name, reason)
                : Texts::LeftOutByStation(session.Number(), OnStation(order, name), reason));
    if (const qint64 more = leftOut.count - qint64(leftOut.named.size()); more > 0)
        Output::Complain(
            order.upload ? Texts::MoreLeftOutHere(order.localFolder, more)
                         : Texts::MoreLeftOutByStation(session.Number(), order.remoteFolder, more));
    return leftOut.count > 0;
}

}  // namespace

Result Run(Session& session, const Order& order) {
    Result result;
    uint32_t flags = 0;
    if (order.move) flags |= TZarnikDataControl::FilesMove;
    if (order.tree) flags |= TZarnikDataControl::FilesTree;
    // A full disk here matters only for what arrives here.
    const QString arrivingHere = order.upload ? QString() : order.localFolder;
    const auto failureOf = [&](const QString& shown, qint32 code, const QString& text) {
        return order.upload ? session.UploadFailureOf(shown, code, text)
                            : session.FailureOf(shown, code, text, arrivingHere);
    };
    // The first file that failed is thrown at the end; each later one is named as it ends.
    std::optional<Failure> first;
    QObject context;
    QObject::connect(session.Control().Notifier(), &TZarnikDataControlNotifier::FileEnded, &context,
                     [&](const QString& name, qint32 code, const QString& text, qint64) {
                         if (code == 0 || session.Interruption().Requested()) return;
                         Failure failure = failureOf(OnStation(order, name), code, text);
                         if (!first)
                             first = std::move(failure);
                         else
                             Output::Complain(failure.message);
                     });
    const Session::Outcome outcome =
        order.upload ? session.TryUploadFiles(order.names, flags, order.label)
                     : session.TryDownloadFiles(order.names, flags, order.label);
    if (!order.upload && outcome.refused && outcome.code == NotPossible && order.tree)
        return result;
    result.ran = true;
    if (order.tree) result.leftOut = TellLeftOut(session, order);
    if (first) throw *first;
    if (!outcome.succeeded) throw failureOf(order.remoteFolder, outcome.code, outcome.text);
    return result;
}

}  // namespace cli::FilesRequest
