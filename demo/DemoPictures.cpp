/*
 * Draws the button pictures at run time as stroked vector paths. Each public function supplies a
 * path; Picture draws that path into two square pixmaps, red for the normal state and grey with a
 * white offset copy for the disabled state, and puts both into one icon.
 */
#include "DemoPictures.h"

#include <functional>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace DemoPictures {
namespace {

using Shape = std::function<QPainterPath()>;

// The pixmap starts transparent, so only the stroke shows on the button. An invalid emboss colour
// skips the offset copy.
QPixmap Draw(int size, const Shape& shape, const QColor& colour, const QColor& emboss) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = shape();
    // A greyed picture is drawn twice: a light copy one pixel down and right, then grey.
    if (emboss.isValid()) {
        painter.setPen(QPen(emboss, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path.translated(1, 1));
    }
    painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    return pixmap;
}

QIcon Picture(int size, const Shape& shape) {
    QIcon icon;
    icon.addPixmap(Draw(size, shape, QColor(0xC0, 0, 0), QColor()), QIcon::Normal);
    icon.addPixmap(Draw(size, shape, QColor(0x80, 0x80, 0x80), QColor(0xFF, 0xFF, 0xFF)), QIcon::Disabled);
    return icon;
}

}  // namespace

QIcon CheckMark() {
    return Picture(16, [] {
        QPainterPath path;
        path.moveTo(2.5, 8.5);
        path.lineTo(6.0, 12.5);
        path.lineTo(13.5, 3.0);
        return path;
    });
}

QIcon Cross() {
    return Picture(18, [] {
        QPainterPath path;
        path.moveTo(4.0, 4.0);
        path.lineTo(13.5, 13.5);
        // The second moveTo starts a separate stroke, so the two diagonals are drawn as lines that
        // are not joined at a corner.
        path.moveTo(13.5, 4.0);
        path.lineTo(4.0, 13.5);
        return path;
    });
}

}  // namespace DemoPictures
