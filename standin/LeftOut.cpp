/*
 * Records the entries a listing passes over and turns them into text. Record::add counts every
 * name but keeps at most MaxNamed of them, each rendered by Shown() with its folder in front and
 * cut to MaxShownLength. merge() adds another record under the same cap, and journalLine() quotes
 * the first JournalNamed with their reasons and sums up the rest as a number.
 */
#include "LeftOut.h"

#include "EntryLine.h"
#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "Station.h"

namespace LeftOut {

namespace {

// How many of the names left out the journal quotes.
constexpr int JournalNamed = 20;

bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// The length of the UTF-8 sequence of one character at `at`, or 0 where the bytes there are none.
int SequenceAt(const QByteArray& raw, qsizetype at) {
    const auto lead = static_cast<unsigned char>(raw[at]);
    // The lead byte's high bits give the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a continuation byte or 0xF8 and up gives 0. For "é" as C3 A9, 0xC3 & 0xE0 is
    // 0xC0, so the length is 2.
    const int length = lead < 0x80 ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
    // A sequence cut off by the end of the buffer also gives 0, so the caller escapes its lead
    // byte and goes on with the next byte.
    if (length == 0 || at + length > raw.size()) return 0;
    const QByteArray sequence = raw.mid(at, length);
    // The decoder takes overlong forms, surrogates and values beyond U+10FFFF as
    // replacement characters: only a sequence that comes back the same is one.
    return QString::fromUtf8(sequence).toUtf8() == sequence ? length : 0;
}

}  // namespace

QString ReasonText(Reason reason) {
    switch (reason) {
        case Reason::ControlCharacter:
            return QStringLiteral("Name mit Tabulator, Zeilenumbruch oder Steuerzeichen");
        case Reason::Unspellable:
            return QStringLiteral("Name mit einem Zeichen, das die Station nicht schreibt (/ \\ : * ? \" < > |)");
        case Reason::TooLong:
            return QStringLiteral("Name länger als %1 Zeichen").arg(Station::MaxNameLength);
        case Reason::NotUtf8:
            return QStringLiteral("Name ist kein gültiges UTF-8");
        case Reason::Link:
            return QStringLiteral("symbolische Verknüpfung (auf der Station nicht verfolgt)");
        case Reason::LinkOutside:
            return QStringLiteral("symbolische Verknüpfung aus dem Laufwerk hinaus");
        case Reason::LinkCircle:
            return QStringLiteral("symbolische Verknüpfung auf einen Ordner, in dem sie selbst liegt (Schleife)");
        case Reason::LinkDangling:
            return QStringLiteral("symbolische Verknüpfung ohne Ziel");
        case Reason::NotRegular:
            return LocalFileErrors::NotRegularReason();
        case Reason::Unreadable:
            return QStringLiteral("Art des Eintrags nicht lesbar");
        case Reason::Twice:
            return QStringLiteral("Name kommt ein zweites Mal vor");
        case Reason::NotShort:
            return QStringLiteral("kein Name 8.3, die Gegenstelle kennt keine langen Dateinamen");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

Reason ReasonFor(const QString& name) {
    // Tested in order, control characters first and then length; a name passing both is reported
    // as Unspellable without its characters being checked.
    if (!EntryLine::CanCarry(name)) return Reason::ControlCharacter;
    if (name.size() > Station::MaxNameLength) return Reason::TooLong;
    return Reason::Unspellable;
}

QString Shown(const QByteArray& raw) {
    const QString text = QString::fromUtf8(raw);
    // Valid UTF-8 without control characters is shown as it stands, backslashes included; only the
    // escaped form below doubles a backslash, so that it cannot be mistaken for an escape.
    if (text.toUtf8() == raw && EntryLine::CanCarry(text)) return text;
    QString shown;
    for (qsizetype at = 0; at < raw.size();) {
        const char byte = raw[at];
        const int length = SequenceAt(raw, at);
        // Example: the bytes 'a', 0xFF, TAB give the text a\xFF\t: 'a' is kept, 0xFF becomes two
        // uppercase hex digits, and TAB becomes \t.
        if (length > 1 || (length == 1 && !IsControl(static_cast<unsigned char>(byte)))) {
            if (byte == '\\')
                shown += QStringLiteral("\\\\");
            else
                shown += QString::fromUtf8(raw.mid(at, length));
            at += length;
            continue;
        }
        if (byte == '\t')
            shown += QStringLiteral("\\t");
        else if (byte == '\n')
            shown += QStringLiteral("\\n");
        else if (byte == '\r')
            shown += QStringLiteral("\\r");
        else
            shown += QStringLiteral("\\x%1").arg(
                QString::number(static_cast<unsigned char>(byte), 16).toUpper().rightJustified(2, QLatin1Char('0')));
        ++at;
    }
    return shown;
}

void Record::add(const QString& folder, const QByteArray& raw, Reason reason) {
    ++count_;
    // Beyond MaxNamed only the count grows; journalLine() reports the rest as a number.
    if (named_.size() >= MaxNamed) return;
    // An empty folder argument falls back to the record's own folder_; with both empty the name
    // stands alone.
    const QString& in = folder.isEmpty() ? folder_ : folder;
    // At most MaxShownLength*4 bytes are rendered, so a huge raw name is not escaped in full only
    // to be cut below.
    QString shown = Shown(raw.left(MaxShownLength * 4));
    if (!in.isEmpty()) shown = in + separator_ + shown;
    // The cut counts the folder prefix too, and the ellipsis comes on top of MaxShownLength.
    if (shown.size() > MaxShownLength) shown = shown.left(MaxShownLength) + QStringLiteral("…");
    named_.append({std::move(shown), reason});
}

void Record::merge(const Record& other) {
    count_ += other.count_;
    for (const Named& named : other.named_) {
        // The other record's whole count is added even when its names no longer fit.
        if (named_.size() >= MaxNamed) break;
        named_.append(named);
    }
}

QString Record::journalLine() const {
    QStringList quoted;
    for (const Named& named : named_.mid(0, JournalNamed))
        quoted << QStringLiteral("%1 (%2)").arg(ServerTexts::Quoted(named.name), ReasonText(named.reason));
    // Example: count_ 25 with 25 names kept gives 20 quoted names and "und 5 weitere"; count_ 3
    // gives three quoted names and no tail.
    if (count_ > quoted.size())
        quoted << QStringLiteral("und %1 weitere").arg(EntryLine::GroupedSize(count_ - quoted.size()));
    return QStringLiteral("Nicht aufgeführt: %1").arg(quoted.join(QStringLiteral(", ")));
}

}  // namespace LeftOut
