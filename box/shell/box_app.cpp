#include "box/shell/box_app.h"

#include <QApplication>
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
#include "box/shell/process_functions.h"
#include "box/shell/self_update.h"
#include "box/shell/single_instance.h"
#include "box/site/cookie_store.h"
#include "box/site/http_client.h"
#include "box/web/cookie_bridge.h"
#include "box/web/web_area.h"
#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/platform/data_folders.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "widgets/message_boxes_qt.h"
#include "widgets/picture_button.h"

#ifdef JX_WITH_NETREPAIR
#include "box/netrepair/dns_repair_dialog.h"
#endif
#ifdef JX_WITH_TOOLS
#include <QLabel>
#include <QProgressBar>

#include "box/tools/stats_page.h"
#include "box/tools/tools_page.h"
#include "jx/build_config.h"
#endif

namespace jx::box {

namespace {

// The running box, for shutdown_box().
struct RunningBox {
    SingleInstance* instance = nullptr;
    MainWindow* window = nullptr;
    account::AccountDisplay* account = nullptr;
    tools::ToolsArea* tools = nullptr;
    bool shut_down = false;
};
RunningBox g_box;

constexpr const char* kRestartArgument = "--restart-delay=";

}  // namespace

// A plug-in install or uninstall killed halfway in the game folder is undone
// or finished before anything else touches the folder; the status line says
// so once the start-up is through.
static void recover_game_folder(MainWindow& window) {
    const std::string text = journal::describe(journal::recover(game::box_game_state().game_folder()));
    if (text.empty()) return;
    QObject::connect(
        &window, &MainWindow::startupFinished, &window,
        [&window, text] { window.progress_label()->setText(QString::fromStdString(text)); }, Qt::SingleShotConnection);
}

game::GameArea* wire_game_area(MainWindow& window, const SiteAccess& site, StartupHooks& hooks) {
    game::GameFrame frame;
    frame.window = &window;
    frame.path_group = window.game_path_group();
    frame.region_combo = window.region_combo();
    frame.start_button = window.start_game_button();
    frame.pure_client = window.pure_client_box();
    frame.catalogue_button = window.nav_button(MainWindow::Nav::Chajian);
    frame.plugin_version_label = window.plugin_version_label();
    frame.show_home_page = [&window] { window.navigate(MainWindow::Nav::Shouye); };
    frame.show_settings_page = [&window] { window.navigate(MainWindow::Nav::Shezhi); };
    frame.apply_china_layout = [&window] { window.apply_china_layout(); };
    frame.apply_asia_layout = [&window] { window.apply_asia_layout(); };
    frame.hide_to_tray = [&window] { window.hide_to_tray(); };

    game::GameServices services;
    services.version_value = site.version_value;
    services.site_reachable = site.site_reachable;
    services.find_process = [](std::string_view exe) { return find_process(exe); };
    services.end_process = [](std::string_view exe) { return end_process(exe); };
    services.run_worker = [&window](std::function<void()> fn) { window.run_worker(std::move(fn)); };
#ifdef JX_WITH_TOOLS
    services.enable_effect_switches = [] {
        if (g_box.tools) g_box.tools->enable_group();
    };
#endif

    auto* area = new game::GameArea(std::move(frame), game::box_game_state(), std::move(services), &window);
    if (!hooks.resolve_region) hooks.resolve_region = [area, &window] {
        area->controller().resolve_region();
        recover_game_folder(window);
    };
    return area;
}

account::AccountState& box_account_state() {
    static account::AccountState state;
    return state;
}

account::AccountDisplay* wire_account_area(MainWindow& window, StartupHooks& hooks) {
    const MainWindow::AccountLabels l = window.account_labels();
    account::AccountServices services;
    services.reload_catalogue = [&window] {
        if (QWebEngineView* view = window.catalogue_view()) view->reload();
    };
    const account::DisplayLabels labels{l.account, l.sign_in, l.sign_out, l.register_link, l.user_name};
    auto* area = new account::AccountDisplay(box_account_state(), labels, &window, std::move(services));
    if (!hooks.sign_in_check) hooks.sign_in_check = [area] { return area->sign_in_check(); };
    if (!hooks.refresh_sign_in_display) hooks.refresh_sign_in_display = [area] { area->refresh_sign_in_display(); };
    if (!hooks.is_signed_in) hooks.is_signed_in = [area] { return area->is_signed_in(); };
    return area;
}

web::WebArea wire_web_area(MainWindow& window, PageHooks& hooks) {
    web::WebAreaFrame frame;
    frame.window = &window;
    frame.catalogue = window.catalogue_view();
    frame.home = window.home_view();
    frame.open_url = open_in_browser;
    frame.show_settings_page = [&window] { window.post([&window] { window.navigate(MainWindow::Nav::Shezhi); }); };
    frame.find_process = [](std::string_view exe) { return find_process(exe); };
    frame.end_process = [](std::string_view exe) { return end_process(exe); };
    frame.site_url = [](const std::string& path) { return site::site_url(path); };
    frame.taskbar.init = [&window] { window.taskbar_progress().set_state(TaskbarProgress::Normal); };
    frame.taskbar.set = [&window](int percent) { window.taskbar_progress().set_progress(percent, 100); };
    frame.taskbar.clear = [&window] { window.taskbar_progress().clear(); };
    web::WebArea area = web::wire_web_area(std::move(frame), game::box_game_state());
    if (!hooks.open_catalogue_page) hooks.open_catalogue_page = [v = area.views] { v->open_catalogue(); };
    if (!hooks.open_home_page) hooks.open_home_page = [v = area.views] { v->open_home(); };
    return area;
}

void open_sign_in() {
    if (g_box.account) g_box.account->open_sign_in();
}

plugins::PluginsArea* wire_plugins_area(MainWindow& window, StartupHooks& hooks, PageHooks& page_hooks) {
    plugins::AreaServices s;
    plugins::ManagementServices& p = s.page;
    p.place = [] {
        const game::GameValues v = game::box_game_state().values();
        return plugins::Place{v.game_folder, v.game_version};
    };
    p.region = [] { return game::GameState::current_region(); };
    p.download_folder = [] { return game::box_game_state().download_folder(); };
    p.date_source.http_get = [](const std::string& url) { return site::http_request(url); };
    p.date_source.site_base = site::site_base();
    p.game_running = [] { return find_process("WorldOfTanks.exe"); };
    p.end_game = [] { end_process("WorldOfTanks.exe"); };
    p.is_signed_in = [] { return box_account_state().signed_in(); };
    p.open_sign_in = [] { open_sign_in(); };
    p.switch_to_page = [&window] { window.navigate(MainWindow::Nav::Guanli); };
    downloads::DownloadManager* manager = downloads::box_download_manager();
    if (manager) {
        p.downloads.start_plugin_download = [manager](const std::string& link, bool update_mode) {
            return manager->start_plugin_download(link, update_mode) == downloads::StartResult::Started;
        };
        // A batch step carries its name, the installer's batch mode and what
        // moves the run on; no other download drives the batch.
        p.downloads.start_batch_step = [manager](const std::string& link, const std::string& name,
                                                 std::function<void()> on_end) {
            downloads::DownloadContext c;
            c.batch_step = true;
            c.batch_name = gbk_to_utf8(name);
            c.on_end = [on_end = std::move(on_end)](const downloads::DownloadOutcome&) { on_end(); };
            switch (manager->start_plugin_download(link, true, std::move(c))) {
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
    }
    p.downloads.set_current_title = [](const std::string& title) { downloads::box_plugin_title().set(title); };
    s.badge = window.update_badge();
    s.set_progress_text = [&window](const QString& text) { window.progress_label()->setText(text); };
    s.auto_update_setting = [] { return read_setting("自动更新", "插件更新"); };
    s.run_worker = [&window](std::function<void()> fn) { window.run_worker(std::move(fn)); };
    s.batch = &plugins::box_batch_list();

    auto* area = new plugins::PluginsArea(std::move(s), window.management_page_container());
    QObject::connect(&window, &QObject::destroyed, [area] { delete area; });
    if (!page_hooks.open_management_page) page_hooks.open_management_page = [area] { area->page()->open(); };
    if (!hooks.count_updates) hooks.count_updates = [area] { return area->count_updates(); };
    if (!hooks.auto_update) hooks.auto_update = [area] { area->update_all(); };
    return area;
}

tools::ToolsArea* wire_tools_area(MainWindow& window, const SiteAccess& site,
                                  std::function<void(const std::string&)> open_url, PageHooks& hooks) {
#ifdef JX_WITH_TOOLS
    tools::ToolsFrame frame;
    frame.window = &window;
    frame.page = window.tools_page_container();
    frame.progress_label = window.findChild<QLabel*>(QStringLiteral("标签_进度"));
    frame.progress_bar = window.findChild<QProgressBar*>(QStringLiteral("进度条_进度"));

    tools::ToolsServices s;
    s.program_folder = [] { return platform::data_folder(); };  // the effect data: beside the programs when portable
    s.game_folder = [] { return game::box_game_state().game_folder(); };
    s.mod_folder = [] { return game::box_game_state().res_mods_root(); };
    s.archive_url = [url = site.site_url] { return url ? url(tools::kEffectArchivePath) : std::string(); };
    if (downloads::DownloadManager* m = downloads::box_download_manager()) {
        s.download.start = [m](const std::string& address, const std::filesystem::path& folder) {
            return m->start_download(address, folder, false);
        };
        s.download.completed = [m] { return m->completed(); };
        s.download.succeeded = [m] { return m->succeeded(); };
        s.download.total_size = [m] { return m->total_size(); };
        s.download.percentage = [m] { return m->percentage(); };
    }
    auto* area = new tools::ToolsArea(std::move(frame), std::move(s), &window);
    new tools::StatsPage({window.stats_page_container(), std::move(open_url), jx::build::kRankPage}, &window);
    if (!hooks.open_tools_page) hooks.open_tools_page = [area] { area->open_page_work(); };
    return area;
#else
    (void)window;
    (void)site;
    (void)open_url;
    (void)hooks;
    return nullptr;
#endif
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
    if (read_setting("用户", "自动登录") == "假") http_get(site_url("/user/index_do.php?fmdo=login&dopost=exit"));
}

void shutdown_box() {
    if (g_box.shut_down) return;
    g_box.shut_down = true;
    shutdown_steps(
        g_box.instance, [](const std::string& url) { return site::http_request(url); },
        [](const std::string& path) { return site::site_url(path); });
    if (g_box.window) g_box.window->remove_tray_icon();
    QCoreApplication::exit(0);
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
#ifdef JX_WITH_NETREPAIR
    // The start-up question's Yes and menu b's "修复DNS劫持".
    options.hooks.dns_repair = [] { netrepair::dns_repair_dialog(); };
#endif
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
    QtMessageBoxes& boxes = install_qt_message_boxes();

    SingleInstance instance;
    if (!instance.claim()) {
        instance.notify_running(SingleInstance::Message::Restore);
        return 0;
    }
    g_box.instance = &instance;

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
        ShellServices services;
        services.site = site;
        services.web_profile = profile;
        services.shutdown = [] { shutdown_box(); };
        auto* window = new MainWindow(services);
        g_box.window = window;
        wire_web_area(*window, options.page_hooks);
        g_box.tools = wire_tools_area(*window, site, services.open_url, options.page_hooks);
        plugins::PluginsArea* plugins_area = wire_plugins_area(*window, options.hooks, options.page_hooks);
        window->set_page_hooks(options.page_hooks);
        boxes.set_owner(window);
        QObject::connect(&instance, &SingleInstance::restoreRequested, window, &MainWindow::restore_from_later_start);
        wire_game_area(*window, site, options.hooks);
        g_box.account = wire_account_area(*window, options.hooks);
        g_box.account->set_after_signed_in_refresh([plugins_area] { plugins_area->after_sign_in_refresh(true); });
        if (options.on_window_created) options.on_window_created(*window);
        window->show();
        window->start_startup_worker(options.hooks);

        rc = app.exec();

        // The exit clean-up: tray icon and instance.
        window->remove_tray_icon();
        instance.release();
        g_box.window = nullptr;
        g_box.account = nullptr;
        g_box.tools = nullptr;
        boxes.set_owner(nullptr);
        if (window->workers_busy()) {
            // A worker still waits on the network or on the window; the
            // process ends without waiting for it.
            std::fflush(nullptr);
            std::_Exit(rc);
        }
        delete window;
    }
    g_box.instance = nullptr;
    delete profile;
    return rc;
}

}  // namespace jx::box
