#include "installer/details_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QBuffer>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <thread>

#include "common/fs/files.h"
#include "widgets/picture_button.h"
#include "widgets/window_drag.h"

namespace jx::installer {

namespace {

constexpr int kStripHeight = 28;

QLabel* make_label(QWidget* parent, const char* object_name, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromUtf8(object_name));
    l->setGeometry(geometry);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QPixmap installer_icon(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(w, h);
    const QRectF box((w - s) / 2 + s * 0.08, (h - s) / 2 + s * 0.08, s * 0.84, s * 0.84);
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, QColor(0x3a, 0x8d, 0xe8));
    g.setColorAt(1, QColor(0x1d, 0x5c, 0xb0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box, s * 0.18, s * 0.18);
    // A down arrow into a tray: "install".
    p.setPen(QPen(Qt::white, qMax<qreal>(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    const qreal u = box.width() / 6;
    p.drawLine(QPointF(c.x(), c.y() - 1.8 * u), QPointF(c.x(), c.y() + 0.6 * u));
    p.drawPolyline(QPolygonF({QPointF(c.x() - u, c.y() - 0.3 * u), QPointF(c.x(), c.y() + 0.7 * u),
                              QPointF(c.x() + u, c.y() - 0.3 * u)}));
    p.drawPolyline(QPolygonF({QPointF(c.x() - 1.7 * u, c.y() + 0.9 * u), QPointF(c.x() - 1.7 * u, c.y() + 1.7 * u),
                              QPointF(c.x() + 1.7 * u, c.y() + 1.7 * u), QPointF(c.x() + 1.7 * u, c.y() + 0.9 * u)}));
    return pm;
}

std::string default_picture_jpeg() {
    QImage img(280, 280, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 280);
    g.setColorAt(0, QColor(0x2b, 0x3a, 0x4f));
    g.setColorAt(1, QColor(0x16, 0x1f, 0x2b));
    p.fillRect(img.rect(), g);
    p.drawPixmap(90, 60, installer_icon(100, 100));
    QFont f = QApplication::font();
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xe9, 0xee, 0xf5));
    p.drawText(QRect(0, 178, 280, 32), Qt::AlignCenter, QStringLiteral("Tarvel 插件"));
    f.setPixelSize(13);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(0x9d, 0xab, 0xbd));
    p.drawText(QRect(0, 212, 280, 24), Qt::AlignCenter, QStringLiteral("暂无预览图"));
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 90);
    return bytes.toStdString();
}

WaitWindow::WaitWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("WaitWindow");
    setFixedSize(444, 80);
    auto* icon = new QLabel(this);
    icon->setObjectName(QString::fromUtf8("图片框1"));
    icon->setGeometry(32, 12, 64, 56);
    icon->setPixmap(installer_icon(56, 56));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("插件过大正在处理中，请等待..."), this);
    text->setObjectName(QString::fromUtf8("标签1"));
    text->setGeometry(120, 24, 256, 32);
    auto* close = new QLabel(QStringLiteral("关闭"), this);
    close->setObjectName(QString::fromUtf8("标签2"));
    close->setGeometry(400, 48, 32, 24);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet("color: #2f7cd8;");
    close->installEventFilter(this);
    // The unpacking goes on when the player closes this window.
    struct Closer : QObject {
        using QObject::QObject;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonRelease) static_cast<QWidget*>(parent())->hide();
            return false;
        }
    };
    close->installEventFilter(new Closer(this));
}

void WaitWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf7, 0xf9, 0xfb));
    p.setPen(QColor(0xb8, 0xc2, 0xce));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

DetailsWindow::DetailsWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("JXWInstaller");
    setWindowTitle(QStringLiteral("Tarvel插件安装"));
    setFixedSize(610, 330);
    setWindowIcon(QIcon(installer_icon(32, 32)));

    // The title strip (painted by the window) drags it: an empty widget under
    // the strip's controls, and the controls that sit on it.
    auto* strip = new QWidget(this);
    strip->setGeometry(0, 0, width(), kStripHeight + 3);
    drag_window_by(strip);

    auto* icon = new QLabel(this);
    icon->setObjectName(QString::fromUtf8("图片框1"));
    icon->setGeometry(6, 6, 20, 20);
    drag_window_by(icon);
    icon->setPixmap(installer_icon(20, 20));

    auto* title = make_label(this, "透明标签1", QStringLiteral("Tarvel盒子 - 插件安装"), QRect(33, 10, 127, 13));
    QFont tf = title->font();
    tf.setPixelSize(12);
    title->setFont(tf);
    title->setStyleSheet("color: white;");
    drag_window_by(title);

    auto* close = new PictureButton(this);
    close->setObjectName(QString::fromUtf8("图形按钮_close"));
    close->setGeometry(579, 3, 28, 28);
    close->setGlyph(PictureButton::Glyph::Close);
    close->setStyle(PictureButton::Style::Strip);
    close->setToolTip(QStringLiteral("关闭"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Nothing is closed in the middle of unpacking or copying; the run
        // closes the window itself when it is done.
        if (busy_) return;
        if (run_) run_->close_button();
        else this->close();
    });

    picture_ = new QLabel(this);
    picture_->setObjectName(QString::fromUtf8("图片框_插件"));
    picture_->setGeometry(13, 31, 280, 280);
    picture_->setAlignment(Qt::AlignCenter);

    name_ = make_label(this, "透明标签_名称", QStringLiteral("名称："), QRect(317, 31, 290, 24));
    version_ = make_label(this, "透明标签_版本", QStringLiteral("版本："), QRect(317, 63, 290, 24));
    author_ = make_label(this, "透明标签_作者", QStringLiteral("作者："), QRect(317, 95, 290, 24));
    make_label(this, "透明标签_链接", QStringLiteral("链接："), QRect(317, 126, 35, 24));
    link_ = make_label(this, "透明标签_链接地址", QString(), QRect(354, 126, 248, 24));
    link_->setStyleSheet("color: #2f7cd8;");
    link_->setCursor(Qt::PointingHandCursor);
    link_->installEventFilter(this);
    make_label(this, "透明标签_简介", QStringLiteral("简介："), QRect(317, 155, 35, 23));
    summary_ = make_label(this, "透明标签_简介信息", QString(), QRect(354, 159, 248, 161));
    summary_->setWordWrap(true);
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    name_->setStyleSheet("font-weight: bold;");
    // Every text below comes from the package: shown as written, never as
    // markup (no pictures, links or style from a package).
    for (QLabel* l : {name_, version_, author_, link_, summary_}) l->setTextFormat(Qt::PlainText);

    install_ = new PictureButton(this);
    install_->setObjectName(QString::fromUtf8("图形按钮_安装"));
    install_->setGeometry(488, 279, 100, 32);
    install_->setText(QStringLiteral("立即安装"));
    connect(install_, &QAbstractButton::clicked, this, [this] {
        if (run_ && !busy_) run_->install();
    });
}

void DetailsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xfb, 0xfc, 0xfd));
    QLinearGradient g(0, 0, 0, kStripHeight);
    g.setColorAt(0, QColor(0x2f, 0x7c, 0xd8));
    g.setColorAt(1, QColor(0x24, 0x67, 0xb9));
    p.fillRect(QRect(0, 0, width(), kStripHeight + 3), g);
    p.setPen(QColor(0xdc, 0xe2, 0xea));
    p.drawRect(QRect(12, 30, 281, 281));
    p.setPen(QColor(0xb8, 0xc2, 0xce));
    p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 2.5, 2.5);
}

bool DetailsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == link_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Only web addresses are opened.
        const QUrl url(link_->text().trimmed());
        if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DetailsWindow::fill(const DetailsTexts& t, const std::string& picture_bytes) {
    name_->setText(q(t.name));
    version_->setText(q(t.version));
    author_->setText(q(t.author));
    link_->setText(q(t.url));
    link_->setToolTip(q(t.url));
    summary_->setText(q(t.summary));
    QPixmap pm;
    pm.loadFromData(reinterpret_cast<const uchar*>(picture_bytes.data()), static_cast<uint>(picture_bytes.size()));
    if (!pm.isNull()) picture_->setPixmap(pm.scaled(280, 280, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void DetailsWindow::show_details() {
    apply_rounded_outline(this, 5);
    show();
    raise();
    activateWindow();
}

void DetailsWindow::open_wait_window() {
    if (!wait_) wait_ = new WaitWindow(this);
    wait_->show();
}

void DetailsWindow::close_wait_window() {
    if (wait_) wait_->hide();
}

void DetailsWindow::run_blocking(const std::function<void()>& work) {
    // The unpacking and the copy run on a worker so that the windows keep
    // painting; the run itself goes on only after it has finished. Meanwhile
    // the install button is off and closing is refused.
    busy_ = true;
    install_->setEnabled(false);
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // All events, so that the wait window's "关闭" works while unpacking (the
    // details window is not shown yet at this point).
    loop.exec();
    worker.join();
    busy_ = false;
    install_->setEnabled(true);
}

void DetailsWindow::closeEvent(QCloseEvent* e) {
    // A close while files are unpacked or copied would leave half an
    // installation: refused; the run closes the window when it is done.
    if (busy_) {
        e->ignore();
        return;
    }
    // Closed by the window manager while the player decides: the same as the
    // close button, so the unpacked package does not stay behind.
    if (!closed_) {
        closed_ = true;
        if (run_) run_->clean_up();
        QCoreApplication::exit(0);
    }
    QWidget::closeEvent(e);
}

void DetailsWindow::close() {
    closed_ = true;
    QWidget::close();
    QCoreApplication::exit(0);
}

}  // namespace jx::installer
