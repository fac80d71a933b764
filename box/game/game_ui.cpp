#include "box/game/game_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QToolTip>

#include "box/game/game_folder.h"
#include "box/game/launch_prompt.h"
#include "box/game/search/folder_search.h"
#include "widgets/on_screen.h"
#include "widgets/picture_button.h"
#include "widgets/workers.h"

namespace jx::box::game {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* kFolderErrorText = "未设置游戏的目录或目录错误,请设置游戏目录！";
constexpr const char* kBalloonText = "请核对插件版本号是否正确！";

}  // namespace

QFileDialog* make_game_file_dialog(QWidget* parent) {
    auto* d = new QFileDialog(parent);
    d->setObjectName(QStringLiteral("通用对话框_游戏目录"));
    d->setFileMode(QFileDialog::ExistingFile);
    d->setAcceptMode(QFileDialog::AcceptOpen);
    // The filter "WorldOfTanks(*.exe)|WorldOfTanks.exe": its description and
    // the one name it lets through.
    d->setNameFilter(QStringLiteral("WorldOfTanks(*.exe) (WorldOfTanks.exe)"));
    d->selectFile(QStringLiteral("WorldOfTanks.exe"));
    return d;
}

GameArea::GameArea(GameFrame frame, GameState& state, GameServices services, QObject* parent)
    : QObject(parent ? parent : frame.window), frame_(std::move(frame)), self_(this) {
    setObjectName(QStringLiteral("game_area"));
    if (!services.auto_find) {
        services.auto_find = [this](const std::function<void(const std::string&)>& apply) {
            search::SearchCallbacks callbacks;
            callbacks.has_game = [](const std::filesystem::path& folder) {
                std::string text = folder.string();
                return folder_has_game(text);
            };
            callbacks.apply = [apply](const std::filesystem::path& folder) { apply(folder.string()); };
            callbacks.show_settings_page = [this] { show_settings_page(); };
            search::auto_find_game_folder(callbacks);
        };
    }
    if (!services.known_setups) services.known_setups = [] { return search::find_setups(search::default_places()); };
    controller_ = std::make_unique<GameController>(state, *this, std::move(services));
    chooser_ = [](QWidget* parent) -> std::optional<std::filesystem::path> {
        std::unique_ptr<QFileDialog> d(make_game_file_dialog(parent));
        if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(d->selectedFiles().first().toStdString());
    };
    build_group();

    if (frame_.region_combo) {
        // Only the player's choice counts as a region change; items selected
        // from code raise none.
        connect(frame_.region_combo, &QComboBox::activated, this,
                [this](int index) { controller_->region_selected(index); });
    }
    if (frame_.start_button)
        connect(frame_.start_button, &QAbstractButton::clicked, this, [this] { controller_->launch_game(); });
    if (frame_.pure_client)
        connect(frame_.pure_client, &QCheckBox::clicked, this,
                [this](bool checked) { controller_->pure_client_clicked(checked); });
}

GameArea::~GameArea() = default;

void GameArea::build_group() {
    QGroupBox* group = frame_.path_group;
    if (!group) return;
    path_edit_ = new QLineEdit(group);
    path_edit_->setObjectName(QStringLiteral("编辑框_游戏路径"));
    path_edit_->setGeometry(18, 34, 560, 30);
    // The folder is set by the search and the file dialog; typing sets nothing.
    path_edit_->setReadOnly(true);
    path_edit_->setStyleSheet(QStringLiteral("font-weight: normal; font-size: 12px;"));

    auto make_button = [group](const char* name, const QString& text, const QRect& r, PictureButton::Style style) {
        auto* b = new PictureButton(group);
        b->setObjectName(QString::fromUtf8(name));
        b->setText(text);
        b->setGeometry(r);
        b->setStyle(style);
        return b;
    };
    open_button_ = make_button("图形按钮_打开", QStringLiteral("打开"), QRect(594, 33, 100, 32), PictureButton::Style::Secondary);
    find_button_ =
        make_button("超级按钮_自动查找", QStringLiteral("自动查找"), QRect(706, 33, 106, 32), PictureButton::Style::Primary);
    // Which Wine setup the folder belongs to, as plain text: it holds paths
    // of the player's machine.
    setup_label_ = new QLabel(group);
    setup_label_->setObjectName(QStringLiteral("标签_游戏环境"));
    setup_label_->setTextFormat(Qt::PlainText);
    setup_label_->setGeometry(18, 66, 790, 20);
    setup_label_->setStyleSheet(
        QStringLiteral("color: #5a6b7d; font-weight: normal; font-size: 12px; background: transparent;"));
    error_label_ = new QLabel(group);
    error_label_->setObjectName(QStringLiteral("透明标签_游戏路径错误"));
    error_label_->setGeometry(18, 88, 790, 22);
    error_label_->setStyleSheet(
        QStringLiteral("color: #d9363e; font-weight: normal; font-size: 12px; background: transparent;"));

    connect(open_button_, &QAbstractButton::clicked, this, &GameArea::choose_file);
    connect(find_button_, &QAbstractButton::clicked, this, [this] { controller_->start_auto_find(); });
}

void GameArea::choose_file() { controller_->game_file_chosen(chooser_(frame_.window)); }

void GameArea::on_gui(std::function<void()> fn) { Workers::post(self_, std::move(fn)); }

void GameArea::select_region_item(int index) {
    on_gui([this, index] {
        if (frame_.region_combo) frame_.region_combo->setCurrentIndex(index);
    });
}

void GameArea::disable_region_choice() {
    on_gui([this] {
        if (frame_.region_combo) frame_.region_combo->setEnabled(false);
    });
}

void GameArea::apply_china_layout() {
    on_gui([this] {
        if (frame_.apply_china_layout) frame_.apply_china_layout();
    });
}

void GameArea::apply_asia_layout() {
    on_gui([this] {
        if (frame_.apply_asia_layout) frame_.apply_asia_layout();
    });
}

void GameArea::show_game_folder(const std::string& folder) {
    on_gui([this, folder] {
        if (path_edit_) path_edit_->setText(q(folder));
    });
}

void GameArea::show_game_setup(const std::string& text) {
    on_gui([this, text] {
        if (setup_label_) setup_label_->setText(q(text));
    });
}

void GameArea::set_folder_error(bool shown) {
    on_gui([this, shown] {
        if (error_label_) error_label_->setText(shown ? QString::fromUtf8(kFolderErrorText) : QString());
    });
}

void GameArea::hide_auto_find() {
    on_gui([this] {
        if (find_button_) find_button_->hide();
    });
}

void GameArea::set_start_enabled(bool enabled) {
    on_gui([this, enabled] {
        if (frame_.start_button) frame_.start_button->setEnabled(enabled);
    });
}

void GameArea::set_catalogue_enabled(bool enabled) {
    on_gui([this, enabled] {
        QAbstractButton* b = frame_.catalogue_button;
        if (!b) return;
        b->setEnabled(enabled);
        if (enabled) b->unsetCursor();
        else b->setCursor(Qt::ForbiddenCursor);
    });
}

void GameArea::show_plugin_version(const std::string& caption, bool balloon) {
    on_gui([this, caption, balloon] {
        QLabel* label = frame_.plugin_version_label;
        if (!label) return;
        label->setText(q(caption));
        if (!balloon || !frame_.window) return;
        // The balloon points at the label on the screen: with a start-up that
        // is quicker than the window's first frame, it waits for that frame.
        when_on_screen(frame_.window, [this, label = QPointer<QLabel>(label)] {
            if (!label) return;
            // Beside the label: window corner + label corner + (70, 3).
            balloon_point_ = frame_.window->geometry().topLeft() + label->geometry().topLeft() + QPoint(70, 3);
            QToolTip::showText(balloon_point_, QString::fromUtf8(kBalloonText), frame_.window, QRect(), 5000);
        });
    });
}

void GameArea::show_home_page() {
    on_gui([this] {
        if (frame_.show_home_page) frame_.show_home_page();
    });
}

void GameArea::show_settings_page() {
    on_gui([this] {
        if (frame_.show_settings_page) frame_.show_settings_page();
    });
}

void GameArea::set_pure_client(bool ticked) {
    on_gui([this, ticked] {
        // setChecked() raises no click, so no switch runs from here.
        if (frame_.pure_client) frame_.pure_client->setChecked(ticked);
    });
}

void GameArea::run_launch_prompt() {
    LaunchPrompt prompt([this](bool dont_ask) { controller_->prompt_confirmed(dont_ask); },
                        [this] { controller_->prompt_cancelled(); }, frame_.window);
    prompt.exec();
}

void GameArea::hide_to_tray() {
    on_gui([this] {
        if (frame_.hide_to_tray) frame_.hide_to_tray();
    });
}

}  // namespace jx::box::game
