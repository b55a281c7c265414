#include "ServerWindow.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>

#include "ServerTexts.h"
#include "WindowClass.h"
#include "ZarnikDataServer.h"

namespace {
// The list keeps the last lines only: a server may run for days.
constexpr int KeptLines = 2000;
constexpr int TransferPollMs = 250;
// The speed shown is that of the last second.
constexpr qint64 SpeedWindowMs = 1000;
// The bar counts in thousandths: a file of any size fits its int range.
constexpr int BarSteps = 1000;
}  // namespace

ServerWindow::ServerWindow(QWidget* parent)
    : QWidget(parent),
      objects_(new QLabel(this)),
      transferText_(new QLabel(this)),
      transferBar_(new QProgressBar(this)),
      log_(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("ZARNIK!data Server (Stand-in)"));
    auto* title = new QLabel(QStringLiteral("Bietet %1 auf dem Sitzungsbus an")
                                 .arg(QString::fromLatin1(ZarnikDataServer::ProgId)),
                             this);
    log_->setReadOnly(true);
    // Long lines wrap at the window's width, which a person may widen: no line is
    // cut, and no horizontal bar hides the newest one.
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_->setMaximumBlockCount(KeptLines);
    // The list follows its newest line while it stands at the end, also when the
    // transfer's bar comes or goes and the list's height changes; a person who
    // scrolled back keeps their place.
    QScrollBar* scroll = log_->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) { followLog_ = value >= scroll->maximum(); });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (followLog_) scroll->setValue(maximum);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(objects_);
    layout->addWidget(transferText_);
    layout->addWidget(transferBar_);
    layout->addWidget(log_);
    transferBar_->setRange(0, BarSteps);
    transferBar_->hide();
    transferText_->setText(QStringLiteral("Keine Übertragung"));
    clock_.start();
    connect(&transferPoll_, &QTimer::timeout, this, &ServerWindow::showTransfers);
    resize(560, 360);
    setObjectCount(0);
    new platform::WindowClassDeclaration(this, QString::fromLatin1(ZarnikDataServer::WindowClass));
}

void ServerWindow::addActivity(const QString& line) {
    log_->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss  ")) + line);
}

void ServerWindow::setObjectCount(int count) {
    objects_->setText(QStringLiteral("Objekte: %1").arg(count));
}

void ServerWindow::setTransferSource(std::function<std::vector<Transfer>()> source) {
    transferSource_ = std::move(source);
    if (isVisible()) transferPoll_.start(TransferPollMs);
    showTransfers();
}

void ServerWindow::showTransfers() {
    const std::vector<Transfer> transfers = transferSource_ ? transferSource_() : std::vector<Transfer>();
    if (transfers.empty()) {
        transferBar_->hide();
        transferText_->setText(QStringLiteral("Keine Übertragung"));
        shownName_.clear();
        samples_.clear();
        return;
    }
    const Transfer& shown = transfers.front();
    if (shown.name != shownName_ || (!samples_.empty() && shown.done < samples_.back().second)) samples_.clear();
    shownName_ = shown.name;
    const qint64 now = clock_.elapsed();
    samples_.emplace_back(now, shown.done);
    while (samples_.size() > 2 && now - samples_[1].first >= SpeedWindowMs) samples_.pop_front();
    const QLocale locale = ServerTexts::TextLocale();
    QString text = QStringLiteral("Übertragung: %1").arg(shown.name);
    if (transfers.size() > 1) text += QStringLiteral(" (und %1 weitere)").arg(transfers.size() - 1);
    const int permille = shown.total > 0 ? static_cast<int>(shown.done * BarSteps / shown.total) : BarSteps;
    QString onBar = QStringLiteral("%1 von %2 Bytes (%3 %)")
                        .arg(locale.toString(shown.done), locale.toString(shown.total), locale.toString(permille / 10));
    const qint64 span = samples_.back().first - samples_.front().first;
    if (span > 0) {
        const qint64 perSecond = (samples_.back().second - samples_.front().second) * 1000 / span;
        onBar += QStringLiteral(", %1/s").arg(locale.formattedDataSize(perSecond, 1, QLocale::DataSizeTraditionalFormat));
    }
    transferText_->setText(text);
    // The bytes and the speed on the bar itself: the name may fill the line above.
    transferBar_->setFormat(onBar);
    transferBar_->setValue(permille);
    transferBar_->show();
}

void ServerWindow::showEvent(QShowEvent* event) {
    if (transferSource_) transferPoll_.start(TransferPollMs);
    QWidget::showEvent(event);
    emit shownChanged(true);
}

void ServerWindow::hideEvent(QHideEvent* event) {
    transferPoll_.stop();
    QWidget::hideEvent(event);
    emit shownChanged(false);
}
