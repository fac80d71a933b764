// Takes screenshots of the sign-in window with the demo site's captcha and of
// the main window's header once signed in, for a person to look at:
//   account_screenshot <output folder>
// Starts its own demo site and works in a temporary home and program folder.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "box/account/account_display.h"
#include "box/account/sign_in_window.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "site/cookie_store.h"
#include "common/settings/settings.h"
#include "common/platform/paths.h"
#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/screen_grab.h"
#include "tests/support/wait.h"

namespace {

using jxtest::wait_until;

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 when the output folder is not given, with 1 when the demo site or a later step
    // fails, and with 0 only when all three pictures are saved.
    if (!jxtest::has_arguments(argc, argv, 1, "<output folder>")) return 2;
    jxtest::set_test_environment();
    // HOME and XDG_DATA_HOME point into this temporary folder, so whatever the account code writes
    // there stays out of the real home; the session bus address is removed as well.
    jxtest::TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    jx::platform::set_program_folder(dir.path() / "program");
    jxtest::DemoSiteProcess site;
    if (!site.started()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    site.export_site_base();

    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    QWidget frame;
    frame.resize(1016, 730);
    jx::box::account::AccountState state;
    jx::box::account::AccountServices services;
    services.open_url = [](const std::string&) {};
    // The display gets no frame labels and a no-op open_url, so only its sign-in window is used
    // here and no link opens anything.
    jx::box::account::AccountDisplay display(state, {}, &frame, services);
    display.open_sign_in();
    auto* window = display.sign_in_window();
    // The first picture waits for a loaded captcha, for at most the 10000 given to wait_until;
    // with no window or no captcha, nothing is saved.
    if (!window || !wait_until([&] { return window->captchas_loaded() > 0; }, 10000)) return 1;
    // The predicate never holds, so this call only lets the full 300 pass before the grab.
    wait_until([] { return false; }, 300);
    const bool first = window->grab().save(out + "/sign-in-window.png");

    // The fields are filled only for the second picture; nothing is submitted, so the captcha text
    // need not match.
    window->findChild<QLineEdit*>(QStringLiteral("编辑框_帐号"))->setText(QStringLiteral("tarvel"));
    window->findChild<QLineEdit*>(QStringLiteral("编辑框_密码"))->setText(QStringLiteral("tank123"));
    window->findChild<QLineEdit*>(QStringLiteral("编辑框_验证码"))->setText(QStringLiteral("AB12"));
    wait_until([] { return false; }, 200);
    const bool second = window->grab().save(out + "/sign-in-window-filled.png");
    window->close();
    wait_until([&] { return display.sign_in_window() == nullptr; }, 5000);

    // The main window once signed in: the site's name under the avatar, the
    // account and "[注销]" in the header.
    jx::box::ShellServices shell;
    shell.open_url = [](const std::string&) {};
    shell.shutdown = [] {};
    shell.register_package_type = [] { return true; };
    jx::box::game::GameState game;
    jx::box::account::AccountState account;
    jx::box::downloads::DownloadManager manager(game, {});
    jx::box::MainWindow main_window(shell);
    jx::box::BoxShared box{game, account, shell.site, main_window.workers(), manager};
    jx::box::StartupHooks hooks;
    jx::box::wire_account_area(box, main_window, hooks);
    main_window.show();
    const jx::box::account::AccountSite real;
    // The captcha fetch puts this session's cookie into the shared store, and the next line sends
    // that cookie so the site names the captcha it expects.
    real.fetch_captcha();
    const std::string code = site.control("captcha", jx::site::CookieStore::instance().header_for(site.url("/")));
    attempt_sign_in(real, "tarvel", "tank123", code);
    // The header's account label shows the user name from the settings, so it is written before
    // the check and refresh hooks run.
    jx::write_setting("用户", "用户名", "tarvel");
    hooks.sign_in_check();
    hooks.refresh_sign_in_display();
    wait_until([] { return false; }, 500);
    const bool third = main_window.grab(QRect(0, 0, 1016, 200)).save(out + "/main-signed-in-header.png");
    // Workers started by the hooks are waited for before the main window goes out of scope.
    main_window.wait_for_workers();

    std::printf("%s %s\n", first && second && third ? "saved" : "FAILED", qPrintable(out));
    return first && second && third ? 0 : 1;
}
