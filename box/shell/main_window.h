#pragma once
// The box's main window: header strip, left navigation column, the tab
// control with the seven pages, the bottom strip with the progress display
// and the start button; the menus, the tray icon, the loading animation, the
// game watch and the start-up worker.
//
// Only the GUI thread touches the controls. Work on the box's workers (the
// start-up sequence, the settings page sync, the tools page opening) hands
// every change to the window through post().
#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "box/shell/site_access.h"
#include "box/shell/startup.h"
#include "box/shell/taskbar_progress.h"
#include "widgets/workers.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;
class QGroupBox;

namespace jx {
class PictureButton;
}

namespace jx::box {

class ClickLabel;

// What the page buttons start besides selecting their page. Defaults do
// nothing until the subsystem of the page installs its function.
struct PageHooks {
    // Management page (box/plugins): shows the installed plug-ins; GUI thread.
    std::function<void()> open_management_page;
    // Tools page (box/tools): the page's opening work; runs on a worker thread.
    std::function<void()> open_tools_page;
    // Catalogue and home pages (box/web): navigate their web views; GUI
    // thread. Until installed, the views go to the site's pages themselves.
    std::function<void()> open_catalogue_page;
    std::function<void()> open_home_page;
    // Statistics page (box/tools): the name box gets its grey hint; GUI thread.
    std::function<void()> open_stats_page;
    // Management page (box/plugins): its controls of one region only, shown
    // for the China arrangement of the left column (true), hidden for the
    // Asian one (false); GUI thread.
    std::function<void(bool china)> region_layout;
};

// Opens an http or https address in the player's browser; other schemes are
// refused.
void open_in_browser(const std::string& url);

// The site's picture (its bytes as served), decoded and scaled to fit the
// avatar; a null image when it is not a picture. Safe on any thread.
QImage avatar_image(const std::string& picture);

// What the window needs from the rest of the box; tests put in their own.
struct ShellServices {
    SiteAccess site = SiteAccess::real();
    std::function<void(const std::string& url)> open_url = open_in_browser;
    // Registers the .jxw package type; false when the installer is missing.
    std::function<bool()> register_package_type;
    // The shutdown of "退出" and "退出盒子". Default: the event loop ends.
    std::function<void()> shutdown;
    // Ends the box at once with an exit code (the installer-missing end).
    // Default: the event loop ends with that code.
    std::function<void(int code)> end_box;
    // The web views' profile; null for Qt's default profile.
    QWebEngineProfile* web_profile = nullptr;
    // The box's workers; null: workers of the window's own.
    Workers* workers = nullptr;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(ShellServices services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The six navigation buttons in the order of the left column's tables:
    // home, catalogue, statistics, management, settings, tools.
    enum class Nav { Home, Catalogue, Stats, Manage, Settings, Tools };
    // A navigation button's click: checks it alone, selects its page, runs
    // the page's action.
    void navigate(Nav nav);
    // The two arrangements of the left column (applied by the region logic).
    void apply_china_layout();
    void apply_asia_layout();

    // Hides the window to the notification area with a balloon. Where no
    // notification area exists the window is minimised instead, so that it
    // can always be found again.
    void hide_to_tray();
    // Restores the window, brings it to the front.
    void show_main_window();
    // Menu item "显示": visible, restored, centred on the screen.
    void show_from_menu();
    // A later start of the box asked this one to come forward.
    void restore_from_later_start();

    // The tray handler: a double click shows the window, the context click
    // (right button) pops up the tray menu; every other reason is ignored.
    void tray_event(QSystemTrayIcon::ActivationReason reason);
    void add_tray_icon();
    void remove_tray_icon();
    QSystemTrayIcon* tray_icon() const { return tray_; }
    TaskbarProgress& taskbar_progress() { return taskbar_; }

    // The tray's menu (object name "a") and the header's menu button's
    // (object name "b").
    QMenu* menu_a() const { return tray_menu_; }
    QMenu* menu_b() const { return header_menu_; }
    // The about window, modal over this one.
    void open_about();
    // "退出" / "退出盒子".
    void shutdown_box();

    // Arms the start watch of the game (1000 ms).
    void start_game_watch();

    // The start-up sequence on its worker thread.
    void start_startup_worker(StartupHooks hooks = {});
    // The pages' actions; the management page gets the arrangement the left
    // column already has.
    void set_page_hooks(PageHooks hooks);

    // A change of the window from any thread (Workers::post: dropped once
    // the window is gone).
    void post(std::function<void()> fn) { Workers::post(self_, std::move(fn)); }
    // Runs `fn` on the box's workers.
    void run_worker(std::function<void()> fn) { workers_->run(std::move(fn)); }
    bool workers_busy() const { return workers_->busy(); }
    // Waits for every worker to end (tests, shutdown).
    void wait_for_workers() { workers_->wait_all(); }
    Workers& workers() { return *workers_; }

    // The box version as the version label shows it.
    std::string box_version() const;

    // What the game area works with: its group on the settings page, and the
    // frame's controls that belong to it.
    QGroupBox* game_path_group() const { return game_path_group_; }
    QComboBox* region_combo() const { return region_combo_; }
    PictureButton* start_game_button() const { return start_game_; }
    QCheckBox* pure_client_box() const { return pure_client_; }
    PictureButton* nav_button(Nav nav) const { return nav_[static_cast<int>(nav)]; }
    QLabel* plugin_version_label() const { return plugin_version_; }

    // The tools and statistics pages, which the tools area fills.
    QWidget* tools_page_container() const;
    QWidget* stats_page_container() const;

    // What the plug-in area works with: the management page's container,
    // the update badge and the bottom strip's progress label.
    QWidget* management_page_container() const;
    QLabel* update_badge() const { return update_count_; }
    QLabel* progress_label() const { return progress_label_; }
    QProgressBar* progress_bar() const { return progress_bar_; }
    QPushButton* cancel_download_button() const { return cancel_download_; }

    // The header's sign-in labels and the name under the avatar, which the
    // account area shows, hides, moves and fills.
    struct AccountLabels {
        QLabel* account;
        QLabel* sign_in;
        QLabel* sign_out;
        QLabel* register_link;
        QLabel* user_name;
    };
    AccountLabels account_labels() const;

    QWebEngineView* home_view() const { return home_view_; }
    QWebEngineView* catalogue_view() const { return catalogue_view_; }

    // The four elements that the site's configuration document fills
    // (worker side: fetch; this side: show). Called by the start-up sequence.
    void load_site_config();
    // The site configuration on the window (GUI thread), with the site's
    // picture already decoded and scaled to the avatar (avatar_image()).
    void apply_site_config(const SiteConfigShown& shown, const QImage& avatar);

signals:
    // The status label shows "已就绪：": the start-up sequence is through its
    // ready step (the site configuration may still be loading).
    void startupFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    // A close request from outside the box (the window manager, the session
    // ending) ends the box like "退出"; the box's own close button only hides.
    void closeEvent(QCloseEvent* e) override;

private:
    void build_header();
    void build_left_column();
    void build_pages();
    void build_settings_page(QWidget* page);
    void build_bottom_strip();
    void build_menus();
    void build_timers();

    // The window as the start-up sequence sees it.
    class StartupBridge;
    friend class StartupBridge;

    void sync_settings_page_async();
    void on_start_watch_tick();
    void on_end_watch_tick();
    void on_loading_tick();
    void on_avatar_clicked();
    void set_check_silently(QCheckBox* box, bool checked);

    ShellServices services_;
    PageHooks page_hooks_;
    bool china_layout_ = true;  // the left column's arrangement
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;
    QPointer<QObject> self_;  // made on the GUI thread, for posts from any thread
    std::unique_ptr<StartupBridge> startup_view_;
    std::unique_ptr<Startup> startup_;
    TaskbarProgress taskbar_;

    // Header.
    QLabel* logo_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* account_ = nullptr;
    ClickLabel* sign_in_ = nullptr;
    ClickLabel* sign_out_ = nullptr;
    ClickLabel* register_ = nullptr;
    ClickLabel* top_advert_ = nullptr;
    PictureButton* menu_button_ = nullptr;
    PictureButton* min_button_ = nullptr;
    PictureButton* close_button_ = nullptr;
    // Left column.
    QLabel* avatar_picture_ = nullptr;
    ClickLabel* avatar_link_ = nullptr;
    QLabel* user_name_ = nullptr;
    PictureButton* nav_[6] = {};
    QLabel* update_count_ = nullptr;
    QLabel* version_label_ = nullptr;
    QLabel* plugin_version_ = nullptr;
    PictureButton* privilege_button_ = nullptr;
    // Pages.
    QTabWidget* tabs_ = nullptr;
    QWebEngineView* home_view_ = nullptr;
    QWebEngineView* catalogue_view_ = nullptr;
    QGroupBox* game_path_group_ = nullptr;
    QCheckBox* show_install_ = nullptr;
    QCheckBox* auto_update_ = nullptr;
    QCheckBox* auto_popup_ = nullptr;
    // Bottom strip.
    QFrame* bottom_ = nullptr;
    ClickLabel* group_label_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPushButton* cancel_download_ = nullptr;
    QCheckBox* pure_client_ = nullptr;
    QComboBox* region_combo_ = nullptr;
    PictureButton* start_game_ = nullptr;
    // Timers, menus, tray.
    QTimer* start_watch_ = nullptr;
    QTimer* end_watch_ = nullptr;
    QTimer* loading_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QMenu* header_menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;

    // Links kept from the configuration document until the box ends.
    std::vector<std::string> avatar_fields_;
    std::vector<std::string> group_fields_;
    std::vector<std::string> advert_fields_;
    bool group_linked_ = false;
    bool advert_linked_ = false;

    std::function<void()> dns_repair_;

};

}  // namespace jx::box
