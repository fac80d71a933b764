#include "box/tools/tools_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <mutex>

#include "box/tools/emoticon_button.h"
#include "box/tools/mod_settings.h"
#include "box/tools/stats_lookup.h"
#include "site/http_client.h"
#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "common/ui/message_box.h"

namespace jx::box::tools {

namespace stdfs = std::filesystem;

namespace {

constexpr int kArchiveTickMs = 200;

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const char* s) { return QString::fromUtf8(s); }

const QString kGroupStyle = QStringLiteral(
    "QGroupBox { background: #ffffff; border: 1px solid #dde3ea; border-radius: 6px; margin-top: 10px;"
    " font-size: 13px; font-weight: bold; color: #2b3a4c; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }");
const QString kPlain = QStringLiteral("font-weight: normal; font-size: 12px; color: #2b3a4c; background: transparent;");

// Grey hint colour of the Q key (8421504) and the red of the E key (255).
const char* const kGrey = "color: rgb(128, 128, 128);";
const char* const kRed = "color: rgb(255, 0, 0);";

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(q(name));
    l->setGeometry(r);
    l->setStyleSheet(kPlain);
    return l;
}

}  // namespace

ToolsArea::ToolsArea(ToolsFrame frame, ToolsServices services, QObject* parent)
    : QObject(parent), frame_(frame), services_(std::move(services)), workers_(services_.workers), self_(this) {
    if (!workers_) {
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    auto* heading = new QLabel(QStringLiteral("游戏工具"), frame_.page);
    heading->setObjectName(QStringLiteral("tools_heading"));
    heading->setGeometry(24, 16, 300, 28);
    heading->setStyleSheet(QStringLiteral("color: #1f2d3d; font-size: 18px; font-weight: bold;"));

    build_effect_group();
    build_mod_group();
    build_emoticon_group();

    timer_ = new QTimer(frame_.window ? static_cast<QObject*>(frame_.window) : this);
    timer_->setObjectName(QStringLiteral("时钟_影响时钟"));
    connect(timer_, &QTimer::timeout, this, &ToolsArea::on_archive_tick);
}

ToolsArea::~ToolsArea() {
    // A switch on the area's own workers still uses the members below.
    if (own_workers_) own_workers_->wait_all();
}

// ---- Building ---------------------------------------------------------------

void ToolsArea::build_effect_group() {
    effect_group_ = new QGroupBox(QStringLiteral(" 游戏优化 "), frame_.page);
    effect_group_->setObjectName(QStringLiteral("分组框_优化"));
    effect_group_->setGeometry(24, 56, 830, 124);
    effect_group_->setStyleSheet(kGroupStyle);
    for (size_t i = 0; i < kEffectSwitches.size(); ++i) {
        const EffectSwitch& s = kEffectSwitches[i];
        auto* c = new QCheckBox(q(s.caption), effect_group_);
        c->setObjectName(q(s.object_name));
        c->setGeometry(s.x, s.y, 140, 24);
        c->setStyleSheet(QStringLiteral("QCheckBox { font-weight: normal; font-size: 12px; color: #2b3a4c; }"));
        connect(c, &QCheckBox::clicked, this, [this, i](bool checked) { on_switch_clicked(static_cast<int>(i), checked); });
        switches_.push_back(c);
    }
}

void ToolsArea::build_mod_group() {
    auto* g = new QGroupBox(QStringLiteral(" 插件修改 "), frame_.page);
    g->setObjectName(QStringLiteral("分组框_插件修改"));
    g->setGeometry(24, 196, 830, 116);
    g->setStyleSheet(kGroupStyle);

    label(g, "标签3", QStringLiteral("去草按键："), QRect(23, 34, 70, 20));
    key_q_ = new QRadioButton(QStringLiteral("Q键"), g);
    key_q_->setObjectName(QStringLiteral("单选框_去草Q"));
    key_q_->setGeometry(95, 32, 56, 24);
    key_e_ = new QRadioButton(QStringLiteral("E键"), g);
    key_e_->setObjectName(QStringLiteral("单选框_去草E"));
    key_e_->setGeometry(155, 32, 56, 24);
    for (QRadioButton* r : {key_q_, key_e_}) {
        r->setStyleSheet(QStringLiteral("QRadioButton { font-weight: normal; font-size: 12px; color: #2b3a4c; }"));
        // The two are kept exclusive here, so that a failed choice can leave
        // both unchecked.
        r->setAutoExclusive(false);
    }
    connect(key_q_, &QRadioButton::clicked, this, [this] { on_key_clicked(false); });
    connect(key_e_, &QRadioButton::clicked, this, [this] { on_key_clicked(true); });
    key_hint_ = label(g, "透明标签_去草说明", q(kKeyHintQ), QRect(220, 34, 600, 20));
    key_hint_->setStyleSheet(kPlain + q(kGrey));

    label(g, "透明标签_压树声音1", QStringLiteral("喊话内容：我在A6"), QRect(23, 72, 110, 20));
    shout_edit_ = new QLineEdit(g);
    shout_edit_->setObjectName(QStringLiteral("编辑框_喊话"));
    shout_edit_->setGeometry(135, 68, 420, 28);
    shout_edit_->setStyleSheet(QStringLiteral("font-weight: normal; font-size: 12px;"));
    shout_apply_ = new QPushButton(QStringLiteral("应用"), g);
    shout_apply_->setObjectName(QStringLiteral("按钮_喊话应用"));
    shout_apply_->setGeometry(565, 68, 72, 28);
    shout_apply_->setStyleSheet(QStringLiteral("font-weight: normal; font-size: 12px;"));
    connect(shout_apply_, &QPushButton::clicked, this, &ToolsArea::on_apply_shout);
}

void ToolsArea::build_emoticon_group() {
    auto* g = new QGroupBox(QStringLiteral(" 聊天表情 "), frame_.page);
    g->setObjectName(QStringLiteral("分组框_聊天表情"));
    g->setGeometry(24, 328, 830, 112);
    g->setStyleSheet(kGroupStyle);

    code_label_ = label(g, "透明标签_表情代码", QStringLiteral("表情代码："), QRect(310, 24, 90, 20));
    auto* code = new ReleaseLineEdit(g);
    code->setObjectName(QStringLiteral("编辑框_表情代码"));
    code->setGeometry(400, 20, 120, 26);
    code->setStyleSheet(QStringLiteral("font-weight: normal; font-size: 13px;"));
    connect(code, &ReleaseLineEdit::leftReleased, code, [code] { code->selectAll(); });
    code_edit_ = code;

    for (size_t i = 0; i < kEmoticons.size(); ++i) {
        const Emoticon& e = kEmoticons[i];
        auto* b = new EmoticonButton(static_cast<int>(i), g);
        b->setObjectName(q(e.object_name));
        b->setGeometry(e.x, 24, 16, 16);
        b->setToolTip(q(e.name));
        connect(b, &QAbstractButton::clicked, this, [this, i] {
            code_edit_->setText(q(kEmoticons[i].code));
            code_label_->setText(q(kEmoticons[i].label));
        });
    }
    label(g, "透明标签_表情说明1", QStringLiteral("点击表情下方显示表情代码。"), QRect(20, 56, 300, 20));
    label(g, "透明标签_表情说明2", QStringLiteral("表情代码必须英文输入法才生效！"), QRect(20, 78, 300, 20));
}

// ---- Shared -------------------------------------------------------------------

EffectPaths ToolsArea::current_paths() const {
    const stdfs::path program = services_.program_folder ? services_.program_folder() : stdfs::path();
    const stdfs::path game = services_.game_folder ? services_.game_folder() : stdfs::path();
    const stdfs::path mods = services_.mod_folder ? services_.mod_folder() : stdfs::path();
    return effect_paths(program, game, mods);
}

void ToolsArea::post(std::function<void()> fn) { Workers::post(self_, std::move(fn)); }

void ToolsArea::set_group_enabled(bool enabled) {
    for (size_t i = 0; i < switches_.size(); ++i)
        if (kEffectSwitches[i].in_group) switches_[i]->setEnabled(enabled);
}

void ToolsArea::enable_group() {
    post([this] { set_group_enabled(true); });
}

void ToolsArea::disable_group() {
    post([this] { set_group_enabled(false); });
}

// ---- Opening --------------------------------------------------------------------

void ToolsArea::open_page_work() {
    if (opening_.exchange(true)) return;
    const EffectPaths paths = current_paths();
    if (!paths.record_entry.empty()) fs::Beneath(paths.game_folder).create_folders(paths.record_entry);

    sync_grass_key(paths.mod_folder);
    sync_shout(paths.mod_folder);

    if (!paths.mod_folder.empty() && fs::folder_exists(paths.mod_folder)) {
        // A switch that a kill cut short is completed before the switches
        // are read; one running now is left to finish itself.
        {
            std::unique_lock lock(switch_mutex_, std::try_to_lock);
            if (lock.owns_lock())
                for (const EffectSwitch& s : kEffectSwitches) recover_switch(paths, s.base);
        }
        enable_group();
        fetch_archive(paths);
        std::vector<bool> on;
        for (const EffectSwitch& s : kEffectSwitches) on.push_back(switch_is_on(paths, s.base));
        post([this, on] {
            // A switch being turned on or off shows its outcome itself.
            if (busy_) return;
            for (size_t i = 0; i < switches_.size(); ++i) switches_[i]->setChecked(on[i]);
        });
    } else {
        disable_group();
    }
    opening_ = false;
}

void ToolsArea::fetch_archive(const EffectPaths& paths) {
    // A fetch of an earlier opening still runs: its file is not complete yet.
    if (fetching_) return;
    if (fs::file_exists(paths.archive)) {
        if (archive_readable(paths.archive)) return;
        // A fetch cut short (the box ended in the middle) left a file that
        // is no archive; it would make every switch fail for good.
        fs::delete_file(paths.archive);
    }
    if (!services_.download.start) return;
    const std::string url = services_.archive_url ? services_.archive_url() : std::string();
    // The archive comes from the site only: any other address is refused
    // before a request is made.
    if (!site::on_site(url)) {
        if (frame_.progress_label) frame_.progress_label->setText(q(kArchiveFailed));
        return;
    }
    // The archive arrives in a folder of its own and takes its place only
    // once it has been checked (on_archive_tick).
    fs::create_folder_path(paths.fetch_folder());
    fs::delete_file(paths.fetched());
    fetching_ = true;
    fetch_paths_ = paths;
    const stdfs::path folder = fs::with_trailing_separator(paths.fetch_folder().string());
    // The end comes through `on_done` and is taken up by the next tick of
    // the timer, which shows the progress until then. The timer runs once
    // the download has started.
    QPointer<QObject> self = self_;
    auto done = [this, self](bool whole, long long total) {
        Workers::post(self, [this, whole, total] { archive_end_ = ArchiveEnd{whole, total}; });
    };
    if (services_.download.start(url, folder, done)) {
        post([this] { timer_->start(kArchiveTickMs); });
    } else {
        // Another download runs: its own display stays, and the archive is
        // fetched at a later opening.
        fetching_ = false;
    }
}

void ToolsArea::on_archive_done(bool arrived, long long announced) {
    timer_->stop();
    fetching_ = false;
    // Whatever the download says, an empty or cut archive is not taken.
    const bool whole = arrived && adopt_fetched_archive(fetch_paths_, announced);
    if (frame_.progress_bar) frame_.progress_bar->setValue(whole ? 100 : 0);
    if (frame_.progress_label) frame_.progress_label->setText(q(whole ? kArchiveDone : kArchiveFailed));
    set_group_enabled(true);
}

void ToolsArea::on_archive_tick() {
    if (archive_end_) {
        const ArchiveEnd end = *archive_end_;
        archive_end_.reset();
        on_archive_done(end.whole, end.total_size);
        return;
    }
    const ArchiveProgress now = services_.download.progress ? services_.download.progress() : ArchiveProgress{};
    if (now.total_size <= 0) {
        if (frame_.progress_label) frame_.progress_label->setText(q(kArchiveWaiting));
        return;
    }
    const int pct = now.percentage;
    set_group_enabled(false);
    if (frame_.progress_label) frame_.progress_label->setText(q(kArchiveProgress) + QString::number(pct) + "%");
    if (frame_.progress_bar) frame_.progress_bar->setValue(pct);
}

// ---- Switches ---------------------------------------------------------------------

void ToolsArea::on_switch_clicked(int index, bool checked) {
    QCheckBox* c = switches_[static_cast<size_t>(index)];
    // One switch at a time, and none while the archive is still arriving:
    // the click is taken back.
    if (busy_ || fetching_) {
        c->setChecked(!checked);
        return;
    }
    busy_ = true;
    held_.clear();
    for (QCheckBox* s : switches_) {
        held_.push_back(s->isEnabled());
        s->setEnabled(false);
    }
    const EffectPaths paths = current_paths();
    const std::string base = kEffectSwitches[static_cast<size_t>(index)].base;
    workers_->run([this, paths, base, index, checked] {
        std::unique_lock lock(switch_mutex_);
        bool ok = true;
        if (checked) {
            ok = switch_on(paths, base);
            // A failed switch-on takes back whatever it recorded.
            if (!ok) switch_off(paths, base);
        } else {
            switch_off(paths, base);
        }
        lock.unlock();
        post([this, index, checked, ok] { finish_switch(index, checked, ok); });
    });
}

void ToolsArea::finish_switch(int index, bool checked, bool ok) {
    QCheckBox* c = switches_[static_cast<size_t>(index)];
    for (size_t i = 0; i < switches_.size() && i < held_.size(); ++i) switches_[i]->setEnabled(held_[i]);
    if (checked && ok) {
        c->setChecked(true);
        set_group_enabled(true);
    } else if (checked) {
        c->setChecked(false);
        show_message(msg::kWarning, kSwitchFailed, msg::kDefaultTitle);
        set_group_enabled(true);
        c->setEnabled(false);
    } else {
        c->setChecked(false);
    }
    busy_ = false;
}

// ---- Grass-removal key --------------------------------------------------------

void ToolsArea::sync_grass_key(const stdfs::path& mod_folder) {
    const std::string key = read_grass_key(grass_key_file(mod_folder));
    post([this, key] {
        if (key.empty()) {
            key_q_->setEnabled(false);
            key_e_->setEnabled(false);
            return;
        }
        key_q_->setEnabled(true);
        key_e_->setEnabled(true);
        if (key == kKeyQ || key == kKeyE) {
            const bool e = key == kKeyE;
            key_q_->setChecked(!e);
            key_e_->setChecked(e);
            show_key_hint(e);
        }
    });
}

void ToolsArea::show_key_hint(bool e_key) {
    key_hint_->setText(q(e_key ? kKeyHintE : kKeyHintQ));
    key_hint_->setStyleSheet(kPlain + q(e_key ? kRed : kGrey));
}

void ToolsArea::on_key_clicked(bool e_key) {
    QRadioButton* clicked = e_key ? key_e_ : key_q_;
    QRadioButton* other = e_key ? key_q_ : key_e_;
    clicked->setChecked(true);
    other->setChecked(false);
    const stdfs::path file = grass_key_file(current_paths().mod_folder);
    if (write_grass_key(file, e_key ? kKeyE : kKeyQ)) {
        show_key_hint(e_key);
    } else {
        clicked->setChecked(false);
        show_message(msg::kWarning, kKeyFailed, msg::kDefaultTitle);
    }
}

// ---- Spotted-shout text -----------------------------------------------------------

void ToolsArea::sync_shout(const stdfs::path& mod_folder) {
    const stdfs::path file = shout_file(mod_folder);
    if (file.empty() || !fs::file_exists(file)) {
        post([this] {
            shout_edit_->setEnabled(false);
            shout_apply_->setEnabled(false);
            shout_edit_->setText(q(kShoutMissing));
        });
        return;
    }
    const std::string text = shout_text_of(read_shout_message(file).value_or(std::string()));
    post([this, text] {
        shout_edit_->setText(q(text));
        shout_edit_->setEnabled(true);
        shout_apply_->setEnabled(true);
    });
}

void ToolsArea::on_apply_shout() {
    const std::string text = shout_edit_->text().toStdString();
    if (text.empty()) {
        show_message(msg::kWarning, kShoutEmpty, msg::kDefaultTitle);
        return;
    }
    const bool ok = write_shout_text(shout_file(current_paths().mod_folder), text);
    show_message(msg::kInformation, ok ? kShoutDone : kShoutFailed, msg::kDefaultTitle);
}

}  // namespace jx::box::tools
