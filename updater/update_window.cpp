#include "updater/update_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>

#include "jx/build_config.h"
#include "updater/open_page.h"
#include "widgets/picture_button.h"
#include "widgets/window_drag.h"

namespace jx::updater {

namespace {

const QColor kWindowColor(0xf3, 0xf5, 0xf8);
const QColor kAccent(0x2f, 0x7c, 0xd8);
const QColor kText(0x2b, 0x33, 0x3d);

// The shape frames of the window: the title strip, and the boxes that hold
// the notes and the status.
class ShapeFrame : public QWidget {
public:
    enum class Kind { Strip, Box };
    ShapeFrame(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (kind_ == Kind::Strip) {
            QLinearGradient g(0, 0, 0, height());
            g.setColorAt(0, kAccent.lighter(112));
            g.setColorAt(1, kAccent.darker(108));
            p.fillRect(rect(), g);
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xc4, 0xcc, 0xd6), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    Kind kind_;
};

QLabel* make_label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(geometry);
    // Texts come from the command line and the site: never read as markup.
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, kText);
    label->setPalette(pal);
    return label;
}

// A caption that sits across the top line of its box, as a group caption.
QLabel* make_caption(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    QLabel* label = make_label(parent, name, text, geometry);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, kWindowColor);
    label->setPalette(pal);
    label->setAutoFillBackground(true);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace

UpdateWindow::UpdateWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Tarvel自动更新程序"));
    setFixedSize(491, 439);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowColor);
    setPalette(pal);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);

    // Title strip.
    strip_ = new ShapeFrame(ShapeFrame::Kind::Strip, this);
    strip_->setObjectName(QStringLiteral("外形框1"));
    strip_->setGeometry(-8, 0, 504, 40);
    drag_window_by(strip_);
    title_ = make_label(strip_, "标签_标题", QStringLiteral("Tarvel盒子 - 自动更新程序"), QRect(24, 8, 216, 24));
    drag_window_by(title_);
    {
        QPalette tp = title_->palette();
        tp.setColor(QPalette::WindowText, Qt::white);
        title_->setPalette(tp);
        QFont tf = title_->font();
        tf.setBold(true);
        title_->setFont(tf);
    }
    title_->installEventFilter(this);
    auto* close = new PictureButton(strip_);
    close->setObjectName(QStringLiteral("图形按钮_X"));
    close->setGeometry(463, 7, 28, 28);
    close->setGlyph(PictureButton::Glyph::Close);
    close->setStyle(PictureButton::Style::Strip);
    close->setToolTip(QStringLiteral("取消"));
    connect(close, &QAbstractButton::clicked, this, &UpdateWindow::stop_download);

    // Release notes.
    auto* notes_box = new ShapeFrame(ShapeFrame::Kind::Box, this);
    notes_box->setObjectName(QStringLiteral("外形框2"));
    notes_box->setGeometry(14, 53, 464, 256);
    QLabel* notes = make_label(notes_box, "透明标签_更新内容", QStringLiteral("获取中..."), QRect(10, 19, 438, 221));
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    make_caption(this, "标签_外形框", QStringLiteral("更新说明"), QRect(22, 45, 64, 16));

    // Status.
    auto* status_box = new ShapeFrame(ShapeFrame::Kind::Box, this);
    status_box->setObjectName(QStringLiteral("外形框3"));
    status_box->setGeometry(14, 320, 464, 104);
    make_caption(this, "标签_外形框1", QStringLiteral("更新状态"), QRect(25, 312, 71, 16));
    make_label(status_box, "标签_当前版本", QStringLiteral("当前版本："), QRect(10, 14, 120, 24));
    make_label(status_box, "标签_最新版本", QStringLiteral("最新版本："), QRect(10, 38, 120, 24));
    make_label(status_box, "标签_文件大小", QStringLiteral("文件大小：获取中..."), QRect(170, 14, 120, 24));
    done_ = make_label(status_box, "标签_已下载", QStringLiteral("已下载：0KB"), QRect(170, 38, 120, 24));
    speed_ = make_label(status_box, "标签_下载速度", QStringLiteral("下载速度：0K/s"), QRect(338, 14, 120, 24));
    make_label(status_box, "标签_下载状态", QStringLiteral("下载状态："), QRect(338, 38, 120, 24));

    bar_ = new QProgressBar(status_box);
    bar_->setObjectName(QStringLiteral("进度条1"));
    bar_->setGeometry(11, 70, 362, 20);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #c4ccd6; border-radius: 3px; background: #eef2f7; }"
        "QProgressBar::chunk { border-radius: 2px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #5aa0ec, stop:1 #2f7cd8); }"));

    auto* cancel = new PictureButton(status_box);
    cancel->setObjectName(QStringLiteral("超级按钮1"));
    cancel->setGeometry(380, 71, 46, 16);
    cancel->setText(QStringLiteral("取消"));
    cancel->setStyle(PictureButton::Style::Secondary);
    {
        QFont cf = cancel->font();
        cf.setPixelSize(11);
        cancel->setFont(cf);
    }
    connect(cancel, &QAbstractButton::clicked, this, &UpdateWindow::stop_download);

    clock_ = new QTimer(this);
    clock_->setObjectName(QStringLiteral("时钟1"));
    connect(clock_, &QTimer::timeout, this, &UpdateWindow::show_progress);
}

void UpdateWindow::apply_outline() {
    QMetaObject::invokeMethod(this, [this] { jx::apply_rounded_outline(this, 6); }, Qt::QueuedConnection);
}

void UpdateWindow::set_text(const char* control, const std::string& text) {
    const QString name = QString::fromUtf8(control);
    const QString value = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this,
        [this, name, value] {
            if (auto* label = findChild<QLabel*>(name)) label->setText(value);
        },
        Qt::QueuedConnection);
}

void UpdateWindow::set_progress(int percent) {
    QMetaObject::invokeMethod(this, [this, percent] { bar_->setValue(percent); }, Qt::QueuedConnection);
}

void UpdateWindow::set_progress_display(bool running) {
    QMetaObject::invokeMethod(
        this,
        [this, running] {
            if (!running) {
                clock_->stop();
                return;
            }
            last_bytes_ = run_ ? run_->bytes_done() : 0;
            since_tick_.start();
            clock_->start(100);
        },
        Qt::QueuedConnection);
}

void UpdateWindow::open_download_page() {
    QMetaObject::invokeMethod(
        this, [] { open_web_page(jx::build::kUpdaterDownloadPage); }, Qt::QueuedConnection);
}

void UpdateWindow::run_ended() {
    QMetaObject::invokeMethod(this, [this] { emit ended(); }, Qt::QueuedConnection);
}

void UpdateWindow::show_progress() {
    if (!run_) return;
    const long long done = run_->bytes_done();
    bar_->setValue(progress_percent(done, run_->total_size()));
    done_->setText(QStringLiteral("正在更新：%1%").arg(bar_->value()));
    const long long speed = speed_kb_per_s(done - last_bytes_, since_tick_.restart());
    last_bytes_ = done;
    speed_->setText(QStringLiteral("下载速度：%1KB/S").arg(speed));
}

void UpdateWindow::stop_download() {
    if (run_) run_->stop();
}

void UpdateWindow::closeEvent(QCloseEvent* e) {
    // The window has no way out of its own: a close request stops the
    // download, and the run ends the program through its report.
    if (run_ && run_->outcome() == Outcome::Running) {
        e->ignore();
        stop_download();
        return;
    }
    QWidget::closeEvent(e);
}

}  // namespace jx::updater
