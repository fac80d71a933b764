// A new player's whole road through the real programs on a desktop of their
// own: first start with the game found in the Wine prefix, a plug-in picked
// in the catalogue and installed, managed (block, unblock), updated after the
// site published a newer one, an effect switch, uninstall, and the tray.
//
// Everything the player does goes through the X server (xdotool clicks and
// keys on the real windows), at widgets found by object name: a Qt plug-in of
// this test (widget_map_plugin.cpp) loaded into the programs tells where their
// shown widgets are in their windows; the test reads the box's state from the files it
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

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out.empty() ? "(none)" : out;
}

// Windows by title (as xdotool searches them and as Qt names them).
constexpr const char* kMainWindow = "Tarvel坦克世界盒子";
constexpr const char* kInstallerWindow = "Tarvel插件安装";
constexpr const char* kSignInWindow = "用户登录";

// Widgets of the main window by object name: navigation, header, the
// management page's first slot, the update badge, the tools page's cloud
// switch and the bottom strip's progress bar.
constexpr const char* kNavHome = "图形按钮_shouye";
constexpr const char* kNavCatalogue = "图形按钮_chajian";
constexpr const char* kNavManage = "图形按钮_guanli";
constexpr const char* kNavTools = "图形按钮_gongju";
constexpr const char* kMenuButton = "图形按钮_菜单";
constexpr const char* kCloseButton = "图形按钮_close";
constexpr const char* kSlot1 = "分组框_插件1";
constexpr const char* kSlot1State = "超级按钮_插件更新1";
constexpr const char* kSlot1Uninstall = "图形按钮_插件卸载1";
constexpr const char* kBadge = "透明标签_更新数量";
constexpr const char* kCloudSwitch = "选择框_云彩";
constexpr const char* kProgressBar = "进度条_进度";
// The installer's install button; the sign-in window's fields, captcha
// picture and sign-in button.
constexpr const char* kInstallButton = "图形按钮_安装";
constexpr const char* kAccountField = "编辑框_帐号";
constexpr const char* kPasswordField = "编辑框_密码";
constexpr const char* kCaptchaField = "编辑框_验证码";
constexpr const char* kCaptchaPicture = "图片框_验证码";
constexpr const char* kSignInButton = "图形按钮_登录";

// A point or a rectangle on the screen.
struct Spot {
    int x, y;
};
struct Box {
    int x, y, w, h;
    Spot centre() const { return {x + w / 2, y + h / 2}; }
};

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
    fs::path widget_maps() const { return tmp_ / "widgets"; }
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
        // The widget map of this test (widget_map_plugin.cpp).
        env["QT_PLUGIN_PATH"] = JX_E2E_QT_PLUGINS;
        env["QT_QPA_GENERIC_PLUGINS"] = "jxwidgetmap:" + widget_maps().string();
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
    void TearDown() override {
        if (box_ > 0) {
            if (child_running(box_)) jxtest::end_pid_namespace(box_);
            stop_child(box_);
        }
        // Whatever of the box is left (web engine helpers, an installer).
        if (road_)
            for (const auto& p : processes_with_env(road_->marker())) kill(p.pid, SIGKILL);
    }

    // Runs one step; afterwards the screen is saved as NN-name.png. A failed
    // step names itself and its screenshot.
    bool step(const std::string& name, std::string (RoadTest::*body)()) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string error = (this->*body)();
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

    // ---- Where things are --------------------------------------------------

    std::optional<XSession::Geometry> window(const std::string& title) const {
        auto ids = x_->windows_named("^" + title + "$");
        if (ids.empty()) return std::nullopt;
        return x_->geometry(ids.front());
    }
    std::optional<XSession::Geometry> main_window() const { return window(kMainWindow); }

    // Where the shown widget `name` of the window `title` is on the screen:
    // its place in the window, from the programs' widget maps, moved by the
    // window's place on the screen.
    std::optional<Box> widget(const std::string& title, const std::string& name) const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(road_->widget_maps(), ec)) {
            if (e.path().extension() != ".map") continue;
            std::istringstream lines(read_file(e.path()));
            for (std::string line; std::getline(lines, line);) {
                std::vector<std::string> f;
                std::istringstream fields(line);
                for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
                if (f.size() != 6 || f[0] != name || f[1] != title) continue;
                auto g = window(title);
                if (!g) return std::nullopt;
                return Box{g->x + std::atoi(f[2].c_str()), g->y + std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                           std::atoi(f[5].c_str())};
            }
        }
        return std::nullopt;
    }
    // Clicks the middle of a widget, waiting a moment for it: the window
    // manager may list the window a moment late (a remap), and the map tells
    // of a widget a moment after it is shown.
    bool click(const std::string& title, const std::string& name, int button = 1) const {
        std::optional<Box> b;
        wait_until([&] { return (b = widget(title, name)).has_value(); }, 5000, kPoll);
        return b && x_->click(b->centre().x, b->centre().y, button);
    }
    bool click_main(const std::string& name, int button = 1) const { return click(kMainWindow, name, button); }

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
    double progress_fill(const QImage& img, const Box& bar) const {
        const int y = bar.y + 6;
        int filled = 0;
        for (int x = bar.x; x < bar.x + bar.w; ++x) {
            const QRgb c = img.pixel(x, y);
            if (qBlue(c) > 150 && qRed(c) < 110) ++filled;
        }
        return static_cast<double>(filled) / bar.w;
    }

    // Red pixels in the slot's state button: the "[更新插件]" look.
    int red_in_state_button(const QImage& img, const Box& button) const {
        const Spot c0 = button.centre();
        int red = 0;
        for (int y = c0.y - 14; y < c0.y + 14; ++y)
            for (int x = c0.x - 48; x < c0.x + 48; ++x) {
                const QRgb c = img.pixel(x, y);
                if (qRed(c) > 170 && qGreen(c) < 110 && qBlue(c) < 110) ++red;
            }
        return red;
    }
    bool slot_shows_update() const {
        auto b = widget(kMainWindow, kSlot1State);
        QImage img = look();
        return b && !img.isNull() && red_in_state_button(img, *b) > 30;
    }
    // Slot 1's frame is drawn (white) where the page was empty.
    bool slot_filled() const {
        auto slot = widget(kMainWindow, kSlot1);
        QImage img = look();
        if (!slot || img.isNull()) return false;
        const QRgb c = img.pixel(slot->x + 400, slot->y + 48);
        return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250;
    }
    QImage badge_look() const {
        auto b = widget(kMainWindow, kBadge);
        return b ? look().copy(b->x, b->y, b->w, b->h) : QImage();
    }

    bool start_box() {
        box_ = spawn(jxtest::in_own_pid_namespace({(road_->programs() / "JX_box").string()}), env_, out_ / "box.log");
        return box_ > 0;
    }
    // The box's processes still running, by name, or "" when none is left.
    std::string processes_left(bool with_pids) const {
        std::string left;
        for (const auto& p : processes_with_env(road_->marker()))
            left += with_pids ? p.name + "(" + std::to_string(p.pid) + ") " : p.name + " ";
        return left;
    }
    // A menu of the box that opened (taller than 60, narrower than 400).
    std::optional<XSession::Geometry> open_menu() const {
        std::optional<XSession::Geometry> menu;
        wait_until(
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
            5000, kPoll);
        return menu;
    }
    std::optional<XSession::Geometry> tray_icon() const {
        for (const auto& id : x_->windows_of_class("JX_box", false)) {
            auto g = x_->geometry(id);
            // The icon is embedded in the tray at the bottom of the screen.
            if (g && g->w <= 48 && g->h <= 48 && g->y > 900) return g;
        }
        return std::nullopt;
    }
    std::vector<std::string> effect_record_lines() const {
        std::vector<std::string> out;
        std::istringstream lines(read_file(cloud_record()));
        for (std::string l; std::getline(lines, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    fs::path recorded_file(const std::string& line) const {
        std::string rel = line.substr(1);
        for (auto& c : rel)
            if (c == '\\') c = '/';
        return road_->game() / "res_mods" / kGameVersion / rel;
    }
    fs::path cloud_record() const { return road_->game() / "res_jxw" / "Effect" / "yuncai.info"; }

public:
    // ---- The steps, in the order of the road ---------------------------------
    // (public: the test names them by pointer to member)

    // 1. First start: the search finds the game folder in the prefix and the
    // player accepts it.
    std::string first_start() {
        if (!start_box()) return "JX_box did not start";
        std::vector<std::string> shown;
        if (!wait_until([&] { return !(shown = x_->windows_named(kMainTitle)).empty(); }, 30000, 20))
            return "the main window did not appear";
        if (!wait_until([&] { return road_->msgbox_has("已找到游戏目录提示："); }, 20000, kPoll))
            return "the game folder was not proposed; boxes: " + road_->msgbox_text();
        if (!road_->msgbox_has("已为您找到:\"" + road_->game().string() + "/\""))
            return "the proposal names another folder: " + road_->msgbox_text();
        const fs::path ini = road_->programs() / "Config" / "config.ini";
        if (!wait_until([&] { return contains(read_file(ini), road_->game().string() + "/"); }, 10000, kPoll))
            return "the accepted folder was not stored in " + ini.string();
        // Ready: the game version is known (the catalogue and the
        // management page build their paths on it).
        if (!wait_until([&] { return contains(read_file(ini), kGameVersion); }, 15000, kPoll))
            return "the game version was not resolved";
        // The window the player first saw is the one on the screen: drawing
        // its web views through OpenGL did not make Qt destroy it and make it
        // again (the window vanished and came back).
        if (const auto now = x_->windows_named(kMainTitle); now != shown)
            return "the main window was made again: " + join(shown) + " first, " + join(now) + " now";
        // The box's entry in the application menu, written at every start
        // (the box's own once the start has settled).
        const fs::path apps = road_->home() / ".local" / "share" / "applications";
        if (!wait_until([&] { return fs::exists(apps / "JX_box.desktop"); }, 15000, kPoll))
            return "no menu entry JX_box.desktop";
        for (const char* entry : {"JX_box.desktop", "JXWInstaller.desktop"}) {
            if (!fs::exists(apps / entry)) return std::string("no menu entry ") + entry;
            fs::copy_file(apps / entry, out_ / entry, fs::copy_options::overwrite_existing);
            if (!run({"desktop-file-validate", (apps / entry).string()}))
                return std::string("desktop-file-validate refuses ") + entry;
        }
        if (!contains(read_file(apps / "JX_box.desktop"), (road_->programs() / "JX_box").string()))
            return "the menu entry does not start this program folder's box";
        return {};
    }

    // 2. The catalogue; a click on a plug-in's download link downloads it
    // while the progress bar moves, and the installer installs it.
    std::string catalogue() {
        if (!click_main(kNavCatalogue)) return "no main window to click";
        if (!wait_until([&] { return catalogue_download_link(0).has_value(); }, 30000, 300))
            return "the catalogue with its plug-ins did not show";
        return {};
    }
    std::string download() {
        // A slow line, so that the bar can be seen moving.
        if (site_->control("throttle?bps=900") != "ok") return "the site refused the throttle";
        auto link = catalogue_download_link(0);
        if (!link) return "the download link is gone";
        if (!x_->click(link->x, link->y)) return "click failed";
        std::vector<double> fills;
        std::optional<Box> bar;
        const bool appeared = wait_until(
            [&] {
                if (!bar) bar = widget(kMainWindow, kProgressBar);
                if (bar) {
                    QImage img = look();
                    if (!img.isNull()) fills.push_back(progress_fill(img, *bar));
                }
                return !x_->windows_named(kInstallerTitle).empty();
            },
            30000, 50);
        site_->control("throttle?bps=0");
        std::ostringstream seen;
        for (double f : fills) seen << static_cast<int>(f * 100) << "% ";
        std::printf("[road] progress bar seen: %s\n", seen.str().c_str());
        if (!appeared) return "the installer window did not appear; boxes: " + road_->msgbox_text();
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
    }
    std::string installer() {
        if (x_->windows_named(kInstallerTitle).empty()) return "installer window gone";
        if (!window(kInstallerWindow)) return "installer window without geometry";
        x_->screenshot(out_ / "installer-window.png");
        if (!click(kInstallerWindow, kInstallButton)) return "click failed";
        if (!wait_until([&] { return road_->msgbox_has("|安装完成！"); }, 20000, kPoll))
            return "no \"安装完成！\"; boxes: " + road_->msgbox_text();
        if (!contains(read_file(road_->registry()), std::string("<ID>") + kPluginId + "</ID>"))
            return "the registry holds no record of the plug-in";
        if (!fs::exists(road_->plugin_file("gui/crosshair.xml"))) return "the plug-in's files are missing";
        if (!wait_until([&] { return x_->windows_named(kInstallerTitle).empty(); }, 10000, kPoll))
            return "the installer window stayed";
        return {};
    }

    // 3. Management page: listed; block and unblock.
    std::string manage_listed() {
        for (const auto& f : plugin_files_) installed_[f] = read_file(road_->plugin_file(f));
        if (!click_main(kNavManage)) return "no main window";
        // The slot's state button shows once the page is filled.
        return wait_until([&] { return slot_filled(); }, 15000, 200) ? std::string() : "slot 1 did not show";
    }
    std::string block() {
        if (!click_main(kSlot1State)) return "click failed";
        auto all_bak = [&] {
            for (const auto& f : plugin_files_) {
                fs::path p = road_->plugin_file(f);
                if (fs::exists(p) || !fs::exists(p.string() + "_bak")) return false;
            }
            return true;
        };
        return wait_until(all_bak, 10000, kPoll) ? std::string() : "the plug-in's files were not renamed to _bak";
    }
    std::string unblock() {
        if (!click_main(kSlot1State)) return "click failed";
        auto restored = [&] {
            for (const auto& f : plugin_files_) {
                fs::path p = road_->plugin_file(f);
                if (!fs::exists(p) || fs::exists(p.string() + "_bak")) return false;
                if (read_file(p) != installed_[f]) return false;
            }
            return true;
        };
        return wait_until(restored, 10000, kPoll) ? std::string() : "the plug-in's files did not come back whole";
    }

    // The site publishes a newer package: the slot shows the update.
    std::string update_in_slot() {
        new_stamp_ = site_->control("stamp?aid=1");
        if (new_stamp_.empty() || new_stamp_ == "2024-05-01") return "the site did not move the stamp: " + new_stamp_;
        if (!click_main(kNavHome) || !click_main(kNavManage)) return "click failed";
        const bool red = wait_until([&] { return slot_shows_update(); }, 15000, 200);
        return red ? std::string() : "the slot's state button did not turn to \"[更新插件]\"";
    }

    // The badge is counted when the box starts: quit through menu b and
    // start again.
    std::string restart_badge() {
        const QImage badge_before = badge_look();
        if (!click_main(kMenuButton)) return "click failed";
        // Menu b: ..., "关于盒子", "退出盒子" (the last item).
        auto mg = open_menu();
        if (!mg) return "menu b did not open";
        if (!x_->click(mg->x + mg->w / 2, mg->y + mg->h - 14)) return "click on \"退出盒子\" failed";
        if (!wait_until([&] { return !child_running(box_); }, 15000, kPoll)) return "the box did not end from \"退出盒子\"";
        if (!wait_until([&] { return processes_with_env(road_->marker()).empty(); }, 10000, kPoll))
            return "processes of the box were left after \"退出盒子\": " + processes_left(true);
        if (!start_box()) return "JX_box did not start again";
        if (!wait_until([&] { return road_->msgbox_has("有插件更新，请登录后自动更新！"); }, 30000, kPoll))
            return "the start did not count the update (no \"有插件更新，请登录后自动更新！\"); boxes: " +
                   road_->msgbox_text();
        // The count comes from the start-up worker; the window may be
        // mapped and painted a little after it on a busy machine.
        if (!wait_until([&] { return main_window().has_value(); }, 20000, kPoll)) return "no main window after the restart";
        const bool badge_changed = wait_until(
            [&] {
                const QImage now = badge_look();
                return !now.isNull() && now != badge_before;
            },
            10000, kPoll);
        if (!badge_changed) return "the badge still looks as it did with 0";
        return {};
    }

    // The update needs an account: the slot's button asks for the sign-in;
    // signing in starts the automatic update of the counted plug-in.
    std::string sign_in() {
        if (!click_main(kNavManage)) return "click failed";
        if (!wait_until([&] { return slot_shows_update(); }, 15000, 200))
            return "the slot did not show the update after the restart";
        if (!click_main(kSlot1State)) return "click failed";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!wait_until([&] { return !x_->windows_named(kSignInTitle).empty(); }, 10000, kPoll))
                return attempt == 0 ? "the update did not ask for the sign-in" : "the sign-in window closed";
            if (!window(kSignInWindow)) return "sign-in window without geometry";
            QImage pic;
            if (!wait_until(
                    [&] {
                        auto p = widget(kSignInWindow, kCaptchaPicture);
                        if (!p) return false;
                        pic = look().copy(p->x, p->y, 79, 35);
                        int n = 0;
                        for (int y = 0; y < 35; ++y)
                            for (int xx = 0; xx < 79; ++xx) n += ink(pic.pixel(xx, y));
                        return n > 40;
                    },
                    10000, 200))
                return "no captcha picture";
            const std::string code = read_captcha(pic);
            std::printf("[road] captcha read as %s\n", code.c_str());
            const size_t boxes_before = road_->msgbox_text().size();
            click(kSignInWindow, kAccountField);
            x_->key("ctrl+a");
            x_->type("tarvel");
            click(kSignInWindow, kPasswordField);
            x_->key("ctrl+a");
            x_->type("tank123");
            click(kSignInWindow, kCaptchaField);
            x_->key("ctrl+a");
            x_->type(code);
            click(kSignInWindow, kSignInButton);
            const bool closed = wait_until(
                [&] { return x_->windows_named(kSignInTitle).empty() || road_->msgbox_text().size() > boxes_before; },
                15000, kPoll);
            if (closed && x_->windows_named(kSignInTitle).empty()) return {};
            if (!closed) return "signing in did not end";
            // A misread captcha: the window stays with a new one.
            wait_until([&] { return x_->windows_named(kSignInTitle).empty(); }, 1500, kPoll);
            if (x_->windows_named(kSignInTitle).empty()) return {};
        }
        return "three sign-in attempts failed; boxes: " + road_->msgbox_text();
    }
    std::string update_installed() {
        const bool done = wait_until(
            [&] {
                return contains(read_file(road_->registry()), "<Author>" + new_stamp_ + "</Author>") &&
                       road_->msgbox_has("已完成所有插件更新！");
            },
            40000, 200);
        if (!done) return "the newer package was not installed; boxes: " + road_->msgbox_text();
        const std::string reg = read_file(road_->registry());
        if (contains(reg, "<Author>2024-05-01</Author>")) return "the old record stayed beside the new one";
        for (const auto& f : plugin_files_)
            if (!fs::exists(road_->plugin_file(f))) return "file missing after the update: " + f;
        return {};
    }

    // 4. An effect switch on and off.
    std::string effect_on() {
        if (!click_main(kNavTools)) return "click failed";
        const fs::path archive = road_->programs() / "data" / "Effect.dat";
        if (!wait_until([&] { return fs::exists(archive); }, 20000, kPoll)) return "the effect archive was not fetched";
        // The switches are enabled once the archive is in place; a click
        // on a disabled switch does nothing, so it is tried again.
        for (int attempt = 0; attempt < 4 && !fs::exists(cloud_record()); ++attempt) {
            click_main(kCloudSwitch);
            wait_until([&] { return fs::exists(cloud_record()); }, 4000, kPoll);
        }
        if (!fs::exists(cloud_record())) return "switching \"去除云彩效果\" on wrote no record";
        int n = 0;
        for (const auto& l : effect_record_lines()) {
            if (l.empty()) continue;
            ++n;
            if (!fs::exists(recorded_file(l))) return "recorded file missing: " + l;
        }
        return n > 0 ? std::string() : "the record lists no file";
    }
    std::string effect_off() {
        std::vector<fs::path> files;
        for (const auto& l : effect_record_lines())
            if (l.size() >= 2) files.push_back(recorded_file(l));
        if (!click_main(kCloudSwitch)) return "click failed";
        const bool off = wait_until(
            [&] {
                if (fs::exists(cloud_record())) return false;
                for (const auto& f : files)
                    if (fs::exists(f)) return false;
                return true;
            },
            10000, kPoll);
        return off ? std::string() : "switching off left the record or its files";
    }

    // 5. Uninstall: the plug-in's files are gone, the game's own files are
    // byte for byte what they were, the registry forgets the plug-in.
    std::string uninstall() {
        if (!click_main(kNavManage)) return "click failed";
        wait_until([&] { return slot_filled(); }, 10000, 200);
        if (!click_main(kSlot1Uninstall)) return "click failed";
        if (!wait_until([&] { return road_->msgbox_has("确定要卸载【"); }, 10000, kPoll))
            return "no uninstall question; boxes: " + road_->msgbox_text();
        if (!wait_until([&] { return !contains(read_file(road_->registry()), kPluginId); }, 10000, kPoll))
            return "the registry still holds the plug-in";
        for (const auto& f : plugin_files_) {
            if (fs::exists(road_->plugin_file(f))) return "left behind: " + f;
            if (fs::exists(road_->plugin_file(f).string() + "_bak")) return "left behind: " + f + "_bak";
        }
        for (const auto& [path, bytes] : road_->files_before()) {
            if (!fs::exists(path)) return "the game's file is gone: " + path.string();
            if (read_file(path) != bytes) return "the game's file changed: " + path.string();
        }
        if (road_->msgbox_has("卸载失败！")) return "\"卸载失败！\" was shown";
        return {};
    }

    // 6. Close to the tray, back from the tray icon, quit from its menu.
    std::string close_to_tray() {
        if (!click_main(kCloseButton)) return "click failed";
        if (!wait_until([&] { return x_->windows_named(kMainTitle).empty(); }, 5000, kPoll))
            return "the window stayed visible";
        if (!child_running(box_)) return "the box ended instead of hiding";
        return {};
    }
    std::string restore_from_tray() {
        auto icon = tray_icon();
        if (!icon) return "no tray icon in the notification area";
        if (!x_->click(icon->x + icon->w / 2, icon->y + icon->h / 2, 1, 2)) return "double click failed";
        if (!wait_until([&] { return !x_->windows_named(kMainTitle).empty(); }, 5000, kPoll))
            return "the window did not come back";
        return {};
    }
    std::string quit_from_tray() {
        auto icon = tray_icon();
        if (!icon) return "no tray icon";
        if (!x_->click(icon->x + icon->w / 2, icon->y + icon->h / 2, 3)) return "right click failed";
        auto menu = open_menu();
        if (!menu) return "menu a did not open";
        x_->screenshot(out_ / "tray-menu.png");
        // Menu a: "显示", "官网", "论坛", "关于", "退出" (the last item).
        if (!x_->click(menu->x + menu->w / 2, menu->y + menu->h - 14)) return "click on \"退出\" failed";
        if (!wait_until([&] { return !child_running(box_); }, 15000, kPoll)) return "the box did not end";
        if (!wait_until([&] { return processes_with_env(road_->marker()).empty(); }, 10000, kPoll))
            return "processes of the box were left: " + processes_left(false);
        return {};
    }

protected:
    static constexpr int kPoll = 100;  // ms between looks at the desktop

    fs::path out_;
    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<XSession> x_;
    std::unique_ptr<jxtest::TempDir> tmp_;
    std::unique_ptr<Road> road_;
    std::unique_ptr<jxtest::DemoSiteProcess> site_;
    EnvOverrides env_;
    pid_t box_ = -1;
    int step_no_ = 0;
    const std::vector<std::string> plugin_files_{"gui/crosshair.xml", "gui/scaleform/crosshair_sniper.txt"};
    std::map<std::string, std::string> installed_;
    std::string new_stamp_;
};

TEST_F(RoadTest, NewPlayerInstallsManagesUpdatesAndUninstallsAPlugin) {
    const auto road_start = std::chrono::steady_clock::now();
    tmp_ = std::make_unique<jxtest::TempDir>();
    road_ = std::make_unique<Road>(*tmp_, out_);
    road_->lay_out();

    x_ = std::make_unique<XSession>(out_);
    ASSERT_TRUE(x_->started()) << x_->error();
    ASSERT_TRUE(x_->start_tray()) << "trayer did not start (log: " << out_ / "trayer.log" << ")";

    site_ = std::make_unique<jxtest::DemoSiteProcess>();
    ASSERT_TRUE(site_->started()) << site_->error();
    env_ = road_->box_env(*x_, site_->base());

    const std::vector<std::pair<std::string, std::string (RoadTest::*)()>> road{
        {"first-start", &RoadTest::first_start},
        {"catalogue", &RoadTest::catalogue},
        {"download", &RoadTest::download},
        {"installer", &RoadTest::installer},
        {"manage-listed", &RoadTest::manage_listed},
        {"block", &RoadTest::block},
        {"unblock", &RoadTest::unblock},
        {"update-in-slot", &RoadTest::update_in_slot},
        {"restart-badge", &RoadTest::restart_badge},
        {"sign-in", &RoadTest::sign_in},
        {"update-installed", &RoadTest::update_installed},
        {"effect-on", &RoadTest::effect_on},
        {"effect-off", &RoadTest::effect_off},
        {"uninstall", &RoadTest::uninstall},
        {"close-to-tray", &RoadTest::close_to_tray},
        {"restore-from-tray", &RoadTest::restore_from_tray},
        {"quit-from-tray", &RoadTest::quit_from_tray},
    };
    // Each step builds on the ones before it: the road ends at the first
    // that fails.
    for (const auto& [name, body] : road)
        if (!step(name, body)) return;

    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - road_start).count();
    std::printf("[road] whole road: %.1f s\n", secs);
}

}  // namespace
