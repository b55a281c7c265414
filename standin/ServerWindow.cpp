#include "ServerWindow.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTime>
#include <QVBoxLayout>

#include "WindowClass.h"
#include "ZarnikDataServer.h"

namespace {
// The list keeps the last lines only: a server may run for days.
constexpr int KeptLines = 2000;
}  // namespace

ServerWindow::ServerWindow(QWidget* parent)
    : QWidget(parent), objects_(new QLabel(this)), log_(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("ZARNIK!data Server (Stand-in)"));
    auto* title = new QLabel(QStringLiteral("Bietet %1 auf dem Sitzungsbus an")
                                 .arg(QString::fromLatin1(ZarnikDataServer::ProgId)),
                             this);
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setMaximumBlockCount(KeptLines);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(objects_);
    layout->addWidget(log_);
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

void ServerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit shownChanged(true);
}

void ServerWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit shownChanged(false);
}
