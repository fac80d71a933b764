/*
 * Builds a MainWindow against fakes. services() gives the window closures that read the world's
 * config text, pictures and reachability, and that record opened URLs, shutdowns and end codes.
 * Every closure that touches these fields takes mutex, as opened_urls() does, so tests should
 * change the fields under the same lock. Destruction waits for the window's workers, then drops
 * the window, then removes the scripted boxes.
 */
#pragma once
// A main window for a test: its own world (ShellEnv), a loopback site that
// records what the web views and requests ask, scripted message boxes, and
// services that record what the window opens and ends.
#include <QApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "box/shell/main_window.h"
#include "common/ui/message_box.h"
#include "tests/shell/recording_server.h"
#include "tests/shell/shell_env.h"
#include "tests/support/wait.h"

namespace jxtest {

struct WindowWorld {
    ShellEnv env;
    RecordingServer site;
    jx::ScriptedMessageBoxes boxes;

    std::mutex mutex;
    std::vector<std::string> opened;
    int shutdowns = 0;
    std::vector<int> ends;
    std::string config_text;
    // What site.fetch answers, by address (pictures); nothing otherwise.
    std::map<std::string, std::string> fetched;
    bool privilege_reachable = false;
    // Atomic because register_package_type reads it without taking mutex.
    std::atomic<bool> installer_present{true};

    std::unique_ptr<jx::box::MainWindow> window;

    WindowWorld() {
        // Makes sure a QApplication exists before any widget is built, and points the box's site
        // base at the loopback server.
        qt_app();
        env.set("JXBOX_SITE_BASE", site.base());
        jx::set_message_boxes(&boxes);
        site.route("/wothome/html/help/", "<html><body>help</body></html>");
    }
    ~WindowWorld() {
        // Workers are waited for before the window is reset, so no closure runs against a window
        // or world that is being torn down.
        if (window) window->wait_for_workers();
        window.reset();
        jx::set_message_boxes(nullptr);
    }

    jx::box::ShellServices services() {
        jx::box::ShellServices s;
        // The base is captured by value, so the closure holds its own copy of the address.
        s.site.site_url = [base = site.base()](const std::string& path) { return base + path; };
        s.site.version_value = [](const std::string&) { return std::string(); };
        s.site.site_reachable = [] { return true; };
        s.site.fetch_site_config_text = [this] {
            std::lock_guard lock(mutex);
            return config_text;
        };
        s.site.fetch = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            const auto it = fetched.find(url);
            return it == fetched.end() ? std::string() : it->second;
        };
        s.site.url_reachable = [this](const std::string&) {
            std::lock_guard lock(mutex);
            return privilege_reachable;
        };
        s.open_url = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            opened.push_back(url);
        };
        s.register_package_type = [this] { return installer_present.load(); };
        s.shutdown = [this] {
            std::lock_guard lock(mutex);
            ++shutdowns;
        };
        s.end_box = [this](int code) {
            std::lock_guard lock(mutex);
            ends.push_back(code);
        };
        return s;
    }

    jx::box::MainWindow& make_window() {
        // Replaces any earlier window; the fields read by the services stay shared across windows.
        window = std::make_unique<jx::box::MainWindow>(services());
        window->show();
        return *window;
    }

    std::vector<std::string> opened_urls() {
        std::lock_guard lock(mutex);
        return opened;
    }

    template <class T>
    T* find(const char* name) {
        // Looks a child up by objectName and gives null when none matches; make_window must have
        // run first.
        return window->findChild<T*>(QString::fromUtf8(name));
    }
};

}  // namespace jxtest
