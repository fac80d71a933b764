#pragma once
// The game area in the main window: the settings page's "设置游戏路径" group,
// the region combo box, the start button with its launch prompt, the
// pure-client box and the plug-in version label, driven by GameController.
//
// The frame hands over only the controls and actions below; every change the
// logic asks for from a worker thread is carried to the GUI thread here.
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "box/game/game_controller.h"
#include "box/game/game_view.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace jx::box::game {

// What the game area needs of the main window's frame.
struct GameFrame {
    QWidget* window = nullptr;                 // owner of the prompt, origin of the balloon
    QGroupBox* path_group = nullptr;           // 分组框1 on the settings page, filled here
    QComboBox* region_combo = nullptr;         // 组合框_服务器选择
    QAbstractButton* start_button = nullptr;   // 图形按钮_启动游戏
    QCheckBox* pure_client = nullptr;          // 选择框_纯净端
    QAbstractButton* catalogue_button = nullptr;  // 图形按钮_chajian
    QLabel* plugin_version_label = nullptr;    // 透明标签_插件版本
    std::function<void()> show_home_page;      // the home page's navigation button
    std::function<void()> show_settings_page;  // the settings page's navigation button
    std::function<void()> apply_china_layout;
    std::function<void()> apply_asia_layout;
    std::function<void()> hide_to_tray;
};

// 通用对话框_游戏目录: the open-file dialog for the game's program, with its
// initial name "WorldOfTanks.exe" and its filter.
QFileDialog* make_game_file_dialog(QWidget* parent);

class GameArea : public QObject, public GameView {
    Q_OBJECT
public:
    GameArea(GameFrame frame, GameState& state, GameServices services, QObject* parent = nullptr);
    ~GameArea() override;

    GameController& controller() { return *controller_; }

    // How 图形按钮_打开 asks for the file: the dialog by default; tests put
    // in their own answer.
    using FileChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
    void set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }

    // Where the last balloon tip was popped up (screen point).
    QPoint last_balloon_point() const { return balloon_point_; }

    // GameView.
    void select_region_item(int index) override;
    void disable_region_choice() override;
    void apply_china_layout() override;
    void apply_asia_layout() override;
    void show_game_folder(const std::string& folder) override;
    void show_game_setup(const std::string& text) override;
    void set_folder_error(bool shown) override;
    void hide_auto_find() override;
    void set_start_enabled(bool enabled) override;
    void set_catalogue_enabled(bool enabled) override;
    void show_plugin_version(const std::string& caption, bool balloon) override;
    void show_home_page() override;
    void show_settings_page() override;
    void set_pure_client(bool ticked) override;
    void run_launch_prompt() override;
    void hide_to_tray() override;

private:
    // Runs `fn` on the GUI thread while the area lives (Workers::post).
    void on_gui(std::function<void()> fn);
    void build_group();
    void choose_file();

    GameFrame frame_;
    QPointer<QObject> self_;  // made on the GUI thread, for posts from any thread
    std::unique_ptr<GameController> controller_;
    FileChooser chooser_;
    QLineEdit* path_edit_ = nullptr;
    QAbstractButton* open_button_ = nullptr;
    QAbstractButton* find_button_ = nullptr;
    QLabel* setup_label_ = nullptr;  // the folder's Wine setup
    QLabel* error_label_ = nullptr;
    QPoint balloon_point_;
};

}  // namespace jx::box::game
