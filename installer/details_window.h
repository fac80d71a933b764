#pragma once
// The installer's windows: the details window (610 × 330) that shows a
// package before it is installed, and the wait window shown while a large
// package is unpacked.
#include <QLabel>
#include <QWidget>

#include "installer/install_run.h"

namespace jx {
class PictureButton;
}

namespace jx::installer {

class WaitWindow : public QWidget {
    Q_OBJECT
public:
    explicit WaitWindow(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class DetailsWindow : public QWidget, public InstallerUi {
    Q_OBJECT
public:
    explicit DetailsWindow(QWidget* parent = nullptr);

    void set_run(InstallRun* run) { run_ = run; }

    // InstallerUi
    void fill(const DetailsTexts& texts, const std::string& picture_bytes) override;
    void show_details() override;
    void open_wait_window() override;
    void close_wait_window() override;
    void run_blocking(const std::function<void()>& work) override;
    void close() override;

    bool closed() const { return closed_; }
    // True while unpacking or copying runs.
    bool busy() const { return busy_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InstallRun* run_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* author_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* summary_ = nullptr;
    PictureButton* install_ = nullptr;
    WaitWindow* wait_ = nullptr;
    bool closed_ = false;
    bool busy_ = false;
};

// The built-in picture for packages that bring none: JPEG bytes drawn by the
// program itself.
std::string default_picture_jpeg();

// A small icon of the installer, drawn by the program.
QPixmap installer_icon(int w, int h);

}  // namespace jx::installer
