#pragma once
// The statistics page: a nickname box with its grey hint and the two area
// buttons that open the game publisher's rank page in the player's browser.
#include <QObject>

#include <functional>
#include <string>

class QWidget;

namespace jx::box::tools {

class ReleaseLineEdit;

struct StatsFrame {
    QWidget* page = nullptr;  // the statistics page, filled here
    // The shell's "open" of an http or https address.
    std::function<void(const std::string& url)> open_url;
    // The rank page's address (a setting of the build).
    std::string rank_page;
};

class StatsPage : public QObject {
    Q_OBJECT
public:
    explicit StatsPage(StatsFrame frame, QObject* parent = nullptr);

    // Opening the page: the hint in grey.
    void reset_hint();

private:
    void lookup(bool north);

    StatsFrame frame_;
    ReleaseLineEdit* edit_ = nullptr;
};

}  // namespace jx::box::tools
