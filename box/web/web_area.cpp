#include "box/web/web_area.h"

#include <QDesktopServices>
#include <QUrl>

#include <memory>

namespace jx::box::web {

namespace {

// Keeps the manager as long as the window lives.
class ManagerHolder : public QObject {
public:
    ManagerHolder(std::unique_ptr<downloads::DownloadManager> m, QObject* parent)
        : QObject(parent), manager(std::move(m)) {
        downloads::set_box_download_manager(manager.get());
    }
    ~ManagerHolder() override {
        downloads::set_box_download_manager(nullptr);
        manager->set_display({});
        delete strip;
    }
    std::unique_ptr<downloads::DownloadManager> manager;
    QPointer<downloads::DownloadStrip> strip;
};

}  // namespace

WebArea wire_web_area(WebAreaFrame frame, game::GameState& state) {
    downloads::DownloadEnv env = downloads::DownloadEnv::real();
    env.open_url = frame.open_url;
    // A folder opens in the file manager, a package of the other box in
    // the program its type belongs to.
    QPointer<QWidget> window(frame.window);
    env.open_path = [window](const std::filesystem::path& p) {
        const QUrl u = QUrl::fromLocalFile(QString::fromStdString(p.string()));
        if (window) QMetaObject::invokeMethod(window, [u] { QDesktopServices::openUrl(u); }, Qt::QueuedConnection);
    };
    env.open_settings_page = frame.show_settings_page;
    if (frame.find_process) env.find_process = frame.find_process;
    if (frame.end_process) env.end_process = frame.end_process;

    auto* holder = new ManagerHolder(
        std::make_unique<downloads::DownloadManager>(state, downloads::box_plugin_title(), std::move(env)),
        frame.window);
    downloads::DownloadManager* manager = holder->manager.get();
    holder->strip = new downloads::DownloadStrip(frame.window, *manager, frame.taskbar);

    WebViews::Services s;
    s.start_plugin_download = [manager](const std::string& address) { manager->start_plugin_download(address, false); };
    s.site_url = frame.site_url;
    s.region = [] { return game::GameState::current_region(); };
    s.open_url = frame.open_url;
    auto* views = new WebViews(frame.catalogue, frame.home, nullptr, downloads::box_plugin_title(), s, frame.window);
    return {manager, views};
}

}  // namespace jx::box::web
