// A new player's whole road through the real programs on a desktop of their
// own: first start with the game found in the Wine prefix, a plug-in picked
// in the catalogue and installed, managed (block, unblock), updated after the
// site published a newer one, an effect switch, uninstall, and the tray.
//
// Everything the player does goes through the X server (xdotool clicks and
// keys on the real windows); the test reads the box's state from the files it
// writes (settings, registry, game folder), the message-box log and
// screenshots. Each step leaves a screenshot in the output folder
// (JX_E2E_OUT_DIR, kept after the run).
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <signal.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/x_session.h"
#include "tests/site/demosite_process.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace jxe2e;

namespace {

constexpr const char* kMainTitle = "^Tarvel坦克世界盒子$";
constexpr const char* kInstallerTitle = "^Tarvel插件安装$";
constexpr const char* kSignInTitle = "^用户登录$";
constexpr const char* kGameVersion = "1.24.0.0";  // the demo site's wotbbh
constexpr const char* kPluginId = "jx_sniper_sight";  // aid 1 of the demo catalogue

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Places on the main window, in window coordinates (the window is drawn
// without a frame at the size the box gives it).
struct Spot {
    int x, y;
};
// Centres of the six navigation buttons (china layout: tops 206 ... 406,
// 140 x 40 at left -3).
constexpr Spot kNavHome{67, 226};
constexpr Spot kNavCatalogue{67, 306};
constexpr Spot kNavManage{67, 346};
constexpr Spot kNavTools{67, 386};
// Header: "[登录]", the menu button, the close button.
constexpr Spot kSignInLink{157, 20};
constexpr Spot kMenuButton{926, 21};
constexpr Spot kCloseButton{992, 20};
// Management page (tab page at 137, 40): slot 1 at 19, 36; its state button
// at 623, 32 and its uninstall button at 728, 32, each 100 x 32.
constexpr Spot kSlot1State{137 + 19 + 623 + 50, 40 + 36 + 32 + 16};
constexpr Spot kSlot1Uninstall{137 + 19 + 728 + 50, 40 + 36 + 32 + 16};
// The update badge 透明标签_更新数量 (112, 337, 16 x 16).
constexpr Spot kBadge{112, 337};
// Tools page: the check box of "去除云彩效果".
constexpr Spot kCloudSwitch{192, 132};
// Bottom strip (外形框1 at 137, 641): the progress bar at 194, 44, 312 x 13.
constexpr Spot kProgressBar{137 + 194, 641 + 44};
constexpr int kProgressBarWidth = 312;
// Installer window: 图形按钮_安装 at 488, 279, 100 x 32.
constexpr Spot kInstallButton{488 + 50, 279 + 16};
// Sign-in window: the fields, the captcha picture, the sign-in button.
constexpr Spot kAccountField{152 + 92, 90 + 13};
constexpr Spot kPasswordField{152 + 92, 130 + 13};
constexpr Spot kCaptchaField{200 + 52, 181 + 12};
constexpr Spot kCaptchaPicture{113, 175};
constexpr Spot kSignInButton{72 + 150, 262 + 20};

// ---- Reading the captcha from the sign-in window ---------------------------
// The demo site draws four characters of a known alphabet in DejaVu Sans Mono
// bold 22 px at x 6 + 17 i, baseline 26 +- 2, in dark colours over light
// lines. Each character cell of the screenshot is matched against the
// characters drawn the same way.
constexpr const char* kCaptchaAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

bool ink(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}) < 150; }

QImage draw_glyph(char ch, int index, int dy) {
    QImage img(79, 35, QImage::Format_RGB32);
    img.fill(QColor(235, 240, 230));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(110, 110, 110));
    p.drawText(QPointF(6 + 17.0 * index, 26 + dy), QString(QChar(ch)));
    return img;
}

std::string read_captcha(const QImage& shot) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const int x0 = std::max(0, 6 + 17 * i - 1), x1 = std::min(79, 6 + 17 * i + 16);
        int best = 1 << 30;
        char best_ch = '?';
        for (const char* c = kCaptchaAlphabet; *c; ++c) {
            for (int dy = -2; dy <= 2; ++dy) {
                const QImage g = draw_glyph(*c, i, dy);
                int miss = 0;
                for (int y = 0; y < 35; ++y)
                    for (int x = x0; x < x1; ++x) miss += ink(g.pixel(x, y)) != ink(shot.pixel(x, y));
                if (miss < best) best = miss, best_ch = *c;
            }
        }
        text += best_ch;
    }
    return text;
}

// ---- The road --------------------------------------------------------------

class Road {
public:
    Road(const jxtest::TempDir& tmp, fs::path out) : tmp_(tmp), out_(std::move(out)) {}

    fs::path home() const { return tmp_ / "home"; }
    fs::path programs() const { return tmp_ / "programs"; }
    fs::path prefix() const { return tmp_ / "wine"; }
    fs::path game() const { return prefix() / "drive_c" / "Games" / "World_of_Tanks"; }
    fs::path msgbox_log() const { return out_ / "msgbox.log"; }
    fs::path registry() const { return game() / "res_jxw" / "list.xml"; }
    fs::path plugin_file(const std::string& rel) const { return game() / "res_mods" / kGameVersion / rel; }

    // The player's machine: an empty home, the program folder, a Wine prefix
    // whose launcher entries name the game folder, and the game folder with
    // the game's files.
    void lay_out() {
        for (const auto& d : {home(), programs(), tmp_ / "tmp", game() / "res_mods", game() / "mods", prefix() / "dosdevices"})
            fs::create_directories(d);
        fs::create_symlink("../drive_c", prefix() / "dosdevices" / "c:");
        jxtest::write_bytes(game() / "WorldOfTanks.exe", "MZ game\n");
        jxtest::write_bytes(game() / "WoTLauncher.exe", "MZ launcher\n");
        jxtest::write_bytes(game() / "res_mods" / "readme.txt", "the game's own file\n");
        jxtest::write_bytes(game() / "res_mods" / kGameVersion / "gui" / "own_settings.xml", "<own/>\n");
        jxtest::write_bytes(game() / "mods" / "configs.txt", "player's config\n");
        // Written as Wine writes HKEY_CURRENT_USER.
        jxtest::write_bytes(prefix() / "user.reg",
                            "WINE REGISTRY Version 2\n"
                            ";; All keys relative to \\\\User\\\\S-1-5-21-1734236544-2950113715-3386402912-1000\n\n"
                            "#arch=win64\n\n"
                            "[Software\\\\Wargaming.net\\\\Launcher] 1765879100\n"
                            "#time=1dc6e6bd0b9e4a0\n"
                            "\"InstallPath\"=\"C:\\\\ProgramData\\\\Wargaming.net\\\\GameCenter\\\\\"\n\n"
                            "[Software\\\\Wargaming.net\\\\Launcher\\\\Apps\\\\wot] 1765879100\n"
                            "#time=1dc6e6bd0b9e4a0\n"
                            "\"4f2a0b9c\"=\"C:\\\\Games\\\\World_of_Tanks\\\\\"\n\n");
        for (const char* p : {"JX_box", "JXWInstaller"}) {
            fs::copy_file(jxtest::bin_dir() / p, programs() / p);
            fs::permissions(programs() / p, fs::perms::owner_all, fs::perm_options::add);
        }
        for (const auto& e : fs::recursive_directory_iterator(game()))
            if (e.is_regular_file()) before_[e.path()] = read_file(e.path());
    }

    const std::map<fs::path, std::string>& files_before() const { return before_; }

    EnvOverrides box_env(const XSession& x, const std::string& site_base) const {
        EnvOverrides env = x.env();
        env["HOME"] = home().string();
        env["TMPDIR"] = (tmp_ / "tmp").string();
        env["XDG_DATA_HOME"] = "";
        env["XDG_CONFIG_HOME"] = "";
        env["XDG_CACHE_HOME"] = "";
        env["XDG_RUNTIME_DIR"] = "";
        env["WINEPREFIX"] = prefix().string();
        env["JXBOX_PROGRAM_FOLDER"] = programs().string();
        env["JXBOX_SITE_BASE"] = site_base;
        env["JXBOX_MSGBOX_LOG"] = msgbox_log().string();
        env["JXBOX_MSGBOX_ANSWERS"] = "";
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu --disable-background-networking --disable-component-update";
        env["JX_E2E_ROAD"] = marker_value();
        return env;
    }
    std::string marker_value() const { return tmp_.path().filename().string(); }
    std::string marker() const { return "JX_E2E_ROAD=" + marker_value(); }

    std::string msgbox_text() const { return read_file(msgbox_log()); }
    bool msgbox_has(const std::string& text) const { return contains(msgbox_text(), text); }

private:
    const jxtest::TempDir& tmp_;
    fs::path out_;
    std::map<fs::path, std::string> before_;
};

class RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The box looks for the game and ends it when asked: it runs in a
        // process-id namespace of its own, where it sees nothing else of this
        // machine.
        JXTEST_REQUIRE_PID_NAMESPACE();
        out_ = JX_E2E_OUT_DIR;
        fs::remove_all(out_);
        fs::create_directories(out_);
        static int argc = 1;
        static char arg0[] = "e2e_road_test";
        static char* argv[] = {arg0, nullptr};
        if (!QGuiApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc, argv);
    }

    // Runs one step; afterwards the screen is saved as NN-name.png. A failed
    // step names itself and its screenshot.
    bool step(const std::string& name, const std::function<std::string()>& body) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string error = body();
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d-", ++step_no_);
        const fs::path shot = out_ / (prefix + name + ".png");
        if (x_) x_->screenshot(shot);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("[road] %-28s %5.1f s  %s\n", name.c_str(), secs, error.empty() ? "ok" : "FAILED");
        std::fflush(stdout);
        if (!error.empty()) ADD_FAILURE() << "step \"" << name << "\" failed: " << error << "\n  screenshot: " << shot;
        return error.empty();
    }

    std::optional<XSession::Geometry> main_window() const {
        auto ids = x_->windows_named(kMainTitle);
        if (ids.empty()) return std::nullopt;
        return x_->geometry(ids.front());
    }
    bool click_main(Spot s, int button = 1) const {
        // The window manager may list the window a moment late (a remap).
        std::optional<XSession::Geometry> g;
        wait_until([&] { return (g = main_window()).has_value(); }, 5000);
        return g && x_->click(g->x + s.x, g->y + s.y, button);
    }
    // A fresh screenshot (not kept as a step's).
    QImage look() const {
        const fs::path p = out_ / "look.png";
        fs::remove(p);
        x_->screenshot(p);
        return load_image(p);
    }

    // Position of the download link of catalogue row `row` (0 = first
    // plug-in): rows of link-coloured text in the catalogue's area, the first
    // being the sign-in/help line; the link is the rightmost one of its row.
    std::optional<Spot> catalogue_download_link(int row) const {
        auto g = main_window();
        if (!g) return std::nullopt;
        QImage img = look();
        if (img.isNull()) return std::nullopt;
        const QColor link(0x1b, 0x5f, 0xa8);
        auto is_link = [&](QRgb c) {
            return std::abs(qRed(c) - link.red()) < 14 && std::abs(qGreen(c) - link.green()) < 14 &&
                   std::abs(qBlue(c) - link.blue()) < 14;
        };
        struct Band {
            int top, bottom, right;
        };
        std::vector<Band> bands;
        for (int y = g->y + 45; y < g->y + 635 && y < img.height(); ++y) {
            int right = -1;
            for (int x = g->x + 140; x < g->x + 1010 && x < img.width(); ++x)
                if (is_link(img.pixel(x, y))) right = x;
            if (right < 0) continue;
            if (!bands.empty() && y - bands.back().bottom <= 6) {
                bands.back().bottom = y;
                bands.back().right = std::max(bands.back().right, right);
            } else {
                bands.push_back({y, y, right});
            }
        }
        // The help line and the four plug-ins.
        if (static_cast<int>(bands.size()) < 5 || row + 1 >= static_cast<int>(bands.size())) return std::nullopt;
        const Band& b = bands[row + 1];
        return Spot{b.right - 8, (b.top + b.bottom) / 2 - 2};
    }

    // Share of the progress bar that is filled (0..1), from a screenshot.
    double progress_fill(const QImage& img, const XSession::Geometry& g) const {
        const int y = g.y + kProgressBar.y + 6;
        int filled = 0;
        for (int x = g.x + kProgressBar.x; x < g.x + kProgressBar.x + kProgressBarWidth; ++x) {
            const QRgb c = img.pixel(x, y);
            if (qBlue(c) > 150 && qRed(c) < 110) ++filled;
        }
        return static_cast<double>(filled) / kProgressBarWidth;
    }

    // Red pixels in the slot's state button: the "[更新插件]" look.
    int red_in_state_button(const QImage& img, const XSession::Geometry& g) const {
        int red = 0;
        for (int y = g.y + kSlot1State.y - 14; y < g.y + kSlot1State.y + 14; ++y)
            for (int x = g.x + kSlot1State.x - 48; x < g.x + kSlot1State.x + 48; ++x) {
                const QRgb c = img.pixel(x, y);
                if (qRed(c) > 170 && qGreen(c) < 110 && qBlue(c) < 110) ++red;
            }
        return red;
    }

    QImage crop(const QImage& img, int x, int y, int w, int h) const { return img.copy(x, y, w, h); }

    fs::path out_;
    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<XSession> x_;
    int step_no_ = 0;
};

TEST_F(RoadTest, NewPlayerInstallsManagesUpdatesAndUninstallsAPlugin) {
    const auto road_start = std::chrono::steady_clock::now();
    jxtest::TempDir tmp;
    Road road(tmp, out_);
    road.lay_out();

    x_ = std::make_unique<XSession>(out_);
    ASSERT_TRUE(x_->started()) << x_->error();
    ASSERT_TRUE(x_->start_tray()) << "trayer did not start (log: " << out_ / "trayer.log" << ")";

    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();
    const EnvOverrides env = road.box_env(*x_, site.base());

    pid_t box = -1;
    auto start_box = [&] {
        box = spawn(jxtest::in_own_pid_namespace({(road.programs() / "JX_box").string()}), env, out_ / "box.log");
        return box > 0;
    };
    struct BoxGuard {
        pid_t* pid;
        std::string marker;
        ~BoxGuard() {
            if (child_running(*pid)) jxtest::end_pid_namespace(*pid);
            stop_child(*pid);
            // Whatever of the box is left (web engine helpers, an installer).
            for (const auto& p : processes_with_env(marker)) kill(p.pid, SIGKILL);
        }
    } guard{&box, road.marker()};

    // 1. First start: the search finds the game folder in the prefix and the
    // player accepts it.
    if (!step("first-start", [&]() -> std::string {
            if (!start_box()) return "JX_box did not start";
            if (!wait_until([&] { return !x_->windows_named(kMainTitle).empty(); }, 30000))
                return "the main window did not appear";
            if (!wait_until([&] { return road.msgbox_has("已找到游戏目录提示："); }, 20000))
                return "the game folder was not proposed; boxes: " + road.msgbox_text();
            if (!road.msgbox_has("已为您找到:\"" + road.game().string() + "/\""))
                return "the proposal names another folder: " + road.msgbox_text();
            const fs::path ini = road.programs() / "Config" / "config.ini";
            if (!wait_until([&] { return contains(read_file(ini), road.game().string() + "/"); }, 10000))
                return "the accepted folder was not stored in " + ini.string();
            // Ready: the game version is known (the catalogue and the
            // management page build their paths on it).
            if (!wait_until([&] { return contains(read_file(ini), kGameVersion); }, 15000))
                return "the game version was not resolved";
            // The box's entry in the application menu, written at every start.
            const fs::path apps = road.home() / ".local" / "share" / "applications";
            for (const char* entry : {"JX_box.desktop", "JXWInstaller.desktop"}) {
                if (!fs::exists(apps / entry)) return std::string("no menu entry ") + entry;
                fs::copy_file(apps / entry, out_ / entry, fs::copy_options::overwrite_existing);
                if (!run({"desktop-file-validate", (apps / entry).string()}))
                    return std::string("desktop-file-validate refuses ") + entry;
            }
            if (!contains(read_file(apps / "JX_box.desktop"), (road.programs() / "JX_box").string()))
                return "the menu entry does not start this program folder's box";
            return {};
        }))
        return;

    // 2. The catalogue; a click on a plug-in's download link downloads it
    // while the progress bar moves, and the installer installs it.
    if (!step("catalogue", [&]() -> std::string {
            if (!click_main(kNavCatalogue)) return "no main window to click";
            if (!wait_until([&] { return catalogue_download_link(0).has_value(); }, 30000, 300))
                return "the catalogue with its plug-ins did not show";
            return {};
        }))
        return;
    std::vector<double> fills;
    if (!step("download", [&]() -> std::string {
            // A slow line, so that the bar can be seen moving.
            if (site.control("throttle?bps=900") != "ok") return "the site refused the throttle";
            auto link = catalogue_download_link(0);
            if (!link) return "the download link is gone";
            if (!x_->click(link->x, link->y)) return "click failed";
            auto g = main_window();
            const bool appeared = wait_until(
                [&] {
                    if (g) {
                        QImage img = look();
                        if (!img.isNull()) fills.push_back(progress_fill(img, *g));
                    }
                    return !x_->windows_named(kInstallerTitle).empty();
                },
                30000, 50);
            site.control("throttle?bps=0");
            std::ostringstream seen;
            for (double f : fills) seen << static_cast<int>(f * 100) << "% ";
            std::printf("[road] progress bar seen: %s\n", seen.str().c_str());
            if (!appeared) return "the installer window did not appear; boxes: " + road.msgbox_text();
            bool between = false;
            double last = 0;
            bool moved = false;
            for (double f : fills) {
                if (f > 0.02 && f < 0.98) {
                    if (between && f > last + 0.01) moved = true;
                    between = true;
                    last = std::max(last, f);
                }
            }
            if (!between || (!moved && fills.back() < 0.98)) return "the progress bar did not move: " + seen.str();
            return {};
        }))
        return;
    if (!step("installer", [&]() -> std::string {
            auto ids = x_->windows_named(kInstallerTitle);
            if (ids.empty()) return "installer window gone";
            auto g = x_->geometry(ids.front());
            if (!g) return "installer window without geometry";
            x_->screenshot(out_ / "installer-window.png");
            if (!x_->click(g->x + kInstallButton.x, g->y + kInstallButton.y)) return "click failed";
            if (!wait_until([&] { return road.msgbox_has("|安装完成！"); }, 20000))
                return "no \"安装完成！\"; boxes: " + road.msgbox_text();
            if (!contains(read_file(road.registry()), std::string("<ID>") + kPluginId + "</ID>"))
                return "the registry holds no record of the plug-in";
            if (!fs::exists(road.plugin_file("gui/crosshair.xml"))) return "the plug-in's files are missing";
            if (!wait_until([&] { return x_->windows_named(kInstallerTitle).empty(); }, 10000))
                return "the installer window stayed";
            return {};
        }))
        return;

    // 3. Management page: listed; block and unblock.
    const std::vector<std::string> plugin_files{"gui/crosshair.xml", "gui/scaleform/crosshair_sniper.txt"};
    std::map<std::string, std::string> installed;
    for (const auto& f : plugin_files) installed[f] = read_file(road.plugin_file(f));
    if (!step("manage-listed", [&]() -> std::string {
            if (!click_main(kNavManage)) return "no main window";
            // The slot's state button shows once the page is filled.
            return wait_until(
                       [&] {
                           auto g = main_window();
                           QImage img = look();
                           if (!g || img.isNull()) return false;
                           // Slot 1's frame is drawn (white) where the page was empty.
                           const QRgb c = img.pixel(g->x + 137 + 19 + 400, g->y + 40 + 36 + 48);
                           return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250;
                       },
                       15000, 200)
                       ? std::string()
                       : "slot 1 did not show";
        }))
        return;
    if (!step("block", [&]() -> std::string {
            if (!click_main(kSlot1State)) return "click failed";
            auto all_bak = [&] {
                for (const auto& f : plugin_files) {
                    fs::path p = road.plugin_file(f);
                    if (fs::exists(p) || !fs::exists(p.string() + "_bak")) return false;
                }
                return true;
            };
            return wait_until(all_bak, 10000) ? std::string() : "the plug-in's files were not renamed to _bak";
        }))
        return;
    if (!step("unblock", [&]() -> std::string {
            if (!click_main(kSlot1State)) return "click failed";
            auto restored = [&] {
                for (const auto& f : plugin_files) {
                    fs::path p = road.plugin_file(f);
                    if (!fs::exists(p) || fs::exists(p.string() + "_bak")) return false;
                    if (read_file(p) != installed[f]) return false;
                }
                return true;
            };
            return wait_until(restored, 10000) ? std::string() : "the plug-in's files did not come back whole";
        }))
        return;

    // The site publishes a newer package: the slot shows the update.
    std::string new_stamp;
    if (!step("update-in-slot", [&]() -> std::string {
            new_stamp = site.control("stamp?aid=1");
            if (new_stamp.empty() || new_stamp == "2024-05-01") return "the site did not move the stamp: " + new_stamp;
            if (!click_main(kNavHome) || !click_main(kNavManage)) return "click failed";
            const bool red = wait_until(
                [&] {
                    auto g = main_window();
                    QImage img = look();
                    return g && !img.isNull() && red_in_state_button(img, *g) > 30;
                },
                15000, 200);
            return red ? std::string() : "the slot's state button did not turn to \"[更新插件]\"";
        }))
        return;

    // The badge is counted when the box starts: quit through menu b and
    // start again.
    QImage badge_before;
    if (auto g = main_window()) badge_before = crop(look(), g->x + kBadge.x, g->y + kBadge.y, 16, 16);
    if (!step("restart-badge", [&]() -> std::string {
            if (!click_main(kMenuButton)) return "click failed";
            // Menu b: ..., "关于盒子", "退出盒子" (the last item).
            std::string menu;
            if (!wait_until(
                    [&] {
                        for (const auto& id : x_->windows_of_class("JX_box")) {
                            auto mg = x_->geometry(id);
                            if (mg && mg->h > 60 && mg->w < 400) {
                                menu = id;
                                return true;
                            }
                        }
                        return false;
                    },
                    5000))
                return "menu b did not open";
            auto mg = x_->geometry(menu);
            if (!mg || !x_->click(mg->x + mg->w / 2, mg->y + mg->h - 14)) return "click on \"退出盒子\" failed";
            if (!wait_until([&] { return !child_running(box); }, 15000)) return "the box did not end from \"退出盒子\"";
            if (!wait_until([&] { return processes_with_env(road.marker()).empty(); }, 10000)) {
                std::string left;
                for (const auto& p : processes_with_env(road.marker())) left += p.name + "(" + std::to_string(p.pid) + ") ";
                return "processes of the box were left after \"退出盒子\": " + left;
            }
            if (!start_box()) return "JX_box did not start again";
            if (!wait_until([&] { return road.msgbox_has("有插件更新，请登录后自动更新！"); }, 30000))
                return "the start did not count the update (no \"有插件更新，请登录后自动更新！\"); boxes: " +
                       road.msgbox_text();
            // The count comes from the start-up worker; the window may be
            // mapped and painted a little after it on a busy machine.
            if (!wait_until([&] { return main_window().has_value(); }, 20000)) return "no main window after the restart";
            const bool badge_changed = wait_until(
                [&] {
                    auto g = main_window();
                    return g && crop(look(), g->x + kBadge.x, g->y + kBadge.y, 16, 16) != badge_before;
                },
                10000);
            if (!badge_changed) return "the badge still looks as it did with 0";
            return {};
        }))
        return;

    // The update needs an account: the slot's button asks for the sign-in;
    // signing in starts the automatic update of the counted plug-in.
    if (!step("sign-in", [&]() -> std::string {
            if (!click_main(kNavManage)) return "click failed";
            if (!wait_until(
                    [&] {
                        auto g = main_window();
                        QImage img = look();
                        return g && !img.isNull() && red_in_state_button(img, *g) > 30;
                    },
                    15000, 200))
                return "the slot did not show the update after the restart";
            if (!click_main(kSlot1State)) return "click failed";
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!wait_until([&] { return !x_->windows_named(kSignInTitle).empty(); }, 10000))
                    return attempt == 0 ? "the update did not ask for the sign-in" : "the sign-in window closed";
                auto ids = x_->windows_named(kSignInTitle);
                auto g = x_->geometry(ids.front());
                if (!g) return "sign-in window without geometry";
                QImage pic;
                if (!wait_until(
                        [&] {
                            pic = crop(look(), g->x + kCaptchaPicture.x, g->y + kCaptchaPicture.y, 79, 35);
                            int n = 0;
                            for (int y = 0; y < 35; ++y)
                                for (int xx = 0; xx < 79; ++xx) n += ink(pic.pixel(xx, y));
                            return n > 40;
                        },
                        10000, 200))
                    return "no captcha picture";
                const std::string code = read_captcha(pic);
                std::printf("[road] captcha read as %s\n", code.c_str());
                const size_t boxes_before = road.msgbox_text().size();
                x_->click(g->x + kAccountField.x, g->y + kAccountField.y);
                x_->key("ctrl+a");
                x_->type("tarvel");
                x_->click(g->x + kPasswordField.x, g->y + kPasswordField.y);
                x_->key("ctrl+a");
                x_->type("tank123");
                x_->click(g->x + kCaptchaField.x, g->y + kCaptchaField.y);
                x_->key("ctrl+a");
                x_->type(code);
                x_->click(g->x + kSignInButton.x, g->y + kSignInButton.y);
                const bool closed = wait_until(
                    [&] {
                        return x_->windows_named(kSignInTitle).empty() || road.msgbox_text().size() > boxes_before;
                    },
                    15000);
                if (closed && x_->windows_named(kSignInTitle).empty()) return {};
                if (!closed) return "signing in did not end";
                // A misread captcha: the window stays with a new one.
                wait_until([&] { return x_->windows_named(kSignInTitle).empty(); }, 1500);
                if (x_->windows_named(kSignInTitle).empty()) return {};
            }
            return "three sign-in attempts failed; boxes: " + road.msgbox_text();
        }))
        return;
    if (!step("update-installed", [&]() -> std::string {
            const bool done = wait_until(
                [&] {
                    return contains(read_file(road.registry()), "<Author>" + new_stamp + "</Author>") &&
                           road.msgbox_has("已完成所有插件更新！");
                },
                40000, 200);
            if (!done) return "the newer package was not installed; boxes: " + road.msgbox_text();
            const std::string reg = read_file(road.registry());
            if (contains(reg, "<Author>2024-05-01</Author>")) return "the old record stayed beside the new one";
            for (const auto& f : plugin_files)
                if (!fs::exists(road.plugin_file(f))) return "file missing after the update: " + f;
            return {};
        }))
        return;

    // 4. An effect switch on and off.
    if (!step("effect-on", [&]() -> std::string {
            if (!click_main(kNavTools)) return "click failed";
            const fs::path archive = road.programs() / "data" / "Effect.dat";
            if (!wait_until([&] { return fs::exists(archive); }, 20000))
                return "the effect archive was not fetched";
            const fs::path record = road.game() / "res_jxw" / "Effect" / "yuncai.info";
            // The switches are enabled once the archive is in place; a click
            // on a disabled switch does nothing, so it is tried again.
            for (int attempt = 0; attempt < 4 && !fs::exists(record); ++attempt) {
                click_main(kCloudSwitch);
                wait_until([&] { return fs::exists(record); }, 4000);
            }
            if (!fs::exists(record)) return "switching \"去除云彩效果\" on wrote no record";
            std::istringstream lines(read_file(record));
            int n = 0;
            for (std::string l; std::getline(lines, l);) {
                if (!l.empty() && l.back() == '\r') l.pop_back();
                if (l.empty()) continue;
                ++n;
                std::string rel = l.substr(1);
                for (auto& c : rel)
                    if (c == '\\') c = '/';
                if (!fs::exists(road.game() / "res_mods" / kGameVersion / rel)) return "recorded file missing: " + l;
            }
            return n > 0 ? std::string() : "the record lists no file";
        }))
        return;
    if (!step("effect-off", [&]() -> std::string {
            const fs::path record = road.game() / "res_jxw" / "Effect" / "yuncai.info";
            std::vector<fs::path> files;
            std::istringstream lines(read_file(record));
            for (std::string l; std::getline(lines, l);) {
                if (!l.empty() && l.back() == '\r') l.pop_back();
                if (l.size() < 2) continue;
                std::string rel = l.substr(1);
                for (auto& c : rel)
                    if (c == '\\') c = '/';
                files.push_back(road.game() / "res_mods" / kGameVersion / rel);
            }
            if (!click_main(kCloudSwitch)) return "click failed";
            const bool off = wait_until(
                [&] {
                    if (fs::exists(record)) return false;
                    for (const auto& f : files)
                        if (fs::exists(f)) return false;
                    return true;
                },
                10000);
            return off ? std::string() : "switching off left the record or its files";
        }))
        return;

    // 5. Uninstall: the plug-in's files are gone, the game's own files are
    // byte for byte what they were, the registry forgets the plug-in.
    if (!step("uninstall", [&]() -> std::string {
            if (!click_main(kNavManage)) return "click failed";
            wait_until(
                [&] {
                    auto g = main_window();
                    QImage img = look();
                    if (!g || img.isNull()) return false;
                    const QRgb c = img.pixel(g->x + 137 + 19 + 400, g->y + 40 + 36 + 48);
                    return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250;
                },
                10000, 200);
            if (!click_main(kSlot1Uninstall)) return "click failed";
            if (!wait_until([&] { return road.msgbox_has("确定要卸载【"); }, 10000))
                return "no uninstall question; boxes: " + road.msgbox_text();
            if (!wait_until([&] { return !contains(read_file(road.registry()), kPluginId); }, 10000))
                return "the registry still holds the plug-in";
            for (const auto& f : plugin_files) {
                if (fs::exists(road.plugin_file(f))) return "left behind: " + f;
                if (fs::exists(road.plugin_file(f).string() + "_bak")) return "left behind: " + f + "_bak";
            }
            for (const auto& [path, bytes] : road.files_before()) {
                if (!fs::exists(path)) return "the game's file is gone: " + path.string();
                if (read_file(path) != bytes) return "the game's file changed: " + path.string();
            }
            if (road.msgbox_has("卸载失败！")) return "\"卸载失败！\" was shown";
            return {};
        }))
        return;

    // 6. Close to the tray, back from the tray icon, quit from its menu.
    if (!step("close-to-tray", [&]() -> std::string {
            if (!click_main(kCloseButton)) return "click failed";
            if (!wait_until([&] { return x_->windows_named(kMainTitle).empty(); }, 5000))
                return "the window stayed visible";
            if (!child_running(box)) return "the box ended instead of hiding";
            return {};
        }))
        return;
    auto tray_icon = [&]() -> std::optional<XSession::Geometry> {
        for (const auto& id : x_->windows_of_class("JX_box", false)) {
            auto g = x_->geometry(id);
            // The icon is embedded in the tray at the bottom of the screen.
            if (g && g->w <= 48 && g->h <= 48 && g->y > 900) return g;
        }
        return std::nullopt;
    };
    if (!step("restore-from-tray", [&]() -> std::string {
            auto icon = tray_icon();
            if (!icon) return "no tray icon in the notification area";
            if (!x_->click(icon->x + icon->w / 2, icon->y + icon->h / 2, 1, 2)) return "double click failed";
            if (!wait_until([&] { return !x_->windows_named(kMainTitle).empty(); }, 5000))
                return "the window did not come back";
            return {};
        }))
        return;
    if (!step("quit-from-tray", [&]() -> std::string {
            auto icon = tray_icon();
            if (!icon) return "no tray icon";
            if (!x_->click(icon->x + icon->w / 2, icon->y + icon->h / 2, 3)) return "right click failed";
            std::optional<XSession::Geometry> menu;
            if (!wait_until(
                    [&] {
                        for (const auto& id : x_->windows_of_class("JX_box")) {
                            auto g = x_->geometry(id);
                            if (g && g->h > 60 && g->w < 400) {
                                menu = g;
                                return true;
                            }
                        }
                        return false;
                    },
                    5000))
                return "menu a did not open";
            x_->screenshot(out_ / "tray-menu.png");
            // Menu a: "显示", "官网", "论坛", "关于", "退出" (the last item).
            if (!x_->click(menu->x + menu->w / 2, menu->y + menu->h - 14)) return "click on \"退出\" failed";
            if (!wait_until([&] { return !child_running(box); }, 15000)) return "the box did not end";
            if (!wait_until([&] { return processes_with_env(road.marker()).empty(); }, 10000)) {
                std::string left;
                for (const auto& p : processes_with_env(road.marker())) left += p.name + " ";
                return "processes of the box were left: " + left;
            }
            return {};
        }))
        return;

    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - road_start).count();
    std::printf("[road] whole road: %.1f s\n", secs);
}

}  // namespace
