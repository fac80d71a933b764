#pragma once
// The about window: 377 × 209, modal over the main window, with the box's
// picture, its title, the whole caption of the version label and the site's
// address.
#include <QDialog>

#include <string>

namespace jx::box {

struct ShellServices;

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    // `version_caption`: the main window's version label as it reads
    // ("程序版本：2.8.9.3").
    AboutWindow(const QString& version_caption, const ShellServices& services, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
};

}  // namespace jx::box
