#include "box/shell/box_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "box/account/account_display.h"
#include "box/game/game_ui.h"
#include "box/plugins/plugins_area.h"
#include "box/shell/box_identity.h"
#include "box/shell/package_type.h"
#include "box/shell/process_functions.h"
#include "box/shell/self_update.h"
#include "box/shell/single_instance.h"
#include "box/web/cookie_bridge.h"
#include "box/web/web_area.h"
#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/platform/data_folders.h"
#include "common/platform/memory.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"
#include "common/settings/settings.h"
#include "common/settings/settings_keys.h"
#include "common/site_paths.h"
#include "common/text/codepage.h"
#include "site/cookie_store.h"
#include "site/http_client.h"
#include "widgets/box_font.h"
#include "widgets/message_boxes_qt.h"
#include "widgets/picture_button.h"

#include "box/netrepair/dns_repair_dialog.h"
#include "box/tools/stats_page.h"
#include "box/tools/tools_page.h"
#include "jx/build_config.h"

namespace jx::box {

namespace {

constexpr const char* kRestartArgument = "--restart-delay=";

// How long the end of the box waits for running work (a request on its way,
// a question on a worker) before the process ends without it.
constexpr std::chrono::milliseconds kQuitWait{2000};

// How long after "已就绪：" the start's freed memory is handed back.
constexpr std::chrono::milliseconds kSettleAfterStart{2000};

}  // namespace

// A plug-in install or uninstall killed halfway in the game folder is undone
// or finished before anything else touches the folder; the status line says
// so once the start-up is through.
static void recover_game_folder(MainWindow& window, const game::GameState& game) {
    const std::string text = journal::describe(journal::recover(game.game_folder()));
    if (text.empty()) return;
    QObject::connect(
        &window, &MainWindow::startupFinished, &window,
        [&window, text] { window.progress_label()->setText(QString::fromStdString(text)); }, Qt::SingleShotConnection);
}

downloads::DownloadEnv box_download_env(const QPointer<MainWindow>& window) {
    downloads::DownloadEnv env = downloads::DownloadEnv::real();
    env.open_url = open_in_browser;
    // A folder opens in the file manager, a package of the other box in the
    // program its type belongs to.
    QPointer<QObject> receiver = window.data();
    env.open_path = [receiver](const std::filesystem::path& p) {
        const QUrl u = QUrl::fromLocalFile(QString::fromStdString(p.string()));
        Workers::post(receiver, [u] { QDesktopServices::openUrl(u); });
    };
    env.open_settings_page = [window, receiver] {
        Workers::post(receiver, [window] {
            if (window) window->navigate(MainWindow::Nav::Settings);
        });
    };
    env.find_process = [](std::string_view exe) { return find_process(exe); };
    env.end_process = [](std::string_view exe) { return end_process(exe); };
    return env;
}

web::WebArea* wire_web_area(BoxShared& box, MainWindow& window, PageHooks& hooks) {
    web::WebAreaFrame frame;
    frame.window = &window;
    frame.catalogue = window.catalogue_view();
    frame.home = window.home_view();
    frame.open_url = open_in_browser;
    frame.site_url = [](const std::string& path) { return site::site_url(path); };
    frame.region = [] { return game::GameState::current_region(); };
    frame.taskbar.init = [&window] { window.taskbar_progress().set_state(TaskbarProgress::Normal); };
    frame.taskbar.set = [&window](int percent) { window.taskbar_progress().set_progress(percent, 100); };
    frame.taskbar.clear = [&window] { window.taskbar_progress().clear(); };
    frame.strip = {window.progress_label(), window.progress_bar(), window.cancel_download_button(),
                   window.pure_client_box()};
    auto* area = new web::WebArea(std::move(frame), box.downloads, box.workers);
    if (!hooks.open_catalogue_page) hooks.open_catalogue_page = [v = area->views()] { v->open_catalogue(); };
    if (!hooks.open_home_page) hooks.open_home_page = [v = area->views()] { v->open_home(); };
    return area;
}

tools::ToolsArea* wire_tools_area(BoxShared& box, MainWindow& window,
                                  std::function<void(const std::string&)> open_url, PageHooks& hooks) {
    tools::ToolsFrame frame;
    frame.window = &window;
    frame.page = window.tools_page_container();
    frame.progress_label = window.progress_label();
    frame.progress_bar = window.progress_bar();

    tools::ToolsServices s;
    game::GameState& game = box.game;
    s.program_folder = [] { return platform::data_folder(); };  // the effect data: beside the programs when portable
    s.game_folder = [&game] { return game.game_folder(); };
    s.mod_folder = [&game] { return game.res_mods_root(); };
    s.archive_url = [url = box.site.site_url] { return url ? url(tools::kEffectArchivePath) : std::string(); };
    downloads::DownloadManager& m = box.downloads;
    s.download.start = [&m](const std::string& address, const std::filesystem::path& folder,
                            tools::ArchiveDownload::Done on_done) {
        downloads::Request r;
        r.address = address;
        r.target = folder;
        r.on_done = [on_done = std::move(on_done)](const downloads::DownloadOutcome& o) {
            if (o.started) on_done(o.succeeded, o.total_size);
        };
        return m.start(std::move(r)) == downloads::StartResult::Started;
    };
    s.download.progress = [&m] { return tools::ArchiveProgress{m.total_size(), m.percentage()}; };
    s.workers = &box.workers;
    auto* area = new tools::ToolsArea(std::move(frame), std::move(s), &window);
    auto* stats =
        new tools::StatsPage({window.stats_page_container(), std::move(open_url), jx::build::kRankPage}, &window);
    if (!hooks.open_tools_page) hooks.open_tools_page = [area] { area->open_page_work(); };
    if (!hooks.open_stats_page) hooks.open_stats_page = [stats] { stats->reset_hint(); };
    return area;
}

account::AccountDisplay* wire_account_area(BoxShared& box, MainWindow& window, StartupHooks& hooks) {
    const MainWindow::AccountLabels l = window.account_labels();
    account::AccountServices services;
    services.reload_catalogue = [&window] {
        if (QWebEngineView* view = window.catalogue_view()) view->reload();
    };
    services.workers = &box.workers;
    const account::DisplayLabels labels{l.account, l.sign_in, l.sign_out, l.register_link, l.user_name};
    auto* area = new account::AccountDisplay(box.account, labels, &window, std::move(services));
    if (!hooks.sign_in_check) hooks.sign_in_check = [area] { return area->sign_in_check(); };
    if (!hooks.refresh_sign_in_display) hooks.refresh_sign_in_display = [area] { area->refresh_sign_in_display(); };
    if (!hooks.is_signed_in) hooks.is_signed_in = [area] { return area->is_signed_in(); };
    return area;
}

plugins::PluginsArea* wire_plugins_area(BoxShared& box, MainWindow& window, account::AccountDisplay* account,
                                        StartupHooks& hooks, PageHooks& page_hooks) {
    plugins::AreaServices s;
    plugins::ManagementServices& p = s.page;
    game::GameState& game = box.game;
    p.place = [&game] {
        const game::GameValues v = game.values();
        return plugins::Place{v.game_folder, v.game_version};
    };
    p.region = [] { return game::GameState::current_region(); };
    p.download_folder = [&game] { return game.download_folder(); };
    p.date_source.http_get = [](const std::string& url) { return site::http_request(url); };
    p.date_source.open_getter = [] {
        auto session = std::make_shared<site::HttpSession>();
        return plugins::DateSource::HttpGet([session](const std::string& url) { return session->request(url); });
    };
    p.date_source.site_base = site::site_base();
    p.game_running = [] { return find_process(kGameProcess); };
    p.end_game = [] { end_process(kGameProcess); };
    p.is_signed_in = [&a = box.account] { return a.signed_in(); };
    QPointer<account::AccountDisplay> account_area(account);
    p.open_sign_in = [account_area] {
        if (account_area) account_area->open_sign_in();
    };
    p.switch_to_page = [&window] { window.navigate(MainWindow::Nav::Manage); };
    downloads::DownloadManager* manager = &box.downloads;
    // An update action carries its plug-in's title.
    p.downloads.start_plugin_download = [manager](const std::string& link, bool update_mode, const std::string& title) {
        downloads::Request r;
        r.address = link;
        r.title = title;
        r.installer_mode = update_mode ? downloads::InstallerMode::Update : downloads::InstallerMode::Install;
        return manager->start(std::move(r)) == downloads::StartResult::Started;
    };
    // A batch step carries its name, the installer's batch mode and what
    // moves the run on; no other download drives the batch.
    p.downloads.start_batch_step = [manager](const std::string& link, const std::string& name,
                                             std::function<void()> on_end) {
        downloads::Request r;
        r.address = link;
        r.title = gbk_to_utf8(name);
        r.installer_mode = downloads::InstallerMode::BatchUpdate;
        r.on_done = [on_end = std::move(on_end)](const downloads::DownloadOutcome&) { on_end(); };
        switch (manager->start(std::move(r))) {
        case downloads::StartResult::Started: return plugins::StepStart::Started;
        case downloads::StartResult::Busy: return plugins::StepStart::Busy;
        case downloads::StartResult::NotStarted: break;
        }
        return plugins::StepStart::NotStarted;
    };
    // One download runs at a time and only it writes a ".part" file: the
    // clean-up of the download folder leaves that one alone.
    p.is_downloading = [manager](const std::filesystem::path& f) {
        return manager->busy() && f.extension() == ".part";
    };
    s.badge = window.update_badge();
    s.set_progress_text = [&window](const QString& text) { window.progress_label()->setText(text); };
    s.auto_update_setting = [] { return read_setting(keys::kAutoUpdate.section, keys::kAutoUpdate.key); };
    s.workers = &box.workers;

    auto* area = new plugins::PluginsArea(std::move(s), window.management_page_container());
    QObject::connect(&window, &QObject::destroyed, [area] { delete area; });
    if (account) account->set_after_signed_in_refresh([area] { area->after_sign_in_refresh(true); });
    if (!page_hooks.open_management_page) page_hooks.open_management_page = [area] { area->page()->open(); };
    if (!page_hooks.region_layout) page_hooks.region_layout = [area](bool china) { area->page()->show_other_box_link(china); };
    if (!hooks.count_updates) hooks.count_updates = [area] { return area->count_updates(); };
    if (!hooks.auto_update) hooks.auto_update = [area] { area->update_all(); };
    return area;
}

game::GameArea* wire_game_area(BoxShared& box, MainWindow& window, tools::ToolsArea* tools, StartupHooks& hooks) {
    game::GameFrame frame;
    frame.window = &window;
    frame.path_group = window.game_path_group();
    frame.region_combo = window.region_combo();
    frame.start_button = window.start_game_button();
    frame.pure_client = window.pure_client_box();
    frame.catalogue_button = window.nav_button(MainWindow::Nav::Catalogue);
    frame.plugin_version_label = window.plugin_version_label();
    frame.show_home_page = [&window] { window.navigate(MainWindow::Nav::Home); };
    frame.show_settings_page = [&window] { window.navigate(MainWindow::Nav::Settings); };
    frame.apply_china_layout = [&window] { window.apply_china_layout(); };
    frame.apply_asia_layout = [&window] { window.apply_asia_layout(); };
    frame.hide_to_tray = [&window] { window.hide_to_tray(); };

    game::GameServices services;
    services.version_value = box.site.version_value;
    services.site_reachable = box.site.site_reachable;
    services.find_process = [](std::string_view exe) { return find_process(exe); };
    services.end_process = [](std::string_view exe) { return end_process(exe); };
    Workers& workers = box.workers;
    services.run_worker = [&workers](std::function<void()> fn) { workers.run(std::move(fn)); };
    QPointer<QObject> tools_area(tools);
    services.enable_effect_switches = [tools_area, tools] {
        if (tools_area) tools->enable_group();
    };

    game::GameState& game = box.game;
    auto* area = new game::GameArea(std::move(frame), game, std::move(services), &window);
    if (!hooks.resolve_region) hooks.resolve_region = [area, &window, &game] {
        area->controller().resolve_region();
        recover_game_folder(window, game);
    };
    return area;
}

int restart_delay_from_arguments(const std::vector<std::string>& args) {
    const std::string prefix = kRestartArgument;
    for (const auto& a : args) {
        if (a.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = a.substr(prefix.size());
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
        const int n = std::stoi(digits);
        return n >= 1 && n <= 60 ? n : 0;
    }
    return 0;
}

std::filesystem::path box_program_path() { return platform::program_folder() / kBoxProgram; }

bool start_restarted_box(int seconds) {
    const int delay = seconds > 0 ? seconds : 2;
    const auto program = box_program_path();
    if (!fs::file_exists(program)) return false;
    return platform::start_detached(program, {kRestartArgument + std::to_string(delay)});
}

void restart_box(int seconds) {
    if (!start_restarted_box(seconds)) return;
    std::fflush(nullptr);
    std::_Exit(0);
}

void shutdown_steps(SingleInstance* instance, const std::function<std::string(const std::string&)>& http_get,
                    const std::function<std::string(const std::string&)>& site_url) {
    if (instance) instance->release();
    // Nothing to sweep from the notification area here: the tray protocol
    // drops the icons of ended processes itself.
    if (read_flag(keys::kStaySignedIn) == Flag::False) http_get(site_url(site_paths::kSignOut));
}

std::filesystem::path web_storage_folder() { return platform::user_data_folder() / "web" / "storage"; }
std::filesystem::path web_cache_folder() { return platform::cache_folder() / "web" / "cache"; }

QWebEngineProfile* box_web_profile() {
    // Cookies live in the box's cookie store, shared with its own requests.
    static QWebEngineProfile* profile =
        web::create_box_profile(web_storage_folder(), web_cache_folder(), site::CookieStore::instance());
    return profile;
}

int clear_internet_cache(const std::filesystem::path& cache_folder) {
    // Files only, folders stay; links are removed as links, never followed.
    int removed = 0;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::recursive_directory_iterator it(cache_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) files.push_back(it->path());
    }
    for (const auto& f : files)
        if (std::filesystem::remove(f, ec)) ++removed;
    return removed;
}

int run_box(int argc, char** argv) {
    BoxRunOptions options;
    // The start-up question's Yes and menu b's "修复DNS劫持".
    options.hooks.dns_repair = [] { netrepair::dns_repair_dialog(); };
    return run_box_with(argc, argv, std::move(options));
}

int run_box_with(int argc, char** argv, BoxRunOptions options) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (int delay = restart_delay_from_arguments(args); delay > 0) std::this_thread::sleep_for(std::chrono::seconds(delay));

    // The web views share OpenGL contexts with the window; Qt wants to know
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("JX_box"));
    QApplication::setDesktopFileName(QStringLiteral("JX_box"));
    // Closing the window hides it to the notification area; only the exit
    // items end the box.
    QApplication::setQuitOnLastWindowClosed(false);
    // One face of the CJK collection for all the box's text.
    use_box_font_family();
    QtMessageBoxes& boxes = install_qt_message_boxes();

    SingleInstance instance;
    if (!instance.claim()) {
        instance.notify_running(SingleInstance::Message::Restore);
        return 0;
    }

    // The cache is emptied before the web engine opens it.
    clear_internet_cache(web_cache_folder());

    SiteAccess site = SiteAccess::real();
    SelfUpdateContext update;
    update.site = site;
    update.program_folder = platform::program_folder();
    update.box_version = box_version();
    update.start_program = [](const std::filesystem::path& program, const std::vector<std::string>& a) {
        return platform::start_detached(program, a, platform::program_folder());
    };
    update.open_url = open_in_browser;
    update.dns_repair = options.hooks.dns_repair;
    switch (self_update_check(update)) {
    case SelfUpdateOutcome::GoOn:
        break;
    case SelfUpdateOutcome::End:
        return 0;
    case SelfUpdateOutcome::Restart:
        instance.release();
        restart_box(0);
        // The box's own file was not found: start-up goes on.
        instance.claim();
        break;
    }

    // The web engine starts only for a box that goes on.
    QWebEngineProfile* profile = box_web_profile();
    int rc = 0;
    {
        // The assembly. First the objects the areas share, in this order:
        // game state, account state, the site client (`site` above), the
        // workers; then the frame, which the download manager opens the
        // settings page on; then the download manager.
        game::GameState game;
        account::AccountState account;
        Workers workers;

        bool shut_down = false;
        MainWindow* window = nullptr;
        ShellServices services;
        services.site = site;
        services.web_profile = profile;
        services.workers = &workers;
        services.shutdown = [&shut_down, &instance, &window] {
            // "退出" / "退出盒子": once per process.
            if (shut_down) return;
            shut_down = true;
            shutdown_steps(
                &instance, [](const std::string& url) { return site::http_request(url); },
                [](const std::string& path) { return site::site_url(path); });
            if (window) window->remove_tray_icon();
            QCoreApplication::exit(0);
        };
        window = new MainWindow(services);
        boxes.set_owner(window);
        downloads::DownloadManager downloads(game, box_download_env(window));
        BoxShared box{game, account, site, workers, downloads};
        QObject::connect(&instance, &SingleInstance::restoreRequested, window, &MainWindow::restore_from_later_start);

        // Then the areas, each on what it needs.
        wire_web_area(box, *window, options.page_hooks);
        tools::ToolsArea* tools = wire_tools_area(box, *window, services.open_url, options.page_hooks);
        account::AccountDisplay* account_area = wire_account_area(box, *window, options.hooks);
        wire_plugins_area(box, *window, account_area, options.hooks, options.page_hooks);
        wire_game_area(box, *window, tools, options.hooks);
        window->set_page_hooks(options.page_hooks);

        // Once the box has settled after "已就绪：", on a worker: the box's
        // own desktop entry and icon are written, and the free pages the start
        // left in the middle of the heap (the engine's start, the start-up's
        // requests and pictures, the icon's drawing) go back to the system.
        QObject::connect(
            window, &MainWindow::startupFinished, window,
            [window, &workers] {
                QTimer::singleShot(kSettleAfterStart, window, [&workers] {
                    workers.run([] {
                        register_box_entry();
                        platform::release_free_memory();
                    });
                });
            },
            Qt::SingleShotConnection);
        if (options.on_window_created) options.on_window_created(*window);
        // The start-up's worker starts before the window is shown: its checks
        // with the site run while show() makes the native window (60-90 ms of
        // the GUI thread), and what it hands the window, the home page's
        // opening among it, waits for the event loop, where it comes before
        // the window's first frame. That frame holds the GUI thread, which
        // also carries the page's load, for 100 ms or more: the load now
        // starts before it, as a bare web view's does. Nothing reaches the
        // screen before the window: the handed work runs once show() has
        // returned, and the version's balloon waits for the first frame.
        window->start_startup_worker(options.hooks);
        window->show();

        rc = app.exec();

        // The end: tray icon and instance, then the work still running is
        // stopped and waited for before the areas go.
        window->remove_tray_icon();
        instance.release();
        boxes.set_owner(nullptr);
        workers.stop();
        if (!workers.wait_all(kQuitWait)) {
            // A worker still waits on the network or on the window; the
            // process ends without waiting for it.
            std::fflush(nullptr);
            std::_Exit(rc);
        }
        // The areas go with the window; the download manager after them.
        delete window;
    }
    delete profile;
    return rc;
}

}  // namespace jx::box
