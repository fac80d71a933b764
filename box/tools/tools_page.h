#pragma once
// The tools page of the main window: the group "游戏优化" with the twelve
// effect switches, the group "插件修改" with the grass-removal key and the
// spotted-shout text, and the group "聊天表情" with the emoticon codes; and
// the page's opening work with the fetch of the effect archive.
//
// Only the GUI thread touches the controls: the opening work runs on a worker
// thread and hands every change over; a switch click does its file work on a
// thread of the area and shows the outcome on the GUI thread.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "box/tools/effect_switches.h"
#include "widgets/workers.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;

namespace jx::box::tools {

class ReleaseLineEdit;

// How far the running fetch is: the size the site announced (0 until it
// has) and done × 100 ÷ that size, rounded.
struct ArchiveProgress {
    long long total_size = 0;
    int percentage = 0;
};

// The effect archive's one fetch through the box's download manager.
struct ArchiveDownload {
    // Starts the download of `address` into `folder` (ending in a separator,
    // so the file keeps the address's name). `on_done` runs once, from any
    // thread, when that download has ended: whether it arrived whole, and
    // the size the site announced. False (and no `on_done`) when it did not
    // start (another download runs).
    using Done = std::function<void(bool whole, long long total_size)>;
    std::function<bool(const std::string& address, const std::filesystem::path& folder, Done on_done)> start;
    std::function<ArchiveProgress()> progress;
};

// What the frame hands over.
struct ToolsFrame {
    QWidget* window = nullptr;  // holds the timer 时钟_影响时钟
    QWidget* page = nullptr;    // the tools page, filled here
    QLabel* progress_label = nullptr;       // 标签_进度
    QProgressBar* progress_bar = nullptr;  // 进度条_进度
};

// Where the area reads the box's state; each is called when needed.
struct ToolsServices {
    std::function<std::filesystem::path()> program_folder;
    std::function<std::filesystem::path()> game_folder;
    // The res_mods root of the game version; empty when unknown.
    std::function<std::filesystem::path()> mod_folder;
    // Full address of the effect archive on the site.
    std::function<std::string()> archive_url;
    ArchiveDownload download;
    // Where the switches' file work runs; null: workers of the area's own.
    Workers* workers = nullptr;
};

class ToolsArea : public QObject {
    Q_OBJECT
public:
    ToolsArea(ToolsFrame frame, ToolsServices services, QObject* parent = nullptr);
    ~ToolsArea() override;  // waits for a running switch when its workers are its own

    // The page opening work; runs on a worker thread (a second call while one
    // runs does nothing).
    void open_page_work();

    // The ten switches of the group become usable or not (any thread).
    void enable_group();
    void disable_group();

    QTimer* archive_timer() const { return timer_; }
    // True while a switch is being turned on or off.
    bool switch_running() const { return busy_.load(); }

private:
    void build_effect_group();
    void build_mod_group();
    void build_emoticon_group();

    EffectPaths current_paths() const;
    void post(std::function<void()> fn);
    void set_group_enabled(bool enabled);

    void fetch_archive(const EffectPaths& paths);
    void on_archive_tick();
    void on_archive_done(bool whole, long long total_size);
    void on_switch_clicked(int index, bool checked);
    void finish_switch(int index, bool checked, bool ok);

    void sync_grass_key(const std::filesystem::path& mod_folder);
    void sync_shout(const std::filesystem::path& mod_folder);
    void on_key_clicked(bool e_key);
    void show_key_hint(bool e_key);
    void on_apply_shout();

    ToolsFrame frame_;
    ToolsServices services_;
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;
    QPointer<QObject> self_;  // made on the GUI thread, for posts from any thread

    QGroupBox* effect_group_ = nullptr;
    std::vector<QCheckBox*> switches_;
    QTimer* timer_ = nullptr;

    QRadioButton* key_q_ = nullptr;
    QRadioButton* key_e_ = nullptr;
    QLabel* key_hint_ = nullptr;
    QLineEdit* shout_edit_ = nullptr;
    QPushButton* shout_apply_ = nullptr;

    QLineEdit* code_edit_ = nullptr;
    QLabel* code_label_ = nullptr;

    std::atomic<bool> opening_{false};
    std::atomic<bool> fetching_{false};
    std::atomic<bool> busy_{false};
    std::vector<bool> held_;  // enabled states while a switch runs (GUI thread)
    // Held while a switch's files are worked on, so that the page opening
    // never completes the journal of a switch that is running.
    std::mutex switch_mutex_;
    EffectPaths fetch_paths_;  // where the running fetch of the archive lands
    // How the fetch ended, once it has (GUI thread); the next tick takes it up.
    struct ArchiveEnd {
        bool whole = false;
        long long total_size = 0;
    };
    std::optional<ArchiveEnd> archive_end_;
};

}  // namespace jx::box::tools
