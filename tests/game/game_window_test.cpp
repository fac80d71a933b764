// The game area in the real main window (offscreen): its group on the
// settings page, the file dialog, the region combo box, the plug-in version
// label with its balloon, the catalogue button, the launch prompt and the
// pure-client box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "box/game/game_ui.h"
#include "box/game/launch_prompt.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "tests/game/game_world.h"
#include "widgets/message_boxes_qt.h"
#include "widgets/picture_button.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

using namespace jxtest;
namespace game = jx::box::game;
using jx::box::MainWindow;

namespace {

using jxtest::wait_until;

// Turns the UTF-8 literals used as Chinese object names and texts into QStrings.
QString u(const char* s) { return QString::fromUtf8(s); }

// A GameWorld with the real main window on top. The site's version and reachability come from the
// world, so its site_values and reachable drive the window, and every other site call returns
// empty or false. wire_game_area builds the game area into the window, with its values kept in the
// world's GameState.
struct WindowGame : GameWorld {
    jx::box::account::AccountState account;
    std::unique_ptr<jx::box::downloads::DownloadManager> manager;
    std::unique_ptr<MainWindow> window;
    game::GameArea* area = nullptr;
    // The resolve_region hook that wire_game_area fills in, kept so tests can run the resolution
    // the way start-up does.
    std::function<void()> resolve;

    WindowGame() {
        qt_app();
        jx::box::ShellServices s;
        s.site.site_url = [](const std::string& path) { return "http://127.0.0.1:9" + path; };
        auto gs = services();
        s.site.version_value = gs.version_value;
        s.site.site_reachable = gs.site_reachable;
        s.site.fetch_site_config_text = [] { return std::string(); };
        s.site.fetch = [](const std::string&) { return std::string(); };
        s.site.url_reachable = [](const std::string&) { return false; };
        s.open_url = [](const std::string&) {};
        s.register_package_type = [] { return true; };
        s.shutdown = [] {};
        s.end_box = [](int) {};
        // The window's area keeps its values in the world's GameState, as
        // the box's in its own.
        window = std::make_unique<MainWindow>(s);
        // The manager and the shared box both refer to the world's state, so state changes made by
        // the area are seen by the tests through w.state.
        manager = std::make_unique<jx::box::downloads::DownloadManager>(state, jx::box::downloads::DownloadEnv{});
        jx::box::BoxShared box{state, account, s.site, window->workers(), *manager};
        jx::box::StartupHooks hooks;
        area = jx::box::wire_game_area(box, *window, nullptr, hooks);
        resolve = hooks.resolve_region;
        window->show();
    }
    // Workers are waited for before the window is destroyed, so none of them touches a freed
    // window; processEvents first delivers what they posted to the GUI thread.
    ~WindowGame() {
        if (window) window->wait_for_workers();
        QCoreApplication::processEvents();
        window.reset();
    }
    template <class T>
    T* find(const char* name) {
        return window->findChild<T*>(u(name));
    }
    // resolve_region on a worker, as the start-up runs it; waits for its end.
    void resolve_now() {
        std::atomic<bool> done{false};
        window->run_worker([&] {
            resolve();
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done.load(); }));
        QTest::qWait(50);
    }
};

TEST(GameWindow, TheGroupIsBuiltInTheFramesContainer) {
    WindowGame w;
    auto* group = w.find<QGroupBox>("分组框1");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), u(" 设置游戏路径 "));
    for (const char* name : {"编辑框_游戏路径", "图形按钮_打开", "超级按钮_自动查找", "透明标签_游戏路径错误"})
        EXPECT_NE(group->findChild<QWidget*>(u(name)), nullptr) << name;
    EXPECT_TRUE(w.find<QLineEdit>("编辑框_游戏路径")->isReadOnly());

    // The test owns the dialog through the unique_ptr; the dialog is only inspected, never
    // executed.
    std::unique_ptr<QFileDialog> d(game::make_game_file_dialog(w.window.get()));
    EXPECT_EQ(d->objectName(), u("通用对话框_游戏目录"));
    EXPECT_EQ(d->nameFilters(), QStringList{u("WorldOfTanks(*.exe) (WorldOfTanks.exe)")});
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    // The dialog comes with a file already selected, and that file must be WorldOfTanks.exe.
    ASSERT_FALSE(d->selectedFiles().isEmpty());
    EXPECT_TRUE(d->selectedFiles().first().endsWith(u("/WorldOfTanks.exe")));
}

TEST(GameWindow, TheOpenButtonTakesTheChosenFile) {
    WindowGame w;
    jx::write_setting("worldoftanks", "server", "china");
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    // The chooser replaces the file dialog and returns the executable inside the game folder; the
    // area must store the folder (folder ends in a separator) rather than the file.
    w.area->set_file_chooser([&](QWidget*) { return std::optional<std::filesystem::path>(folder + "WorldOfTanks.exe"); });
    w.find<QAbstractButton>("图形按钮_打开")->click();
    EXPECT_EQ(w.find<QLineEdit>("编辑框_游戏路径")->text().toStdString(), folder);
    EXPECT_EQ(setting("游戏", "游戏路径"), folder);
    EXPECT_TRUE(w.find<QAbstractButton>("图形按钮_启动游戏")->isEnabled());
    // Page index 4 is the one the open button leaves showing; a folder error leads there too,
    // while a good check at resolution shows index 0.
    EXPECT_EQ(w.find<QWidget>("选择夹_Show")->property("currentIndex").toInt(), 4);
}

TEST(GameWindow, ResolutionFillsTheLabelBalloonAndCatalogueButton) {
    WindowGame w;
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    jx::write_setting("游戏", "游戏路径", folder);
    w.resolve_now();

    auto* label = w.find<QLabel>("透明标签_插件版本");
    EXPECT_EQ(label->text(), u("插件版本：1.24.0.0"));
    // The balloon is placed at a fixed offset from the window's position.
    EXPECT_EQ(w.area->last_balloon_point(), w.window->pos() + QPoint(15 + 70, 697 + 3));
    EXPECT_EQ(QToolTip::text(), u("请核对插件版本号是否正确！"));
    auto* catalogue = w.find<QAbstractButton>("图形按钮_chajian");
    EXPECT_TRUE(catalogue->isEnabled());
    EXPECT_EQ(w.find<QLineEdit>("编辑框_游戏路径")->text().toStdString(), folder);
    EXPECT_TRUE(w.find<QLabel>("透明标签_游戏路径错误")->text().isEmpty());
    // The home page is shown after a good folder check.
    EXPECT_EQ(w.find<QWidget>("选择夹_Show")->property("currentIndex").toInt(), 0);

    // The site goes away and the version is gone: the button is refused, with
    // the no-entry pointer.
    {
        std::lock_guard lock(w.mutex);
        w.reachable = false;
        w.site_values["version/wotbbh"] = "";
    }
    // Clearing the stored version, the state's version and the region makes this second resolution
    // start from nothing, like a first start with the site down.
    jx::write_setting("游戏", "游戏版本", "");
    w.state.set_game_version("");
    jx::write_setting("worldoftanks", "server", "");
    w.resolve_now();
    EXPECT_EQ(label->text(), u("插件版本：获取失败！"));
    EXPECT_FALSE(catalogue->isEnabled());
    // Besides being disabled, the catalogue button shows the no-entry pointer.
    EXPECT_EQ(catalogue->cursor().shape(), Qt::ForbiddenCursor);
}

// A folder that does not exist fills the error line, switches to page 4 and disables the start
// button.
TEST(GameWindow, AMissingChineseFolderShowsTheErrorLine) {
    WindowGame w;
    jx::write_setting("游戏", "游戏路径", (w.dir.path() / "nowhere").string() + "/");
    w.resolve_now();
    EXPECT_EQ(w.find<QLabel>("透明标签_游戏路径错误")->text(), u("未设置游戏的目录或目录错误,请设置游戏目录！"));
    EXPECT_EQ(w.find<QWidget>("选择夹_Show")->property("currentIndex").toInt(), 4);
    EXPECT_FALSE(w.find<QAbstractButton>("图形按钮_启动游戏")->isEnabled());
}

// A programmatic setCurrentIndex must not change the region; only activated, the signal of a
// player's choice, does.
TEST(GameWindow, OnlyThePlayersChoiceChangesTheRegion) {
    WindowGame w;
    jx::write_setting("worldoftanks", "server", "china");
    auto* combo = w.find<QComboBox>("组合框_服务器选择");
    combo->setCurrentIndex(1);
    QTest::qWait(100);
    w.window->wait_for_workers();
    EXPECT_EQ(setting("worldoftanks", "server"), "china");

    emit combo->activated(1);
    // The change runs on a worker, so the test polls the setting instead of reading it once.
    ASSERT_TRUE(wait_until([] { return setting("worldoftanks", "server") == "asia"; }));
    w.window->wait_for_workers();
    QTest::qWait(50);
    EXPECT_EQ(w.state.download_folder(), w.program() / "JXW-Asia");
    // The button named 图形按钮_zhanji is hidden in the Asian layout.
    EXPECT_FALSE(w.find<QWidget>("图形按钮_zhanji")->isVisible());
    EXPECT_EQ(combo->currentIndex(), 1);
}

// Clicks a button of the launch prompt once it is open.
void answer_prompt(const char* button, bool dont_ask, QSize* size, QStringList* texts) {
    // The timer fires inside the modal loop that start->click() opens, so the prompt is the active
    // modal widget by then. Pointers are captured by value because the lambda runs after this
    // function returns; texts are collected as title, body, check box, confirm, cancel.
    QTimer::singleShot(50, [=] {
        auto* prompt = qobject_cast<game::LaunchPrompt*>(QApplication::activeModalWidget());
        if (!prompt) return;
        *size = prompt->size();
        for (const char* name : {"标签9", "标签1"}) texts->push_back(prompt->findChild<QLabel*>(u(name))->text());
        texts->push_back(prompt->findChild<QCheckBox*>(u("选择框1"))->text());
        for (const char* name : {"按钮_确认", "按钮_取消"}) texts->push_back(prompt->findChild<QPushButton*>(u(name))->text());
        if (dont_ask) prompt->findChild<QCheckBox*>(u("选择框1"))->setChecked(true);
        prompt->findChild<QAbstractButton*>(u(button))->click();
    });
}

TEST(GameWindow, TheLaunchPromptStartsTheLauncherThroughWine) {
    WindowGame w;
    const auto bin = w.dir.path() / "bin";
    const auto record = w.dir.path() / "wine-args.txt";
    std::filesystem::create_directories(bin);
    // The fake wine writes each of its arguments on a line of the record file, so the test sees
    // what the launch passed to wine.
    write_bytes(bin / "wine", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n");
    ::chmod((bin / "wine").c_str(), 0755);
    // The bin folder comes first in PATH, so the launch finds the fake wine before any installed
    // one.
    w.env.set("PATH", bin.string() + ":/usr/bin:/bin");
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    jx::write_setting("游戏", "游戏路径", folder);
    w.resolve_now();
    auto* start = w.find<QAbstractButton>("图形按钮_启动游戏");
    ASSERT_TRUE(start->isEnabled());

    // The close button of the header: nothing starts, the setting stays.
    QSize size;
    QStringList texts;
    // The prompt is answered by its header's close button, which starts nothing and stores no
    // setting.
    answer_prompt("图形按钮_X", false, &size, &texts);
    start->click();
    EXPECT_EQ(size, QSize(327, 220));
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[0], u("游戏启动方式 - Tarvel盒子"));
    // The prompt's text is compared with its CRLF line ends turned into LF.
    EXPECT_EQ(texts[1], QString::fromUtf8(game::kLaunchPromptText).replace(u("\r\n"), u("\n")));
    EXPECT_EQ(texts[2], u("不再提示"));
    EXPECT_EQ(texts[3], u("确认"));
    EXPECT_EQ(texts[4], u("取消"));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(setting("游戏", "启动提示"), "");
    EXPECT_TRUE(w.window->isVisible() && !w.window->isMinimized());

    // 确认 with 不再提示: the launcher starts and the box goes away.
    answer_prompt("按钮_确认", true, &size, &texts);
    start->click();
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(record); }));
    // The file exists as soon as the shell opens it for writing, so the test also waits until it
    // has content.
    ASSERT_TRUE(wait_until([&] { return !read_bytes(record).empty(); }));
    // The only argument passed to wine is the launcher's full path in the game folder.
    EXPECT_EQ(read_bytes(record), folder + "WoTLauncher.exe\n");
    // The ticked 不再提示 box stores 关 under 启动提示.
    EXPECT_EQ(setting("游戏", "启动提示"), "关");
    EXPECT_TRUE(wait_until([&] { return w.window->isMinimized() || !w.window->isVisible(); }));
}

TEST(GameWindow, ThePureClientBoxMovesTheFolders) {
    WindowGame w;
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    write_bytes(w.dir.path() / "games/cn/res_mods/1.24.0.0/a.xml", "A");
    write_bytes(w.dir.path() / "games/cn/mods/1.24.0.0/b.wotmod", "B");
    jx::write_setting("游戏", "游戏路径", folder);
    w.resolve_now();
    auto* pure = w.find<QCheckBox>("选择框_纯净端");
    ASSERT_FALSE(pure->isChecked());
    pure->click();
    EXPECT_TRUE(pure->isChecked());
    EXPECT_EQ(read_bytes(w.dir.path() / "games/cn/res_mods/1.24.0.0_bak_jxw/a.xml"), "A");
    pure->click();
    EXPECT_FALSE(pure->isChecked());
    EXPECT_EQ(read_bytes(w.dir.path() / "games/cn/mods/1.24.0.0/b.wotmod"), "B");
}

}  // namespace

namespace {

TEST(GameWindow, AMissingChineseFolderIsFoundByTheSearchAndApplied) {
    WindowGame w;
    // A Wine prefix whose launcher key names the game's folder on drive C.
    const auto prefix = w.dir.path() / "prefix";
    const auto game_dir = prefix / "drive_c" / "Games" / "WoT";
    std::filesystem::create_directories(prefix / "dosdevices");
    // dosdevices/c: links to drive_c, so the C: path in the registry resolves to game_dir inside
    // the prefix.
    std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    for (const char* f : {"WorldOfTanks.exe", "WoTLauncher.exe"}) write_bytes(game_dir / f, "exe");
    write_bytes(prefix / "user.reg",
                "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-1-1-1-1000\n\n"
                "[Software\\\\Wargaming.net\\\\Launcher\\\\Apps\\\\wot] 1765879100\n"
                "\"1a2b3c4d\"=\"C:\\\\Games\\\\WoT\\\\\"\n\n");
    w.env.set("WINEPREFIX", prefix.string());
    jx::write_setting("游戏", "游戏路径", (w.dir.path() / "nowhere").string() + "/");

    w.resolve_now();
    // The proposal is answered Yes (the scripted boxes accept questions).
    ASSERT_TRUE(wait_until([&] { return !setting("游戏", "游戏路径").ends_with("nowhere/"); }, 10000));
    w.window->wait_for_workers();
    QTest::qWait(50);
    const std::string stored = setting("游戏", "游戏路径");
    // equivalent is used because the stored path may have been reached through the c: link and
    // need not match game_dir as text.
    EXPECT_TRUE(std::filesystem::equivalent(stored, game_dir)) << stored;
    // The stored folder keeps a trailing separator, like every stored game folder in these tests.
    EXPECT_EQ(stored.back(), '/');
    EXPECT_EQ(w.find<QLineEdit>("编辑框_游戏路径")->text().toStdString(), stored);
    EXPECT_EQ(w.state.game_folder().string(), stored);
    EXPECT_TRUE(w.find<QLabel>("透明标签_游戏路径错误")->text().isEmpty());
    EXPECT_TRUE(w.find<QAbstractButton>("图形按钮_启动游戏")->isEnabled());
    bool asked = false;
    // The found folder must have been proposed in a box with this title before it was applied.
    for (const auto& b : w.boxes.shown())
        if (b.title == "已找到游戏目录提示：") asked = true;
    EXPECT_TRUE(asked);
}

}  // namespace

namespace {

// The window's own message boxes, with a record of every box asked for: the
// thread that asked, and how many have been answered.
class CountingBoxes : public jx::MessageBoxes {
public:
    // Wraps the window's real boxes; the wrapped object must outlive this one.
    explicit CountingBoxes(jx::MessageBoxes& inner) : inner_(inner) {}
    // The asking thread is recorded before the inner box opens and is removed once it has been
    // answered, so asking() lists exactly the threads that are waiting on a box at that moment.
    jx::MsgAnswer show(int kind, const std::string& text, const std::string& title) override {
        {
            std::lock_guard lock(mutex_);
            asking_.push_back(::gettid());
            texts_.push_back(text);
        }
        const jx::MsgAnswer a = inner_.show(kind, text, title);
        std::lock_guard lock(mutex_);
        // Only one entry for this thread is removed, so a thread asking again later is counted
        // afresh.
        asking_.erase(std::find(asking_.begin(), asking_.end(), ::gettid()));
        ++answered_;
        return a;
    }
    std::vector<pid_t> asking() const {
        std::lock_guard lock(mutex_);
        return asking_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    int answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }

private:
    jx::MessageBoxes& inner_;
    mutable std::mutex mutex_;
    std::vector<pid_t> asking_;
    std::vector<std::string> texts_;
    int answered_ = 0;
};

// True when the thread sleeps (waits on a lock, a condition or the GUI thread).
bool thread_sleeps(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// Every visible QMessageBox among all of the application's widgets, in the order allWidgets gives.
std::vector<QMessageBox*> boxes_on_screen() {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) out.push_back(b);
    return out;
}

// Start-up with the game running and no game folder: the resolution asks
// whether to end the game while the folder search it started asks its own
// questions. The boxes come one after another over the main window.
TEST(GameWindow, StartUpQuestionsComeOneAfterAnother) {
    // The game is reported running and the Wine prefix does not exist, so the resolution asks
    // about ending the game while the folder search it starts finds nothing and asks its own
    // questions.
    GameWorld w;
    qt_app();
    w.game_running = true;
    w.env.set("WINEPREFIX", (w.dir.path() / "no-prefix").string());
    w.env.set("XDG_CONFIG_HOME", (w.dir.path() / "home" / ".config").string());

    jx::box::ShellServices ss;
    ss.site.site_url = [](const std::string& path) { return "http://127.0.0.1:9" + path; };
    // The site gives no version and cannot be reached.
    ss.site.version_value = [](const std::string&) { return std::string(); };
    ss.site.site_reachable = [] { return false; };
    ss.site.fetch_site_config_text = [] { return std::string(); };
    ss.site.fetch = [](const std::string&) { return std::string(); };
    ss.site.url_reachable = [](const std::string&) { return false; };
    ss.open_url = [](const std::string&) {};
    ss.register_package_type = [] { return true; };
    ss.shutdown = [] {};
    ss.end_box = [](int) {};
    auto window = std::make_unique<MainWindow>(ss);

    // The area is built by hand from the window's widgets instead of through wire_game_area, so it
    // can be given the world's services with the auto_find and run_worker entries replaced.
    game::GameFrame frame;
    frame.window = window.get();
    frame.path_group = window->game_path_group();
    frame.region_combo = window->region_combo();
    frame.start_button = window->start_game_button();
    frame.pure_client = window->pure_client_box();
    frame.catalogue_button = window->nav_button(MainWindow::Nav::Catalogue);
    frame.plugin_version_label = window->plugin_version_label();
    frame.show_home_page = [&] { window->navigate(MainWindow::Nav::Home); };
    frame.show_settings_page = [&] { window->navigate(MainWindow::Nav::Settings); };
    // The game-running stand-in of the world; the real folder search.
    game::GameServices gs = w.services();
    gs.auto_find = nullptr;
    gs.run_worker = [&](std::function<void()> fn) { window->run_worker(std::move(fn)); };
    // The area is created with the window as its parent.
    auto* area = new game::GameArea(std::move(frame), w.state, std::move(gs), window.get());
    window->show();

    // The Qt boxes are owned by the main window, wrapped by the counter, and installed as the
    // process-wide boxes for the whole test.
    jx::QtMessageBoxes qt_boxes;
    qt_boxes.set_owner(window.get());
    CountingBoxes boxes(qt_boxes);
    jx::set_message_boxes(&boxes);

    // The first box stays up until the other flow has asked its question
    // too; every box stays up until the threads that asked sleep, waiting,
    // so that a box asked for meanwhile has had every chance to come up.
    std::size_t most_on_screen = 0;
    std::vector<QWidget*> owners;
    bool both_asked = false;
    int settled_ticks = 0;
    QTimer tick;
    // On each 10 ms tick, the most boxes seen at once is recorded. Once both flows have been seen
    // asking together, and every asking thread has slept for five ticks in a row, the topmost box
    // is answered No, or Ok if it has no No button, and its parent is kept.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto shown = boxes_on_screen();
        most_on_screen = std::max(most_on_screen, shown.size());
        if (shown.empty()) return;
        const auto asking = boxes.asking();
        both_asked = both_asked || asking.size() >= 2;
        bool all_wait = both_asked;
        for (pid_t t : asking) all_wait = all_wait && thread_sleeps(t);
        settled_ticks = all_wait ? settled_ticks + 1 : 0;
        if (settled_ticks < 5) return;
        settled_ticks = 0;
        QMessageBox* top = shown.back();
        owners.push_back(top->parentWidget());
        // No declines ending the game, which is why end_calls must stay 0.
        if (QAbstractButton* no = top->button(QMessageBox::No)) no->click();
        else top->button(QMessageBox::Ok)->click();
    });
    tick.start(10);

    std::atomic<bool> resolved{false};
    window->run_worker([&] {
        area->controller().resolve_region();
        resolved = true;
    });
    // The resolution must end, three boxes must have been answered and no worker may be busy, all
    // within a minute; the streamed count shows how far it got.
    ASSERT_TRUE(wait_until([&] { return resolved.load() && boxes.answered() == 3 && !window->workers_busy(); }, 60000))
        << boxes.answered();
    tick.stop();

    // The boxes came one after another: never more than one was visible at a time.
    EXPECT_EQ(most_on_screen, 1u);
    const auto texts = boxes.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "检测到游戏正在运行，安装插件将会失败，是否结束游戏？"), texts.end());
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("当你看到这个提示"); }), 1);
    const auto cafe = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("当你看到这个提示"); });
    // The text beginning 当你看到这个提示 is asked exactly once, and it comes before the request to set
    // the folder by hand.
    EXPECT_LT(cafe, std::find(texts.begin(), texts.end(), "都不是？请手动设置游戏目录！"));
    for (QWidget* owner : owners) EXPECT_EQ(owner, window.get());
    EXPECT_EQ(w.end_calls, 0);

    // The world's boxes are put back before boxes and qt_boxes go out of scope, so no later call
    // reaches a destroyed object.
    jx::set_message_boxes(&w.boxes);
    window->wait_for_workers();
    window.reset();
}

}  // namespace

// The application lives on main()'s stack: it and the web engine are shut
// down before the exit handlers run, never by them.
int main(int argc, char** argv) { return jxtest::run_qt_suite(argc, argv); }
