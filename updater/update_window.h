#pragma once
// The updater's window: a frameless 491 × 439 window with its own title
// strip, the release notes and the status of the download.
#include <QElapsedTimer>
#include <QWidget>

#include "updater/update_run.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace jx {
class PictureButton;
}

namespace jx::updater {

class UpdateWindow : public QWidget, public UpdateView {
    Q_OBJECT
public:
    explicit UpdateWindow(QWidget* parent = nullptr);

    // The run whose counters the progress display reads and which the stop
    // buttons stop. The run must end before the window goes.
    void attach(UpdateRun* run) { run_ = run; }

    // UpdateView: may be called from any thread; handed to the GUI thread.
    void apply_outline() override;
    void set_text(const char* control, const std::string& text) override;
    void set_progress(int percent) override;
    void set_progress_display(bool running) override;
    void open_download_page() override;
    void run_ended() override;

signals:
    // The run is over; the program ends.
    void ended();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void stop_download();
    void show_progress();

    UpdateRun* run_ = nullptr;
    QWidget* strip_ = nullptr;
    QLabel* title_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* done_ = nullptr;
    QLabel* speed_ = nullptr;
    QTimer* clock_ = nullptr;
    QElapsedTimer since_tick_;
    long long last_bytes_ = 0;
};

}  // namespace jx::updater
