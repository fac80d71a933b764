#pragma once
// The box's main window: header strip, left navigation column, the tab
// control with the seven pages, the bottom strip with the progress display
// and the start button; the menus, the tray icon, the loading animation, the
// game watch and the start-up worker.
//
// Only the GUI thread touches the controls. Work on worker threads (the
// start-up sequence, the settings page sync, the tools page opening) hands
// every change to the window through post().
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "box/shell/gui_poster.h"
#include "box/shell/site_access.h"
#include "box/shell/taskbar_progress.h"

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

// Steps of the start-up sequence that other subsystems of the box carry out.
// Each is called on the start-up worker thread (dns_repair excepted) and must
// hand its changes of controls to the window with MainWindow::post(). Until a
// subsystem installs its function, the default below applies; the defaults
// do nothing and claim nothing.
struct StartupHooks {
    // Account sign-in (box/site): asks the site who is signed in and keeps
    // the signed-in state; gives the display name, or "" when signed out.
    // Default: "" (signed out).
    std::function<std::string()> sign_in_check;
    // Account sign-in (box/site): redraws the header's sign-in labels and the
    // name under the avatar from the signed-in state. Default: nothing.
    std::function<void()> refresh_sign_in_display;
    // Account sign-in (box/site): whether the box is signed in now. The
    // player may sign in or out while the box starts; the automatic update
    // asks this. Default: what sign_in_check gave.
    std::function<bool()> is_signed_in;
    // Game location (box/game): settles region, game folder, game version and
    // download folder with their checks and prompts. Default: nothing.
    std::function<void()> resolve_region;
    // Plug-in updates (box/plugins): the number of installed plug-ins with a
    // newer release, shown in 透明标签_更新数量. Default: 0.
    std::function<int()> count_updates;
    // Plug-in updates (box/plugins): updates every plug-in that has one
    // (started after the five-second notice). Default: nothing.
    std::function<void()> auto_update;
    // Network repair (box/netrepair): the DNS repair with its own
    // confirmation and report, on the GUI thread (start-up question and menu
    // b). Default: nothing.
    std::function<void()> dns_repair;
};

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
};

// Opens an http or https address in the player's browser; other schemes are
// refused.
void open_in_browser(const std::string& url);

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
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(ShellServices services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The six navigation buttons in the order of the left column's tables.
    enum class Nav { Shouye, Chajian, Zhanji, Guanli, Shezhi, Gongju };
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

    // The tray handler: 515 (double click) shows the window, 516 (right
    // button) pops up menu a; every other code is ignored.
    void tray_event(int code);
    void add_tray_icon();
    void remove_tray_icon();
    QSystemTrayIcon* tray_icon() const { return tray_; }
    TaskbarProgress& taskbar_progress() { return taskbar_; }

    QMenu* menu_a() const { return menu_a_; }
    QMenu* menu_b() const { return menu_b_; }
    // The about window, modal over this one.
    void open_about();
    // "退出" / "退出盒子".
    void shutdown_box();

    // Arms the start watch of the game (1000 ms).
    void start_game_watch();

    // The start-up sequence on its worker thread.
    void start_startup_worker(StartupHooks hooks = {});
    void set_page_hooks(PageHooks hooks) { page_hooks_ = std::move(hooks); }

    // Queues a change of the window from any thread (dropped once the window
    // is being destroyed).
    bool post(std::function<void()> fn) { return poster_->post(std::move(fn)); }
    // Runs `fn` on a worker thread of the window.
    void run_worker(std::function<void()> fn);
    bool workers_busy() const { return busy_workers_.load() > 0; }
    // Waits for every worker to end (tests, shutdown).
    void wait_for_workers();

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

    void run_startup_sequence(const StartupHooks& hooks);
    void sync_settings_page_async();
    void on_start_watch_tick();
    void on_end_watch_tick();
    void on_loading_tick();
    void on_avatar_clicked();
    void set_check_silently(QCheckBox* box, bool checked);

    ShellServices services_;
    PageHooks page_hooks_;
    GuiPosterPtr poster_;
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
    QMenu* menu_a_ = nullptr;
    QMenu* menu_b_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;

    // Links kept from the configuration document until the box ends.
    std::vector<std::string> avatar_fields_;
    std::vector<std::string> group_fields_;
    std::vector<std::string> advert_fields_;
    bool group_linked_ = false;
    bool advert_linked_ = false;

    std::function<void()> dns_repair_;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workers_mutex_;
    std::vector<Worker> workers_;
    std::atomic<int> busy_workers_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace jx::box
