#include "box/downloads/download_strip.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "widgets/workers.h"

namespace jx::box::downloads {

DownloadStrip::DownloadStrip(QObject* parent, StripWidgets widgets, DownloadManager& manager, Taskbar taskbar)
    : QObject(parent),
      manager_(manager),
      taskbar_(std::move(taskbar)),
      label_(widgets.label),
      bar_(widgets.bar),
      cancel_(widgets.cancel),
      pure_client_(widgets.pure_client) {
    // The label shows plug-in titles from the site: as written, never as markup.
    if (label_) label_->setTextFormat(Qt::PlainText);
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("时钟_下载"));
    timer_->setInterval(500);
    connect(timer_, &QTimer::timeout, this, [this] { manager_.progress_tick(); });
    if (cancel_) connect(cancel_, &QPushButton::clicked, this, [this] { manager_.cancel(); });

    // Calls on the GUI thread run at once, keeping their order with the
    // window's own changes; others are queued to it. Calls that come late
    // from the manager's threads, once the strip is gone, are dropped.
    auto on_gui = [self = QPointer<QObject>(this)](std::function<void()> fn) { Workers::post(self, std::move(fn)); };
    ProgressDisplay d;
    d.set_label = [this, on_gui](const std::string& text) {
        on_gui([this, t = QString::fromStdString(text)] {
            if (label_) label_->setText(t);
        });
    };
    d.set_bar = [this, on_gui](int percent) {
        on_gui([this, percent] {
            if (bar_) bar_->setValue(percent);
        });
    };
    d.show_cancel = [this, on_gui](bool downloading) {
        on_gui([this, downloading] {
            if (cancel_) cancel_->setVisible(downloading);
            if (pure_client_) pure_client_->setVisible(!downloading);
        });
    };
    d.run_timer = [this, on_gui](bool run) {
        on_gui([this, run] {
            if (run) timer_->start(500);
            else timer_->stop();
        });
    };
    d.taskbar_init = [this, on_gui] { on_gui([this] { if (taskbar_.init) taskbar_.init(); }); };
    d.taskbar_set = [this, on_gui](int percent) { on_gui([this, percent] { if (taskbar_.set) taskbar_.set(percent); }); };
    d.taskbar_clear = [this, on_gui] { on_gui([this] { if (taskbar_.clear) taskbar_.clear(); }); };
    manager_.set_display(std::move(d));
}

DownloadStrip::~DownloadStrip() { manager_.set_display({}); }

}  // namespace jx::box::downloads
