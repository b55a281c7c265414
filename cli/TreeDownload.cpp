#include "TreeDownload.h"

#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataControlNotifier.h>

#include <QObject>
#include <optional>

#include "Interrupt.h"
#include "Output.h"
#include "RemotePath.h"
#include "Session.h"
#include "Texts.h"

namespace cli::TreeDownload {

namespace {

// The control refuses a tree with this code where the server would have to be
// asked for each file (it has no request of many files).
constexpr int32_t NotPossible = 0xFFFD;  // 65533

}  // namespace

Result Run(Session& session, const Order& order) {
    Result result;
    uint32_t flags = 0;
    if (order.move) flags |= TZarnikDataControl::FilesMove;
    if (order.tree) flags |= TZarnikDataControl::FilesTree;
    // The first file that failed is thrown at the end; each later one is named as it ends.
    std::optional<Failure> first;
    QObject context;
    QObject::connect(session.Control().Notifier(), &TZarnikDataControlNotifier::FileEnded, &context,
                     [&](const QString& name, qint32 code, const QString& text, qint64) {
                         if (code == 0 || session.Interruption().Requested()) return;
                         Failure failure = session.FailureOf(RemotePath::Join(order.remoteFolder, name), code,
                                                             text, order.localFolder);
                         if (!first)
                             first = std::move(failure);
                         else
                             Output::Complain(failure.message);
                     });
    const Session::Outcome outcome = session.TryDownloadFiles(order.names, flags, order.label);
    if (outcome.refused && outcome.code == NotPossible && order.tree) return result;
    result.ran = true;
    if (order.tree) {
        const Session::LeftOut leftOut = session.LeftOutOfListing();
        for (const auto& [name, reason] : leftOut.named)
            Output::Complain(Texts::LeftOutByStation(session.Number(), RemotePath::Join(order.remoteFolder, name),
                                                     reason));
        if (leftOut.count > qint64(leftOut.named.size()))
            Output::Complain(Texts::MoreLeftOutByStation(session.Number(), order.remoteFolder,
                                                         leftOut.count - qint64(leftOut.named.size())));
        result.leftOut = leftOut.count > 0;
    }
    if (first) throw *first;
    if (!outcome.succeeded) session.Fail(order.remoteFolder, outcome.code, outcome.text, order.localFolder);
    return result;
}

}  // namespace cli::TreeDownload
