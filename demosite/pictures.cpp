/*
 * Draws the site's pictures with Qt and returns them as encoded file bytes. init_pictures must
 * first create the offscreen QGuiApplication that font drawing needs. Each drawing function holds
 * one global mutex while painting, so calls from server threads run one at a time. encode then
 * turns the finished image into PNG or JPEG bytes.
 */
#include "pictures.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <memory>
#include <mutex>

namespace demosite {

namespace {

std::mutex g_paint_mutex;  // text drawing from the server's threads, one at a time
// The application object is kept for the life of the process, because drawing text needs a live
// one.
std::unique_ptr<QGuiApplication> g_app;

std::string encode(const QImage& img, const char* format, int quality = -1) {
    QByteArray bytes;
    // The image is saved into an in-memory buffer that fills `bytes`, and a quality of -1 leaves
    // Qt's default.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format, quality);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

void init_pictures(int& argc, char** argv) {
    // No window is ever shown: the offscreen platform gives fonts without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable must be set before the application object is constructed, since
    // construction reads it. argc is passed by reference because QGuiApplication keeps it.
    g_app = std::make_unique<QGuiApplication>(argc, argv);
}

std::string avatar_png() {
    std::lock_guard lock(g_paint_mutex);
    QImage img(120, 120, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 120, 120);
    g.setColorAt(0, QColor(40, 90, 160));
    g.setColorAt(1, QColor(20, 30, 60));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(240, 200, 80), 4));
    p.drawEllipse(QRect(20, 12, 80, 80));
    p.setPen(Qt::white);
    QFont f("Noto Sans CJK SC");
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 90, 120, 28), Qt::AlignCenter, QStringLiteral("Tarvel"));
    p.end();
    return encode(img, "PNG");
}

std::string plugin_jpeg(const std::string& name_utf8, int hue) {
    std::lock_guard lock(g_paint_mutex);
    QImage img(160, 120, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 120);
    // hue % 360 keeps any non-negative int within Qt's hue range. The gradient runs from a light
    // top to a darker, more saturated bottom.
    g.setColorAt(0, QColor::fromHsv(hue % 360, 120, 200));
    g.setColorAt(1, QColor::fromHsv(hue % 360, 200, 90));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    QFont f("Noto Sans CJK SC");
    f.setPixelSize(16);
    p.setFont(f);
    // Word wrap inside a 6-pixel margin keeps long names on the picture.
    p.drawText(img.rect().adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap,
               QString::fromUtf8(name_utf8.data(), static_cast<int>(name_utf8.size())));
    p.end();
    return encode(img, "JPEG", 85);
}

std::string captcha_png(const std::string& text) {
    std::lock_guard lock(g_paint_mutex);
    QImage img(79, 35, QImage::Format_RGB32);
    img.fill(QColor(235, 240, 230));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    auto* rng = QRandomGenerator::global();
    // Six lines of random colour and position are drawn as noise behind the text.
    for (int i = 0; i < 6; ++i) {
        p.setPen(QPen(QColor::fromHsv(rng->bounded(360), 80, 180), 1));
        p.drawLine(rng->bounded(79), rng->bounded(35), rng->bounded(79), rng->bounded(35));
    }
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    for (size_t i = 0; i < text.size(); ++i) {
        p.setPen(QColor::fromHsv(rng->bounded(360), 200, 110));
        // Characters sit 17 pixels apart starting at x = 6, with a baseline jittered from 24 to 28
        // (26 + 0..4 - 2). Each byte of `text` becomes one QChar.
        p.drawText(QPointF(6 + 17.0 * static_cast<double>(i), 26 + rng->bounded(5) - 2), QString(QChar(text[i])));
    }
    p.end();
    return encode(img, "PNG");
}

}  // namespace demosite
