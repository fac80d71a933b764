#pragma once
// Ties the download manager to the bottom strip of the main window: the
// progress label 标签_进度, the bar 进度条_进度, the cancel button
// 按钮_取消下载, the pure-client switch 选择框_纯净端 (all four handed over
// by whoever builds the strip) and the progress timer 时钟_下载 (created
// here, 500 ms while a download runs). The manager's
// display calls may come from any thread; they run on the strip's thread in
// the order they were made.
#include <QObject>
#include <QPointer>

#include <functional>

#include "box/downloads/download_manager.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace jx::box::downloads {

// The strip's controls; a missing one is left alone.
struct StripWidgets {
    QLabel* label = nullptr;           // 标签_进度
    QProgressBar* bar = nullptr;       // 进度条_进度
    QPushButton* cancel = nullptr;     // 按钮_取消下载
    QCheckBox* pure_client = nullptr;  // 选择框_纯净端
};

class DownloadStrip : public QObject {
    Q_OBJECT
public:
    // Taskbar progress of the main window's button, from the shell.
    struct Taskbar {
        std::function<void()> init;
        std::function<void(int percent)> set;
        std::function<void()> clear;
    };

    // Shows `manager`'s downloads on `widgets`: installs the display in the
    // manager and wires the cancel button. `parent` (the window that holds
    // the controls) owns the strip.
    DownloadStrip(QObject* parent, StripWidgets widgets, DownloadManager& manager, Taskbar taskbar = {});
    ~DownloadStrip() override;

    QTimer* timer() const { return timer_; }

private:
    DownloadManager& manager_;
    Taskbar taskbar_;
    QPointer<QLabel> label_;
    QPointer<QProgressBar> bar_;
    QPointer<QPushButton> cancel_;
    QPointer<QCheckBox> pure_client_;
    QTimer* timer_ = nullptr;
};

}  // namespace jx::box::downloads
