/*
 * Paints the application icon in code and builds the modal About box around it. Every icon size
 * goes through the same painting routine, which works in fixed 64-unit coordinates, and the box
 * asks the finished icon for the pixmap it shows. The box has a fixed size, with positions given
 * in dialog units derived from its font.
 */
#include "app/about_box.h"

#include "app/dialog_layout.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace lumenfold {

namespace {
// The same picture as res/lumenfold.svg (a 64 x 64 canvas): a dark tile with a grid, a
// closed level curve in the colour map's red-to-blue run and sample points on it.
QImage draw_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the area outside the tile's rounded corners is
    // never painted, so it must be cleared first.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are canvas units. At size 16 the factor is 0.25, so the curve's
    // 4-unit pen comes out one pixel wide.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1b, 0x26, 0x3b));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(QPen(QColor(0x3e, 0x54, 0x7a), 1));
    for (int k = 12; k <= 52; k += 8) {
        p.drawLine(QPointF(k, 8), QPointF(k, 56));
        p.drawLine(QPointF(8, k), QPointF(56, k));
    }
    QPainterPath curve;
    // The last of the four segments ends at the starting point (32, 12), which closes the outline.
    curve.moveTo(32, 12);
    curve.cubicTo(46, 12, 54, 22, 52, 32);
    curve.cubicTo(50, 44, 40, 52, 30, 52);
    curve.cubicTo(18, 52, 10, 44, 12, 32);
    curve.cubicTo(14, 20, 22, 12, 32, 12);
    QLinearGradient g(QPointF(12, 12), QPointF(52, 52));
    g.setColorAt(0.0, QColor(255, 0, 0));
    g.setColorAt(0.33, QColor(255, 255, 0));
    g.setColorAt(0.66, QColor(0, 255, 128));
    g.setColorAt(1.0, QColor(0, 64, 255));
    p.setPen(QPen(QBrush(g), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the tile's dark brush would still be active and would fill the curve's inside,
    // hiding the grid.
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF dots[] = {{32, 12}, {52, 32}, {30, 52}, {12, 32}, {45, 16}, {19, 47}};
    // Drawn last to lie on top of the curve. At 4.8 units across, the dots are slightly wider than
    // the 4-unit stroke. The first four sit where the curve's segments join.
    for (const QPointF& d : dots) p.drawEllipse(d, 2.4, 2.4);
    return img;
}
}  // namespace

QIcon app_icon() {
    QIcon icon;
    // Each size is painted afresh instead of scaled from one bitmap, which keeps the edges sharp.
    for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(draw_icon(s)));
    return icon;
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("about_box"));
    setWindowTitle(QStringLiteral("Lumenfold"));
    setModal(true);
    setFont(dialog_font());
    // Measures the dialog's font, so setFont has to come first.
    DialogUnits du(font());
    setFixedSize(du.x(235), du.y(55));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("about_icon"));
    icon->setGeometry(du.rect(11, 10, 20, 20));
    // Both sides use the horizontal unit, so the requested pixmap is square even though horizontal
    // and vertical units can differ.
    icon->setPixmap(app_icon().pixmap(du.x(20), du.x(20)));
    QLabel* text = place_label(this, du,
                               QStringLiteral("Lumenfold 0.1\nFormula sampling on grids and level-set "
                                              "reconstruction of curves and surfaces from points, in 2D and 3D."),
                               QRect(40, 8, 132, 42), LabelStyle::left);
    text->setObjectName(QStringLiteral("about_text"));
    text->setWordWrap(true);
    QPushButton* ok = place_button(this, du, QStringLiteral("OK"), QRect(178, 7, 50, 14), QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace lumenfold
