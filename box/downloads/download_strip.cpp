#include "box/downloads/download_strip.h"

#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace jx::box::downloads {

DownloadStrip::DownloadStrip(QWidget* window, DownloadManager& manager, Taskbar taskbar)
    : QObject(window), manager_(manager), taskbar_(std::move(taskbar)) {
    label_ = window->findChild<QLabel*>(QStringLiteral("标签_进度"));
    bar_ = window->findChild<QProgressBar*>(QStringLiteral("进度条_进度"));
    cancel_ = window->findChild<QPushButton*>(QStringLiteral("按钮_取消下载"));
    pure_client_ = window->findChild<QCheckBox*>(QStringLiteral("选择框_纯净端"));
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("时钟_下载"));
    timer_->setInterval(500);
    connect(timer_, &QTimer::timeout, this, [this] { manager_.progress_tick(); });
    if (cancel_) connect(cancel_, &QPushButton::clicked, this, [this] { manager_.cancel(); });

    ProgressDisplay d;
    d.set_label = [this](const std::string& text) {
        on_gui([this, t = QString::fromStdString(text)] {
            if (label_) label_->setText(t);
        });
    };
    d.set_bar = [this](int percent) {
        on_gui([this, percent] {
            if (bar_) bar_->setValue(percent);
        });
    };
    d.show_cancel = [this](bool downloading) {
        on_gui([this, downloading] {
            if (cancel_) cancel_->setVisible(downloading);
            if (pure_client_) pure_client_->setVisible(!downloading);
        });
    };
    d.run_timer = [this](bool run) {
        on_gui([this, run] {
            if (run) timer_->start(500);
            else timer_->stop();
        });
    };
    d.taskbar_init = [this] { on_gui([this] { if (taskbar_.init) taskbar_.init(); }); };
    d.taskbar_set = [this](int percent) { on_gui([this, percent] { if (taskbar_.set) taskbar_.set(percent); }); };
    d.taskbar_clear = [this] { on_gui([this] { if (taskbar_.clear) taskbar_.clear(); }); };
    manager_.set_display(std::move(d));
}

DownloadStrip::~DownloadStrip() { manager_.set_display({}); }

void DownloadStrip::on_gui(std::function<void()> fn) {
    if (QThread::currentThread() == thread()) fn();
    else QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

}  // namespace jx::box::downloads
