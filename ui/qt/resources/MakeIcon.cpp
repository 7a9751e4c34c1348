// Draws the program's icon (packaging/fota.svg: a trainer's flywheel, the
// radio link and an arrow up) into the Windows icon file
// ui/win32/resources/fota.ico, at the sizes Windows shows (16 to 256 pixels,
// each a PNG entry). Run through the build target `windows-icon`; the icon is
// kept in the sources so that a Windows build needs neither Qt nor a display.
//
//   fota-make-icon OUTPUT.ico

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {

// The drawing of packaging/fota.svg, on its 128 x 128 grid.
QImage Icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);
    const QColor blue("#1f4e79");
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 8));
    p.drawEllipse(QPointF(52, 74), 34, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(52, 74), 7, 7);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(52, 74), QPointF(52, 44));
    p.drawLine(QPointF(52, 74), QPointF(78, 89));
    p.drawLine(QPointF(52, 74), QPointF(26, 89));

    // The radio waves: quarter circles from the left end up to the top end.
    p.setPen(QPen(QColor("#9fd3ff"), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(84, 20, 28, 28), 90 * 16, 90 * 16);
    p.drawArc(QRectF(84, 18, 52, 52), 90 * 16, 90 * 16);

    QPainterPath arrow;
    arrow.moveTo(100, 112);
    arrow.lineTo(100, 74);
    arrow.lineTo(88, 74);
    arrow.lineTo(106, 50);
    arrow.lineTo(124, 74);
    arrow.lineTo(112, 74);
    arrow.lineTo(112, 112);
    arrow.closeSubpath();
    p.setPen(QPen(blue, 3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.setBrush(QColor("#f39c12"));
    p.drawPath(arrow);
    return image;
}

void Put16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void Put32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fota-make-icon OUTPUT.ico\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const int sizes[] = {16, 24, 32, 48, 64, 256};
    QList<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        Icon(size).save(&buffer, "PNG");
        pngs.append(png);
    }
    // ICONDIR, one ICONDIRENTRY per size, then the PNG images.
    QByteArray ico;
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, static_cast<quint16>(pngs.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(pngs.size());
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        const int size = sizes[i];
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0');  // no palette
        ico.append('\0');
        Put16(ico, 1);   // planes
        Put16(ico, 32);  // bits per pixel
        Put32(ico, static_cast<quint32>(pngs[i].size()));
        Put32(ico, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray& png : pngs) {
        ico.append(png);
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "fota-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
