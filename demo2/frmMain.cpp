// The window: controls, places, keys and the three event handlers.
#include "frmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QTextDocument>

#include "AutomationError.h"
#include "Demo2Texts.h"
#include "RunTimeError.h"

namespace {

// 15 twips are one pixel at 96 dots per inch.
int Twips(int twips) { return qRound(twips / 15.0); }
QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

// The window's icon: a folder with an arrow down, drawn here rather than shipped.
QIcon Demo2Icon() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(120, 90, 20), 1.5));
    painter.setBrush(QColor(240, 200, 80));
    painter.drawRoundedRect(QRectF(2, 9, 28, 20), 3, 3);
    painter.drawRect(QRectF(3, 6, 11, 5));
    painter.setPen(QPen(QColor(20, 70, 160), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(16, 12), QPointF(16, 25));
    painter.drawPolyline(QPolygonF({QPointF(11, 20), QPointF(16, 25), QPointF(21, 20)}));
    return QIcon(picture);
}

}  // namespace

frmMain::frmMain(QString componentClassId, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      componentClassId_(std::move(componentClassId)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromUtf8(Demo2Texts::WindowCaption));
    setWindowIcon(Demo2Icon());
    setFixedSize(Twips(8925), Twips(4800));

    redLog = new QTextEdit(this);
    redLog->setObjectName(QStringLiteral("redLog"));
    redLog->setGeometry(TwipsRect(240, 240, 8535, 3615));
    redLog->setReadOnly(true);
    redLog->setLineWrapMode(QTextEdit::NoWrap);
    redLog->setAcceptRichText(false);
    redLog->setTabChangesFocus(true);
    QPalette logPalette = redLog->palette();
    logPalette.setColor(QPalette::Base, palette().color(QPalette::Button));
    redLog->setPalette(logPalette);

    cmdStart = new QPushButton(QString::fromUtf8(Demo2Texts::StartCaption), this);
    cmdStart->setObjectName(QStringLiteral("cmdStart"));
    cmdStart->setGeometry(TwipsRect(4560, 4080, 2000, 500));
    QFont startFont(QString::fromUtf8(Demo2Texts::NormalFace));
    startFont.setPointSizeF(8.25);
    startFont.setBold(true);
    cmdStart->setFont(startFont);
    cmdStart->setDefault(true);

    cmdCancel = new QPushButton(QString::fromUtf8(Demo2Texts::CancelCaption), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(TwipsRect(6840, 4080, 2000, 500));
    cmdCancel->setEnabled(false);

    lblTime = new QLabel(this);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    lblTime->setGeometry(TwipsRect(240, 3960, 2535, 495));

    setTabOrder(redLog, cmdStart);
    setTabOrder(cmdStart, cmdCancel);
    redLog->setFocus();

    connect(cmdStart, &QPushButton::clicked, this, &frmMain::cmdStart_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmMain::cmdCancel_Click);
    // A plain window has no default and cancel buttons of its own: the keys click them
    // while they are enabled.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            if (cmdStart->isEnabled()) cmdStart->click();
        });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (cmdCancel->isEnabled()) cmdCancel->click();
    });

    // In the centre of the screen when it first shows.
    if (const QScreen* where = screen()) move(where->availableGeometry().center() - rect().center());
}

frmMain::~frmMain() = default;

QString frmMain::LogText() const {
    // Each written "\r\n" is one paragraph break in the view.
    QString text = redLog->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QString::fromLatin1(Demo2Texts::LineEnd));
    return text;
}

void frmMain::cmdStart_Click() {
    if (running_) return;  // Start is disabled during a run; a direct call must not nest one
    running_ = true;
    cmdStart->setEnabled(false);
    cmdCancel->setEnabled(true);
    lastOutcome_ = demoshared::RunOutcome::Failed;
    lastFailure_.clear();
    DoEvents();
    // The handler of this method: any error of the run ends here, without a message;
    // what it was is kept for LastRunFailure().
    try {
        Action();
    } catch (const TRunTimeError& error) {
        if (error.Number() != Demo2Texts::AbortNumber) NoteFailure(error.Description());
    } catch (const automation::AutomationError& error) {
        NoteFailure(error.message());
    } catch (const std::exception& error) {
        NoteFailure(QString::fromUtf8(error.what()));
    }
    cmdStart->setEnabled(true);
    cmdCancel->setEnabled(false);
    running_ = false;
    emit RunFinished();
}

void frmMain::cmdCancel_Click() { FAbort = true; }

void frmMain::NoteFailure(const QString& cause) {
    if (lastOutcome_ == demoshared::RunOutcome::Completed) lastOutcome_ = demoshared::RunOutcome::Failed;
    if (lastFailure_.isEmpty()) lastFailure_ = cause;
}

void frmMain::Form_QueryUnload() {
    if (cmdCancel->isEnabled()) cmdCancel_Click();
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_QueryUnload();
    event->accept();
}

void frmMain::DoEvents() { QCoreApplication::processEvents(); }
