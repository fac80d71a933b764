/*
 * Builds a self-contained world for testing the game controller: a temporary directory holds a
 * program folder and a home folder. The constructor points HOME, JXBOX_PROGRAM_FOLDER, the
 * platform program folder and the message-box hook at that world. RecordingView turns each view
 * call into a tagged string so tests can check what the controller asked of the window. services()
 * gives the controller callbacks that read and write GameWorld's fields under its mutex, so a test
 * can change reachability, site values or the running game around make(). The destructor joins
 * worker threads before destroying the controller, and only then unhooks the message boxes and the
 * program folder.
 */
#pragma once
// A world for the game area's logic: its own program folder (settings file),
// HOME and game folders, scripted message boxes, a view that records what
// the logic asks of the window, and site and process services under the
// test's control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "box/game/game_controller.h"
#include "box/game/game_view.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/ui/message_box.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace jxtest {

// Each override records "name" or "name:argument", with booleans written as "1" or "0". The mutex
// lets worker threads record while the test reads.
class RecordingView : public jx::box::game::GameView {
public:
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The last call of that name with its argument ("" when none was made).
    std::string last(const std::string& name) const {
        std::lock_guard lock(mutex_);
        // Scans from the newest entry and matches by prefix, so last("pure") returns "pure:1" or
        // "pure:0", whichever came last.
        for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
            if (it->rfind(name, 0) == 0) return *it;
        return {};
    }
    // Unlike last(), this needs an exact match of the whole recorded string, argument included.
    bool made(const std::string& call) const {
        std::lock_guard lock(mutex_);
        for (const auto& c : calls_)
            if (c == call) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Runs right after "prompt" is recorded, so a test can act at the moment the launch prompt is
    // requested; when empty the call is only recorded.
    std::function<void()> on_prompt;

    void select_region_item(int i) override { rec("select_region_item:" + std::to_string(i)); }
    void disable_region_choice() override { rec("disable_region_choice"); }
    void apply_china_layout() override { rec("layout:china"); }
    void apply_asia_layout() override { rec("layout:asia"); }
    void show_game_folder(const std::string& f) override { rec("show_game_folder:" + f); }
    void show_game_setup(const std::string& t) override { rec("show_game_setup:" + t); }
    void set_folder_error(bool on) override { rec(std::string("folder_error:") + (on ? "1" : "0")); }
    void hide_auto_find() override { rec("hide_auto_find"); }
    void set_start_enabled(bool on) override { rec(std::string("start:") + (on ? "1" : "0")); }
    void set_catalogue_enabled(bool on) override { rec(std::string("catalogue:") + (on ? "1" : "0")); }
    void show_plugin_version(const std::string& caption, bool balloon) override {
        // The suffix is added only when balloon is set, so the two forms of the same caption
        // record differently.
        rec("plugin_version:" + caption + (balloon ? "+balloon" : ""));
    }
    void show_home_page() override { rec("page:home"); }
    void show_settings_page() override { rec("page:settings"); }
    void set_pure_client(bool on) override { rec(std::string("pure:") + (on ? "1" : "0")); }
    void run_launch_prompt() override {
        rec("prompt");
        if (on_prompt) on_prompt();
    }
    void hide_to_tray() override { rec("hide_to_tray"); }

private:
    void rec(std::string s) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(s));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

struct GameWorld {
    TempDir dir;
    EnvGuard env;
    jx::ScriptedMessageBoxes boxes;
    RecordingView view;
    jx::box::game::GameState state;

    // Guards every field from here down to threaded_workers that the service callbacks touch,
    // because workers may run on their own threads.
    std::mutex mutex;
    // Keys not in this map make version_value return an empty string.
    std::map<std::string, std::string> site_values{{"version/wotbbh", "1.24.0.0"}, {"version/wotasia", "1.24.0.1"}};
    bool reachable = true;
    bool game_running = false;
    int end_calls = 0;
    int auto_finds = 0;
    std::vector<std::string> started_programs;
    std::vector<jx::box::game::GameSetup> started_setups;
    jx::box::game::StartResult start_result = jx::box::game::StartResult::Started;
    std::vector<std::thread> threads;
    // When false, run_worker runs each function inline on the caller's thread; when true it starts
    // one thread per call, and join() collects them.
    bool threaded_workers = false;

    std::unique_ptr<jx::box::game::GameController> controller;

    // The folders are created before the environment and the platform are pointed at them.
    GameWorld() {
        std::filesystem::create_directories(program());
        std::filesystem::create_directories(dir.path() / "home");
        env.set("HOME", (dir.path() / "home").string());
        env.set("JXBOX_PROGRAM_FOLDER", program().string());
        jx::platform::set_program_folder(program());
        jx::set_message_boxes(&boxes);
    }
    ~GameWorld() {
        join();
        controller.reset();
        jx::set_message_boxes(nullptr);
        jx::platform::set_program_folder({});
    }

    std::filesystem::path program() const { return dir.path() / "program"; }

    // Each call builds a fresh set of callbacks capturing this, so the world must outlive the
    // controller. A test may replace single members, such as folder_ops, before passing the set to
    // make(s).
    jx::box::game::GameServices services() {
        jx::box::game::GameServices s;
        s.version_value = [this](const std::string& key) {
            std::lock_guard lock(mutex);
            auto it = site_values.find(key);
            return it == site_values.end() ? std::string() : it->second;
        };
        s.site_reachable = [this] {
            std::lock_guard lock(mutex);
            return reachable;
        };
        s.find_process = [this](std::string_view exe) {
            std::lock_guard lock(mutex);
            // Only this one executable name ever counts as running.
            return game_running && exe == "WorldOfTanks.exe";
        };
        // Always reports success and clears game_running, so a later find_process returns false.
        s.end_process = [this](std::string_view) {
            std::lock_guard lock(mutex);
            ++end_calls;
            game_running = false;
            return true;
        };
        s.run_worker = [this](std::function<void()> fn) {
            if (!threaded_workers) {
                fn();
                return;
            }
            std::lock_guard lock(mutex);
            threads.emplace_back(std::move(fn));
        };
        s.start_program = [this](const std::filesystem::path& p, const jx::box::game::GameSetup& setup) {
            std::lock_guard lock(mutex);
            started_programs.push_back(p.string());
            started_setups.push_back(setup);
            return start_result;
        };
        // Only counts calls; the result callback is never invoked, so no folder is ever reported
        // as found.
        s.auto_find = [this](const std::function<void(const std::string&)>&) {
            std::lock_guard lock(mutex);
            ++auto_finds;
        };
        return s;
    }

    // Replaces any earlier controller, which is handed the world's state and view by reference.
    jx::box::game::GameController& make(jx::box::game::GameServices s) {
        controller = std::make_unique<jx::box::game::GameController>(state, view, std::move(s));
        return *controller;
    }
    jx::box::game::GameController& make() { return make(services()); }

    // Loops because a worker being joined may start further workers. Swapping the list out under
    // the lock and joining outside it lets those workers take the mutex without deadlock; it
    // returns once a pass finds no threads.
    void join() {
        for (;;) {
            std::vector<std::thread> t;
            {
                std::lock_guard lock(mutex);
                t.swap(threads);
            }
            if (t.empty()) return;
            for (auto& th : t) th.join();
        }
    }

    // A game folder with the given files directly in it; ends in "/".
    std::string game_folder(const std::string& name, std::vector<std::string> files) {
        const auto folder = dir.path() / "games" / name;
        std::filesystem::create_directories(folder);
        // Each file gets the same three bytes; only its existence matters.
        for (const auto& f : files) write_bytes(folder / f, "exe");
        return folder.string() + "/";
    }

    // Texts of every message box shown so far, in the order shown.
    std::vector<std::string> shown_texts() const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown()) out.push_back(s.text);
        return out;
    }
};

inline std::string setting(const char* section, const char* key) { return jx::read_setting(section, key); }

}  // namespace jxtest
