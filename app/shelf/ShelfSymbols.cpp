/*
 * Draws named symbols in a given colour and size, from two sources. Names in the glyph table are
 * vector drawings made in a 24 x 24 box and scaled to fit; the other known names map to icons of
 * the desktop theme, which are rendered and then tinted. paintShelfSymbol looks in the glyph table
 * first, so a name in both tables is drawn here and needs no icon theme. A name neither source can
 * serve paints nothing, and shelfHasSymbol tells a caller so beforehand. Both tables are built on
 * first use and not changed afterwards.
 */
#include "app/shelf/ShelfSymbols.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>

#include <cmath>
#include <functional>

namespace brevold {

namespace {

// Glyphs are drawn in a 24 x 24 design box.
struct Glyph {
    // Gets a painter already moved and scaled to the design box, with a pen and a brush of the
    // same colour. The painter still carries the caller's own pen and brush, so a drawing has to
    // set those it uses. The pen's width is in design units and grows with the symbol. What a
    // drawing changes on the painter is undone by paintShelfSymbol.
    std::function<void(QPainter&, const QPen&, const QBrush&)> draw;
};

// The radius is in design units, the same for both axes. Returning a path rather than drawing at
// once lets a caller cut shapes out of it or join others to it, as the filled tray does.
QPainterPath roundedRect(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// The tray's box with its open front, shared by the empty and the filled tray.
void drawTrayOutline(QPainter& p, const QPen& pen) {
    p.setPen(pen);
    // The lip below is an open path, and drawPath would fill it as if it were closed under a
    // leftover brush.
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    // The lip runs from wall to wall, x 3 to 21, and dips from 13 to 16 in the middle; its ends
    // lie on the sides of the box drawn after it.
    tray.moveTo(3, 13);
    tray.lineTo(8, 13);
    tray.lineTo(9.5, 16);
    tray.lineTo(14.5, 16);
    tray.lineTo(16, 13);
    tray.lineTo(21, 13);
    p.drawPath(tray);
    p.drawPath(roundedRect(3, 5, 18, 15, 3));
}

const QHash<QString, Glyph>& glyphs() {
    // Built once, by the first caller, and shared read-only from then on. Inserting a name twice
    // would keep only the later drawing.
    static const QHash<QString, Glyph> table = [] {
        QHash<QString, Glyph> t;
        // Lines take no fill, so the brush is left alone here; a drawing that uses drawPath,
        // drawPolygon or drawEllipse has to set it.
        t.insert("plus", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.drawLine(QPointF(12, 4), QPointF(12, 20));
                     p.drawLine(QPointF(4, 12), QPointF(20, 12));
                 }});
        // The still stand-in for a spinner when motion is reduced.
        t.insert("hourglass", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawLine(QPointF(6, 3.5), QPointF(18, 3.5));
                     p.drawLine(QPointF(6, 20.5), QPointF(18, 20.5));
                     // Both sides go in one path: moveTo starts the second without joining it to
                     // the first. They mirror each other about x = 12, 7.5 against 16.5 and 11
                     // against 13, which leaves a neck 2 units wide.
                     QPainterPath glass;
                     glass.moveTo(7.5, 3.5);
                     glass.cubicTo(7.5, 9, 11, 10, 11, 12);
                     glass.cubicTo(11, 14, 7.5, 15, 7.5, 20.5);
                     glass.moveTo(16.5, 3.5);
                     glass.cubicTo(16.5, 9, 13, 10, 13, 12);
                     glass.cubicTo(13, 14, 16.5, 15, 16.5, 20.5);
                     p.drawPath(glass);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     const QPointF sand[] = {{9, 19.5}, {12, 16}, {15, 19.5}};
                     p.drawPolygon(sand, 3);
                 }});
        // The teleprompter's play, pause and back-to-start buttons.
        t.insert("play.fill", {[](QPainter& p, const QPen&, const QBrush& brush) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     const QPointF points[] = {{7, 4}, {20, 12}, {7, 20}};
                     p.drawPolygon(points, 3);
                 }});
        t.insert("pause.fill", {[](QPainter& p, const QPen&, const QBrush& brush) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawPath(roundedRect(6, 4, 4.5, 16, 1));
                     p.drawPath(roundedRect(13.5, 4, 4.5, 16, 1));
                 }});
        t.insert("backward.end.fill", {[](QPainter& p, const QPen&, const QBrush& brush) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawPath(roundedRect(5, 5, 3, 14, 1));
                     // The tip stops at 8.5, half a unit clear of the bar's right edge at 5 + 3 =
                     // 8, so the two shapes stay apart.
                     const QPointF points[] = {{19, 5}, {8.5, 12}, {19, 19}};
                     p.drawPolygon(points, 3);
                 }});
        t.insert("trash", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
                     p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
                     p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
                     p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
                     // The can is left open at the top, where the lid line at y = 6.5 closes it;
                     // its lower corners come in by 1.2 on both sides.
                     QPainterPath can;
                     can.moveTo(6, 6.5);
                     can.lineTo(7.2, 20);
                     can.lineTo(16.8, 20);
                     can.lineTo(18, 6.5);
                     p.drawPath(can);
                     p.drawLine(QPointF(10.5, 10), QPointF(10.5, 16.5));
                     p.drawLine(QPointF(13.5, 10), QPointF(13.5, 16.5));
                 }});
        t.insert("checkmark", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     const QPointF points[] = {{5, 12.5}, {10, 17.5}, {19, 6.5}};
                     p.drawPolyline(points, 3);
                 }});
        t.insert("arrow.right", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.drawLine(QPointF(4, 12), QPointF(20, 12));
                     // The middle point of the head is the end of the shaft, so a shaft that is
                     // moved or shortened needs its head moved too. The up and down arrows are the
                     // same figure turned.
                     const QPointF head[] = {{14, 6}, {20, 12}, {14, 18}};
                     p.drawPolyline(head, 3);
                 }});
        t.insert("arrow.up", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.drawLine(QPointF(12, 20), QPointF(12, 4));
                     const QPointF head[] = {{6, 10}, {12, 4}, {18, 10}};
                     p.drawPolyline(head, 3);
                 }});
        t.insert("arrow.down", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.drawLine(QPointF(12, 4), QPointF(12, 20));
                     const QPointF head[] = {{6, 14}, {12, 20}, {18, 14}};
                     p.drawPolyline(head, 3);
                 }});
        t.insert("pencil", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     // The sixth point repeats the first, since a polyline does not close itself.
                     // The number passed to the draw call has to match the array's length.
                     const QPointF body[] = {{15.5, 4.5}, {19.5, 8.5}, {8.5, 19.5}, {4, 20}, {4.5, 15.5}, {15.5, 4.5}};
                     p.drawPolyline(body, 6);
                     p.drawLine(QPointF(13, 7), QPointF(17, 11));
                 }});
        t.insert("document.on.document", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(roundedRect(8.5, 7.5, 11, 13.5, 2));
                     // Only the left and top edges of the sheet behind are drawn. The front sheet
                     // has no fill to hide anything, so a full outline would show through it.
                     QPainterPath back;
                     back.moveTo(5, 16.5);
                     back.lineTo(5, 5);
                     back.quadTo(5, 3.5, 6.5, 3.5);
                     back.lineTo(15, 3.5);
                     p.drawPath(back);
                 }});
        // A straight rule with its marks, tilted: the unit converter's mark.
        t.insert("ruler", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     // The rule is drawn level around the origin and turned as a whole; restore
                     // brings the axes back.
                     p.save();
                     p.translate(12, 12);
                     p.rotate(-45);
                     p.drawPath(roundedRect(-10.5, -4, 21, 8, 1.5));
                     for (int i = 0; i < 5; ++i) {
                         // Marks stand at -6.5, -3.25, 0, 3.25 and 6.5. The even ones are 3.5 long
                         // and the odd ones 2, measured from the upper edge at -4.
                         const double x = -6.5 + i * 3.25;
                         p.drawLine(QPointF(x, -4), QPointF(x, i % 2 == 0 ? -0.5 : -2));
                     }
                     p.restore();
                 }});
        // Two overlapping speech cards, a Latin letter on one and a stroke character on the
        // other: the translator's mark.
        t.insert("translate", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     QPainterPath front;
                     front.addRoundedRect(QRectF(3, 3, 11, 11), 2, 2);
                     p.drawPath(front);
                     // "A"
                     const QPointF letter[] = {{6, 12}, {8.5, 5.5}, {11, 12}};
                     p.drawPolyline(letter, 3);
                     p.drawLine(QPointF(7, 9.7), QPointF(10, 9.7));
                     // The card behind starts at (16.5, 9.5) and ends at (9.5, 16.5), leaving out
                     // the corner that the front card covers. Its lines stop 2.5 short of the
                     // front card's edges at 14, as nothing is filled to hide a crossing.
                     QPainterPath back;
                     back.moveTo(16.5, 9.5);
                     back.lineTo(19, 9.5);
                     back.quadTo(21, 9.5, 21, 11.5);
                     back.lineTo(21, 19);
                     back.quadTo(21, 21, 19, 21);
                     back.lineTo(11.5, 21);
                     back.quadTo(9.5, 21, 9.5, 19);
                     back.lineTo(9.5, 16.5);
                     p.drawPath(back);
                     // A stroke character: a bar over a bent stroke.
                     p.drawLine(QPointF(12.5, 13.5), QPointF(18, 13.5));
                     QPainterPath stroke;
                     stroke.moveTo(15.2, 13.5);
                     stroke.quadTo(15.2, 17.5, 12.5, 19);
                     stroke.moveTo(15.5, 16);
                     stroke.quadTo(16.8, 17.6, 18.2, 18.6);
                     p.drawPath(stroke);
                 }});
        t.insert("chevron.right", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     const QPointF points[] = {{8.5, 4}, {16.5, 12}, {8.5, 20}};
                     p.drawPolyline(points, 3);
                 }});
        t.insert("chevron.left", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     const QPointF points[] = {{15.5, 4}, {7.5, 12}, {15.5, 20}};
                     p.drawPolyline(points, 3);
                 }});
        // Copies the entry made above, so it has to come after it: value gives an empty Glyph for
        // a name not yet present, and calling its empty function throws.
        t.insert("chevron.forward", t.value("chevron.right"));
        // Makes both variants from one shape. The inner lambda outlives this call inside the
        // table, so it captures the flag by value; a reference would dangle.
        auto pin = [](bool filled) {
            return Glyph{[filled](QPainter& p, const QPen& pen, const QBrush& brush) {
                QPainterPath head;
                head.moveTo(8, 3);
                head.lineTo(16, 3);
                head.lineTo(15, 9);
                head.lineTo(18.5, 14);
                head.lineTo(5.5, 14);
                head.lineTo(9, 9);
                head.closeSubpath();
                p.setPen(pen);
                p.setBrush(filled ? brush : Qt::NoBrush);
                p.drawPath(head);
                p.setBrush(Qt::NoBrush);
                p.drawLine(QPointF(12, 14), QPointF(12, 21.5));
            }};
        };
        t.insert("pin", pin(false));
        t.insert("pin.fill", pin(true));
        t.insert("gearshape", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.save();
                     p.translate(12, 12);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     // Eight teeth at 45 degrees make the full turn of 360. Each reaches from
                     // radius 11 in to 6, under the ring of radius 6.8 drawn next, so no gap shows
                     // between tooth and ring.
                     for (int i = 0; i < 8; ++i) {
                         p.drawRoundedRect(QRectF(-2.1, -11, 4.2, 5), 1, 1);
                         p.rotate(45);
                     }
                     // The ring is placed in design-box coordinates, so the shift to the centre
                     // has to be undone first.
                     p.restore();
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QPointF(12, 12), 6.8, 6.8);
                     p.drawEllipse(QPointF(12, 12), 2.6, 2.6);
                 }});
        t.insert("tray.full", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     // The helper leaves its own pen and no brush behind, so both are set again
                     // for the sheets. These end at y = 12, above the lip at 13.
                     drawTrayOutline(p, pen);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawRoundedRect(QRectF(7, 7.5, 10, 1.8), 0.9, 0.9);
                     p.drawRoundedRect(QRectF(7, 10.2, 10, 1.8), 0.9, 0.9);
                 }});
        t.insert("tray", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     drawTrayOutline(p, pen);
                 }});
        // A mast sending on both sides: the drop panel's mark for sending to a device.
        t.insert("antenna.radiowaves.left.and.right", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawLine(QPointF(12, 11), QPointF(12, 21));
                     for (const double r : {4.5, 8.5}) {
                         const QRectF ring(12 - r, 9 - r, 2 * r, 2 * r);
                         // Qt counts arc angles in sixteenths of a degree, anticlockwise from
                         // three o'clock. Starting at 140 and sweeping 80 ends at 220, centred on
                         // 180, the left; -40 to 40 is its mirror on the right.
                         p.drawArc(ring, 140 * 16, 80 * 16);
                         p.drawArc(ring, -40 * 16, 80 * 16);
                     }
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawEllipse(QPointF(12, 9), 1.9, 1.9);
                 }});
        t.insert("document.on.clipboard", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(roundedRect(4, 4, 13, 17, 2.5));
                     p.drawPath(roundedRect(7.5, 2.5, 6, 3.5, 1.2));
                     p.drawPath(roundedRect(11, 10, 9, 11.5, 2));
                 }});
        t.insert("slider.horizontal.3", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     // The two arrays are read in step: entry i gives a track's height and its
                     // knob's position. The knobs have no fill, so the track runs on through them.
                     const double ys[] = {6, 12, 18};
                     const double knobs[] = {15, 8, 13};
                     for (int i = 0; i < 3; ++i) {
                         p.drawLine(QPointF(3, ys[i]), QPointF(21, ys[i]));
                         p.drawEllipse(QPointF(knobs[i], ys[i]), 2.2, 2.2);
                     }
                 }});
        t.insert("minus.circle", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QPointF(12, 12), 9, 9);
                     p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
                 }});
        t.insert("xmark", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.drawLine(QPointF(6, 6), QPointF(18, 18));
                     p.drawLine(QPointF(18, 6), QPointF(6, 18));
                 }});
        t.insert("magnifyingglass", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QPointF(10, 10), 6, 6);
                     // The handle starts 4.5 x 1.41 = 6.4 from the lens's centre, just outside its
                     // radius of 6; the stroke's width bridges the difference.
                     p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
                 }});
        t.insert("chart.bar.xaxis", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.drawLine(QPointF(3, 20.5), QPointF(21, 20.5));
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     // The bars end level at y = 18.5 (11 + 7.5, 5 + 13.5, 8.5 + 10), which leaves
                     // 2 units to the axis line. A changed top needs its height changed by the
                     // same amount.
                     p.drawRoundedRect(QRectF(5, 11, 3.6, 7.5), 1, 1);
                     p.drawRoundedRect(QRectF(10.2, 5, 3.6, 13.5), 1, 1);
                     p.drawRoundedRect(QRectF(15.4, 8.5, 3.6, 10), 1, 1);
                 }});
        t.insert("arrow.clockwise", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     // A negative sweep runs clockwise: from 75 degrees through 300 to -225, which
                     // is 135, leaving a gap of 60 at the top. The filled head covers the end at
                     // 75 degrees, near (13.9, 5.3), and points right.
                     p.drawArc(QRectF(4.5, 5, 15, 15), 75 * 16, -300 * 16);
                     QPainterPath head;
                     head.moveTo(12.5, 1.8);
                     head.lineTo(17, 5.2);
                     head.lineTo(12.2, 8.4);
                     head.closeSubpath();
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawPath(head);
                 }});
        t.insert("gauge.with.dots.needle.67percent", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QPointF(12, 12), 9, 9);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     for (int i = 0; i < 5; ++i) {
                         // The dots sit at 210, 150, 90, 30 and -30 degrees, which leaves the
                         // bottom of the dial open. The sine is subtracted because y grows
                         // downwards while the angles are counted upwards.
                         const double angle = (210 - i * 60) * M_PI / 180;
                         p.drawEllipse(QPointF(12 + 6 * std::cos(angle), 12 - 6 * std::sin(angle)), 0.9, 0.9);
                     }
                     p.setPen(pen);
                     // M_PI / 6 * 0.6 is 18 degrees above level, so the needle ends near (16.8,
                     // 10.5), inside the dots' circle of radius 6.
                     p.drawLine(QPointF(12, 12), QPointF(12 + 5 * std::cos(M_PI / 6 * 0.6), 12 - 5 * std::sin(M_PI / 6 * 0.6)));
                     // The brush set for the dots is still in force, as only the pen was changed
                     // for the needle; it fills the hub.
                     p.setPen(Qt::NoPen);
                     p.drawEllipse(QPointF(12, 12), 1.6, 1.6);
                 }});
        t.insert("exclamationmark.triangle", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     QPainterPath triangle;
                     triangle.moveTo(12, 3.5);
                     triangle.lineTo(21, 19.5);
                     triangle.lineTo(3, 19.5);
                     triangle.closeSubpath();
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(triangle);
                     // At the widest stroke, 2.4, the round cap ends at 13.5 + 1.2 = 14.7, so the
                     // dot, whose top is at 16.4 - 1.2 = 15.2, stays separate.
                     p.drawLine(QPointF(12, 9), QPointF(12, 13.5));
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawEllipse(QPointF(12, 16.4), 1.2, 1.2);
                 }});
        // The settings window's sidebar and section headers.
        t.insert("paintbrush.pointed", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.drawLine(QPointF(20, 4), QPointF(13.5, 10.5));
                     QPainterPath head;
                     head.moveTo(10.2, 9.6);
                     head.lineTo(14.4, 13.8);
                     head.quadTo(12.5, 19.5, 3.5, 20.5);
                     head.quadTo(4.5, 11.5, 10.2, 9.6);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawPath(head);
                 }});
        t.insert("widget.small", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(roundedRect(3.5, 3.5, 17, 17, 4.5));
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawRoundedRect(QRectF(7, 7, 5, 5), 1.5, 1.5);
                     p.drawRoundedRect(QRectF(7, 14.4, 10, 2.2), 1.1, 1.1);
                 }});
        t.insert("tray.full.fill", {[](QPainter& p, const QPen&, const QBrush& brush) {
                     // A filled tray whose open top shows two sheets.
                     QPainterPath opening;
                     opening.moveTo(5, 7);
                     opening.lineTo(19, 7);
                     opening.lineTo(19, 13);
                     opening.lineTo(16, 13);
                     opening.lineTo(14.5, 15.5);
                     opening.lineTo(9.5, 15.5);
                     opening.lineTo(8, 13);
                     opening.lineTo(5, 13);
                     opening.closeSubpath();
                     QPainterPath sheets;
                     sheets.addRoundedRect(QRectF(7.5, 8.2, 9, 1.7), 0.8, 0.8);
                     sheets.addRoundedRect(QRectF(7.5, 10.8, 9, 1.7), 0.8, 0.8);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     // The order counts: the sheets lie inside the opening, so they have to be
                     // added after it is cut out or they would be removed with it. The cut leaves
                     // real transparency, so the ground shows through whatever its colour.
                     p.drawPath(roundedRect(3, 4.5, 18, 16, 3).subtracted(opening).united(sheets));
                 }});
        t.insert("chart.bar.fill", {[](QPainter& p, const QPen&, const QBrush& brush) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawRoundedRect(QRectF(3.5, 12, 4.8, 8.5), 1.3, 1.3);
                     p.drawRoundedRect(QRectF(9.6, 3.5, 4.8, 17), 1.3, 1.3);
                     p.drawRoundedRect(QRectF(15.7, 8, 4.8, 12.5), 1.3, 1.3);
                 }});
        t.insert("square.grid.2x2.fill", {[](QPainter& p, const QPen&, const QBrush& brush) {
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     // Cells of 7.5 at 3.5 and 13 leave a gap of 2 and an equal margin of 3.5 all
                     // round, as 13 + 7.5 = 20.5.
                     for (double x : {3.5, 13.0})
                         for (double y : {3.5, 13.0})
                             p.drawRoundedRect(QRectF(x, y, 7.5, 7.5), 2, 2);
                 }});
        t.insert("link", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.save();
                     p.translate(12, 12);
                     p.rotate(-45);
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     // The two links span -10 to 1.5 and -1.5 to 10, overlapping by 3 about the
                     // origin. A radius of 3.4 is half the height of 6.8, which makes their ends
                     // full half circles.
                     p.drawRoundedRect(QRectF(-10, -3.4, 11.5, 6.8), 3.4, 3.4);
                     p.drawRoundedRect(QRectF(-1.5, -3.4, 11.5, 6.8), 3.4, 3.4);
                     p.restore();
                 }});
        t.insert("flask.fill", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     QPainterPath flask;
                     flask.moveTo(9.5, 3.5);
                     flask.lineTo(9.5, 9.5);
                     flask.lineTo(4.4, 18);
                     flask.quadTo(3.6, 20.5, 6.5, 20.5);
                     flask.lineTo(17.5, 20.5);
                     flask.quadTo(20.4, 20.5, 19.6, 18);
                     flask.lineTo(14.5, 9.5);
                     flask.lineTo(14.5, 3.5);
                     flask.closeSubpath();
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawPath(flask);
                     p.setPen(pen);
                     p.drawLine(QPointF(8, 3.5), QPointF(16, 3.5));
                 }});
        t.insert("info.circle", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawEllipse(QPointF(12, 12), 9, 9);
                     p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawEllipse(QPointF(12, 7.6), 1.3, 1.3);
                 }});
        t.insert("map", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     const QPointF fold[] = {{3, 6}, {9, 3.5}, {15, 6}, {21, 3.5}, {21, 18}, {15, 20.5},
                                             {9, 18}, {3, 20.5}};
                     // drawPolygon joins the last point to the first, which gives the left edge.
                     // The two fold lines below end on the outline's own corners at x = 9 and 15.
                     p.drawPolygon(fold, 8);
                     p.drawLine(QPointF(9, 3.5), QPointF(9, 18));
                     p.drawLine(QPointF(15, 6), QPointF(15, 20.5));
                 }});
        t.insert("photo", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(roundedRect(3, 4.5, 18, 15, 3));
                     const QPointF hills[] = {{3.5, 17}, {9, 11.5}, {13, 15.5}, {15.5, 13}, {20.5, 18}};
                     p.drawPolyline(hills, 5);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawEllipse(QPointF(15.5, 8.8), 1.7, 1.7);
                 }});
        t.insert("list.bullet.clipboard", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(roundedRect(4.5, 4, 15, 17.5, 2.5));
                     p.drawPath(roundedRect(8.5, 2.5, 7, 3.5, 1.2));
                     for (double y : {10.5, 14.5, 18.0})
                         p.drawLine(QPointF(11, y), QPointF(16, y));
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     // The same three heights as in the line loop above; both lists have to change
                     // together or bullets and lines part.
                     for (double y : {10.5, 14.5, 18.0})
                         p.drawEllipse(QPointF(8, y), 1.1, 1.1);
                 }});
        t.insert("questionmark.bubble", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     QPainterPath bubble;
                     bubble.addRoundedRect(QRectF(3, 3.5, 18, 14), 4.5, 4.5);
                     QPainterPath tail;
                     tail.moveTo(7, 16);
                     tail.lineTo(6.5, 21);
                     tail.lineTo(12, 17);
                     tail.closeSubpath();
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     // Uniting the shapes removes the part of each outline that lies inside the
                     // other, so the tail opens into the bubble with no line across it.
                     p.drawPath(bubble.united(tail));
                     QPainterPath mark;
                     mark.moveTo(9.8, 8.6);
                     mark.quadTo(10, 6.6, 12, 6.6);
                     mark.quadTo(14.2, 6.6, 14.2, 8.6);
                     mark.quadTo(14.2, 10, 12, 11);
                     mark.lineTo(12, 12);
                     // The pen and the missing brush of the bubble still apply; with a fill the
                     // open curve would become a solid shape.
                     p.drawPath(mark);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawEllipse(QPointF(12, 14.4), 1.1, 1.1);
                 }});
        // Symbols of file rows, the weather's place and the refresh buttons: drawn here rather than
        // taken from the icon theme, which a bare desktop may not have.
        const auto doc = [](bool filled) {
            return Glyph{[filled](QPainter& p, const QPen& pen, const QBrush& brush) {
                QPainterPath page;
                page.moveTo(14, 3);
                page.lineTo(7, 3);
                page.quadTo(5, 3, 5, 5);
                page.lineTo(5, 19);
                page.quadTo(5, 21, 7, 21);
                page.lineTo(17, 21);
                page.quadTo(19, 21, 19, 19);
                page.lineTo(19, 8);
                // Closing the path draws the slanted edge from (19, 8) back to (14, 3), the cut
                // corner that the fold below completes.
                page.closeSubpath();
                p.setPen(pen);
                p.setBrush(filled ? brush : Qt::NoBrush);
                p.drawPath(page);
                p.setBrush(Qt::NoBrush);
                const QPointF fold[] = {{14, 3}, {14, 8}, {19, 8}};
                p.drawPolyline(fold, 3);
            }};
        };
        t.insert("doc", doc(false));
        t.insert("doc.fill", doc(true));
        t.insert("folder", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     QPainterPath folder;
                     folder.moveTo(3, 17.5);
                     folder.lineTo(3, 6.5);
                     folder.quadTo(3, 5, 4.5, 5);
                     folder.lineTo(9, 5);
                     folder.lineTo(11, 7.5);
                     folder.lineTo(19.5, 7.5);
                     folder.quadTo(21, 7.5, 21, 9);
                     folder.lineTo(21, 17.5);
                     folder.quadTo(21, 19, 19.5, 19);
                     folder.lineTo(4.5, 19);
                     folder.quadTo(3, 19, 3, 17.5);
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(folder);
                     p.drawLine(QPointF(3, 10.5), QPointF(21, 10.5));
                 }});
        t.insert("eye", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     QPainterPath eye;
                     eye.moveTo(2.5, 12);
                     // A quadratic curve reaches half-way to its control point: the lids peak at
                     // (12 + 1.5) / 2 = 6.75 and (12 + 22.5) / 2 = 17.25, not at 1.5 and 22.5. The
                     // pupil of radius 3.2 fits between them.
                     eye.quadTo(12, 1.5, 21.5, 12);
                     eye.quadTo(12, 22.5, 2.5, 12);
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     p.drawPath(eye);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
                 }});
        t.insert("line.3.horizontal", {[](QPainter& p, const QPen& pen, const QBrush&) {
                     p.setPen(pen);
                     for (double y : {6.5, 12.0, 17.5})
                         p.drawLine(QPointF(4, y), QPointF(20, y));
                 }});
        // One arrow for three symbols: the first flag fills it, the second adds a stroke from
        // corner to corner. Both are captured by value, as the drawing lives on in the table.
        const auto location = [](bool filled, bool slashed) {
            return Glyph{[filled, slashed](QPainter& p, const QPen& pen, const QBrush& brush) {
                const QPointF arrow[] = {{20.5, 3.5}, {12.5, 20.5}, {11, 13}, {3.5, 11.5}};
                p.setPen(pen);
                p.setBrush(filled ? brush : Qt::NoBrush);
                p.drawPolygon(arrow, 4);
                if (slashed)
                    p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
            }};
        };
        t.insert("location", location(false, false));
        t.insert("location.fill", location(true, false));
        t.insert("location.slash", location(false, true));
        t.insert("arrow.triangle.2.circlepath", {[](QPainter& p, const QPen& pen, const QBrush& brush) {
                     p.setPen(pen);
                     p.setBrush(Qt::NoBrush);
                     const QRectF ring(4.5, 4.5, 15, 15);
                     // The arcs run from 20 to 160 degrees and from 200 to 340, leaving gaps of 40
                     // at the left and right for the heads.
                     p.drawArc(ring, 20 * 16, 140 * 16);
                     p.drawArc(ring, 200 * 16, 140 * 16);
                     p.setPen(Qt::NoPen);
                     p.setBrush(brush);
                     const QPointF upper[] = {{3.2, 9.2}, {8.2, 9.6}, {4.6, 13.6}};
                     // The lower head is the upper one turned half round (12, 12): each coordinate
                     // is 24 minus its partner, so (3.2, 9.2) becomes (20.8, 14.8). A change to
                     // one needs the same in the other.
                     const QPointF lower[] = {{20.8, 14.8}, {15.8, 14.4}, {19.4, 10.4}};
                     p.drawPolygon(upper, 3);
                     p.drawPolygon(lower, 3);
                 }});
        return t;
    }();
    return table;
}

const QHash<QString, QString>& themeNames() {
    // Maps symbol names to names in the desktop's icon theme; several may share one icon, such as
    // cloud.rain and cloud.heavyrain. A name that also has a drawing, like folder, is painted from
    // the drawing, and its entry here serves callers of shelfSymbolThemeIconName. Painting keeps
    // only an icon's coverage and replaces its colours, which suits symbolic, one-colour icons.
    static const QHash<QString, QString> table = {
        {"square.and.pencil", "document-edit-symbolic"},
        {"text.alignleft", "format-justify-left-symbolic"},
        {"checklist", "view-list-symbolic"},
        {"camera", "camera-photo-symbolic"},
        {"camera.slash", "camera-disabled-symbolic"},
        {"pause.circle", "media-playback-pause-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"list.bullet.circle", "view-list-bullet-symbolic"},
        {"square.on.square", "edit-copy-symbolic"},
        {"clock", "preferences-system-time-symbolic"},
        {"music.note", "audio-x-generic-symbolic"},
        {"eyedropper", "color-select-symbolic"},
        {"document.on.document", "edit-copy-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"folder", "folder-symbolic"},
        {"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
        {"list.bullet.clipboard", "edit-paste-symbolic"},
        {"map", "mark-location-symbolic"},
        {"questionmark.bubble", "dialog-question-symbolic"},
        {"camera.viewfinder", "camera-web-symbolic"},
        {"gauge.with.dots.needle.67percent", "power-profile-balanced-symbolic"},
        {"cloud.sun", "weather-few-clouds-symbolic"},
        {"doc", "text-x-generic-symbolic"},
        {"doc.fill", "text-x-generic-symbolic"},
        {"doc.on.doc.fill", "edit-copy-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"line.3.horizontal", "open-menu-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"square.and.arrow.up", "document-send-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"info.circle", "dialog-information-symbolic"},
        {"calendar.circle", "x-office-calendar-symbolic"},
        {"sun.max", "weather-clear-symbolic"},
        {"sun.max.fill", "weather-clear-symbolic"},
        {"moon", "weather-clear-night-symbolic"},
        {"moon.stars", "weather-clear-night-symbolic"},
        {"cloud.moon", "weather-few-clouds-night-symbolic"},
        {"cloud.sun.fill", "weather-few-clouds-symbolic"},
        {"cloud", "weather-overcast-symbolic"},
        {"cloud.fill", "weather-overcast-symbolic"},
        {"cloud.fog", "weather-fog-symbolic"},
        {"cloud.drizzle", "weather-showers-scattered-symbolic"},
        {"cloud.rain", "weather-showers-symbolic"},
        {"cloud.heavyrain", "weather-showers-symbolic"},
        {"cloud.sleet", "weather-snow-symbolic"},
        {"cloud.snow", "weather-snow-symbolic"},
        {"snowflake", "weather-snow-symbolic"},
        {"cloud.bolt", "weather-storm-symbolic"},
        {"cloud.bolt.rain", "weather-storm-symbolic"},
        {"wind", "weather-windy-symbolic"},
        {"tornado", "weather-tornado-symbolic"},
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"location", "find-location-symbolic"},
        {"location.fill", "find-location-symbolic"},
        {"location.slash", "location-services-disabled-symbolic"},
        {"moon.stars.fill", "weather-clear-night-symbolic"},
        {"cloud.moon.fill", "weather-few-clouds-night-symbolic"},
        {"cloud.fog.fill", "weather-fog-symbolic"},
        {"cloud.drizzle.fill", "weather-showers-scattered-symbolic"},
        {"cloud.sleet.fill", "weather-snow-symbolic"},
        {"cloud.rain.fill", "weather-showers-symbolic"},
        {"cloud.heavyrain.fill", "weather-showers-symbolic"},
        {"cloud.snow.fill", "weather-snow-symbolic"},
        {"cloud.bolt.rain.fill", "weather-storm-symbolic"},
        {"cloud.slash", "weather-severe-alert-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"mappin", "mark-location-symbolic"},
        {"mappin.circle", "mark-location-symbolic"},
        {"arrow.counterclockwise", "edit-undo-symbolic"},
        {"arrow.up.right.square", "send-to-symbolic"},
        {"xmark.circle.fill", "window-close-symbolic"},
        {"minus", "list-remove-symbolic"},
        {"plus.circle", "list-add-symbolic"},
        {"square.grid.2x2", "view-app-grid-symbolic"},
        {"widget.small", "view-grid-symbolic"},
        {"paintbrush.pointed", "applications-graphics-symbolic"},
        {"chart.bar", "x-office-spreadsheet-symbolic"},
        {"link", "insert-link-symbolic"},
        {"flask", "applications-science-symbolic"},
    };
    return table;
}

// Desktops without a configured icon theme (bare X servers, the offscreen platform) still find the
// symbolic icons of the Adwaita theme that the app depends on.
void ensureFallbackTheme() {
    // The initialiser of the static runs once, so the theme is settled at the first lookup and
    // later calls cost only a check. A theme set afterwards is not looked at again here.
    static const bool done = [] {
        if (!QIcon::themeName().isEmpty()) {
            // A theme without these symbols (the bare "hicolor") looks them up in Adwaita.
            if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
                QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
            // The theme in force stays the main one, and a fallback other than hicolor is kept as
            // it is.
            return true;
        }
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            // Adds the icons folder of each shared data location, /usr/share/icons for instance,
            // and skips those already listed so that no folder is entered twice.
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons)) paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

bool hasThemeIcon(const QString& name) {
    // Has to come before the lookup: with no theme in place, symbols that rely on one would be
    // reported as absent. paintShelfSymbol depends on this as well, since it fetches an icon only
    // after asking here.
    ensureFallbackTheme();
    return QIcon::hasThemeIcon(name);
}

double strokeWidth(ShelfSymbolWeight weight) {
    // Widths are in units of the 24-unit box and scale with the symbol: regular in a 12-point
    // square is 1.6 x 12 / 24 = 0.8 points.
    switch (weight) {
    case ShelfSymbolWeight::regular: return 1.6;
    case ShelfSymbolWeight::medium: return 2.0;
    case ShelfSymbolWeight::semibold: return 2.4;
    }
    return 2.0;
}

// A filled variant without a drawing of its own is drawn as its outline ("flask.fill" as "flask").
QString knownSymbol(const QString& name) {
    // A name is shortened only if neither table has it as it stands: sun.max.fill has an entry and
    // stays, while gearshape.fill has none and becomes gearshape. The result may still be unknown,
    // so callers have to look it up.
    if (glyphs().contains(name) || themeNames().contains(name) || !name.endsWith(QLatin1String(".fill")))
        return name;
    return name.chopped(5);
}

} // namespace

QString shelfSymbolThemeIconName(const QString& name) {
    // Gives an empty string for a name without a theme entry, including symbols that exist only as
    // drawings, such as plus. It says nothing about whether the theme holds the icon.
    return themeNames().value(knownSymbol(name));
}

bool shelfHasSymbol(const QString& name) {
    // A drawing needs nothing from the desktop, so the theme is asked only for the rest; that
    // answer depends on the icons installed.
    if (glyphs().contains(knownSymbol(name))) return true;
    const QString themeName = shelfSymbolThemeIconName(name);
    return !themeName.isEmpty() && hasThemeIcon(themeName);
}

void paintShelfSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
                      ShelfSymbolWeight weight) {
    // An empty box would give a scale of zero, so nothing is drawn.
    if (box.width() <= 0 || box.height() <= 0) return;
    const double side = std::min(box.width(), box.height());
    // The symbol keeps its proportions: in a box of 30 x 20 the square is 20 wide and starts 5
    // from the left edge.
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const auto glyph = glyphs().constFind(knownSymbol(name));
    if (glyph != glyphs().constEnd()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // The shift comes before the scale, so that the square's corner is not scaled as well.
        painter.translate(square.topLeft());
        painter.scale(side / 24.0, side / 24.0);
        QPen pen(color, strokeWidth(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        glyph->draw(painter, pen, QBrush(color));
        painter.restore();
        return;
    }
    const QString themeName = shelfSymbolThemeIconName(name);
    // Unknown names and icons the theme does not have leave the box blank, without any sign to the
    // caller.
    if (themeName.isEmpty() || !hasThemeIcon(themeName)) return;
    // The icon is rendered at the device's pixel density and tinted pixel for pixel; the tint is
    // worked on an image of ratio 1 so that its whole area, not a corner, lands in the square.
    const qreal ratio = painter.device() ? std::max<qreal>(painter.device()->devicePixelRatioF(), 1.0) : 1.0;
    // Rounded up so that the request is not smaller than the square: a side of 10.2 asks for 11
    // points, which is 22 pixels at ratio 2.
    const int logical = std::max(1, static_cast<int>(std::ceil(side)));
    const QPixmap pixmap = QIcon::fromTheme(themeName).pixmap(QSize(logical, logical), ratio);
    if (pixmap.isNull()) return;
    // The tint reads the icon's alpha channel, so the image needs a format that has one.
    QImage tinted = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(1.0);
    {
        // The braces end this painter before the image is drawn from below.
        QPainter tint(&tinted);
        // SourceIn keeps the icon's coverage and replaces its colour: a half-covered edge pixel
        // under an opaque red becomes half-transparent red, and empty pixels stay empty. The
        // weight has no effect on this route.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), color);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole image is scaled into the exact square, so the rounding up above does not change
    // the drawn size.
    painter.drawImage(square, tinted, QRectF(tinted.rect()));
    painter.restore();
}

QPixmap shelfSymbolPixmap(const QString& name, const QColor& color, int side, qreal ratio, ShelfSymbolWeight weight) {
    ratio = std::max<qreal>(ratio, 1.0);
    QPixmap pixmap(QSize(side, side) * ratio);
    // Set before the painter opens, so drawing is in logical points: a side of 16 at ratio 1.5 has
    // 24 pixels, and the box below is still 16 wide.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared first; an unknown symbol thus gives
    // a fully transparent pixmap.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintShelfSymbol(painter, name, QRectF(0, 0, side, side), color, weight);
    painter.end();
    return pixmap;
}

} // namespace brevold
