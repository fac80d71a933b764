#include "box/plugins/management_page.h"

#include <QGroupBox>
#include <QMouseEvent>
#include <QPointer>

#include "box/plugins/plugin_artwork.h"
#include "common/fs/files.h"
#include "common/platform/memory.h"
#include "common/site_paths.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"

namespace jx::box::plugins {

namespace {

constexpr QRgb kBlack = 0x000000;
constexpr QRgb kRed = 0xff0000;    // the system's colour 255
constexpr QRgb kGrey = 0x808080;   // the system's colour 8421504
constexpr long long kMaxPictureBytes = 16LL << 20;
// A table this large came from a parse that held several times its size.
constexpr size_t kTrimAfterTable = 256 << 10;

QString shown(const std::string& registry_bytes) { return QString::fromStdString(legacy_to_utf8(registry_bytes)); }

// The colour goes into the palette (what the page reads back) and into the
// widget's own style, which wins over the slot's style.
void set_text_colour(QWidget* w, QRgb rgb) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor(rgb));
    w->setPalette(pal);
    w->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(rgb).name()));
}

// Every label of the page shows its text as written: titles, authors,
// versions and summaries come from packages and the registry, and are never
// taken as markup (no tables, pictures or links from a package).
QLabel* make_label(QWidget* parent, const QString& name, const QRect& geometry, const QString& text = {}) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

LinkLabel* make_link(QWidget* parent, const QString& name, const QRect& geometry, const QString& text) {
    auto* l = new LinkLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setGeometry(geometry);
    l->setCursor(Qt::PointingHandCursor);
    l->setAlignment(Qt::AlignCenter);
    set_text_colour(l, kBlack);
    return l;
}

// Shows the whole text in the label's fixed width: the font gets smaller
// (down to 9 pixels) rather than the text being cut.
void set_fitting_text(QLabel* label, const QString& text, int pixel_size) {
    QFont f = label->font();
    f.setPixelSize(pixel_size);
    while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(text) > label->width() - 2)
        f.setPixelSize(f.pixelSize() - 1);
    label->setFont(f);
    label->setText(text);
}

}  // namespace

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

ManagementPage::ManagementPage(ManagementServices services, QWidget* container)
    : QWidget(container), services_(std::move(services)), workers_(services_.workers) {
    if (!workers_) {
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    setObjectName(QStringLiteral("management_page"));
    setGeometry(0, 0, 878, 601);
    build();
}

ManagementPage::~ManagementPage() {
    // Queries of the page's own workers finish before the page goes (they
    // call what the page was given); their answers are dropped with the page.
    // The box's workers are waited for by the box.
    live_generation_->store(++generation_);
    if (own_workers_) own_workers_->wait_all();
}

Place ManagementPage::place() const { return services_.place ? services_.place() : Place{}; }

Records ManagementPage::records_with_id(const std::string& id) const {
    Records out;
    if (!records_) return out;
    for (size_t k = 0; k < records_->size(); ++k)
        if (records_->id(k) == id) out.push_back(records_->record(k));
    return out;
}

void ManagementPage::build() {
    QFont base = font();
    base.setPixelSize(13);
    setFont(base);

    auto* title = make_label(this, QStringLiteral("透明标签8"), QRect(19, 6, 520, 26),
                             QStringLiteral("插件管理 - WeGame内的坦克世界插件管理请选择相应游戏目录"));
    title->setStyleSheet(QStringLiteral("color: #1f2d3d; font-size: 15px; font-weight: bold;"));
    auto* hint = make_label(this, QStringLiteral("透明标签_屏蔽提示"), QRect(548, 8, 310, 22),
                            QStringLiteral("屏蔽后的插件游戏内失效，但也不会自动更新！"));
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hint->setStyleSheet(QStringLiteral("color: #d9363e; font-size: 12px;"));

    notice_ = make_label(this, QStringLiteral("透明标签_您未安装任何插件"), QRect(19, 250, 839, 40),
                         QStringLiteral("您未安装任何插件。"));
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setStyleSheet(QStringLiteral("color: #5a6b7d; font-size: 18px;"));
    notice_->hide();

    const QString group_style = QStringLiteral(
        "QGroupBox { background: #ffffff; border: 1px solid #dde3ea; border-radius: 6px; }"
        "QLabel { background: transparent; }");
    for (int n = 1; n <= 5; ++n) {
        Slot& s = slots_[static_cast<size_t>(n - 1)];
        const QString d = QString::number(n);
        s.group = new QGroupBox(this);
        s.group->setObjectName(QStringLiteral("分组框_插件") + d);
        s.group->setGeometry(19, 36 + 104 * (n - 1), 839, 96);
        s.group->setStyleSheet(group_style);
        QFont slot_font = font();
        slot_font.setPixelSize(12);
        s.group->setFont(slot_font);
        QPalette slot_palette = s.group->palette();
        slot_palette.setColor(QPalette::WindowText, QColor(0x2b, 0x3a, 0x4c));
        s.group->setPalette(slot_palette);
        // The three data labels sit under the picture and the stamp.
        s.id = make_label(s.group, QStringLiteral("标签_ID") + d, QRect(8, 40, 32, 24));
        s.time = make_label(s.group, QStringLiteral("标签_time") + d, QRect(n <= 2 ? 72 : 88, 8, 56, 24));
        s.url = make_label(s.group, QStringLiteral("标签_url") + d, QRect(8, 8, 56, 24));
        for (QLabel* hidden : {s.id, s.time, s.url}) hidden->hide();
        s.title = make_label(s.group, QStringLiteral("标签_插件标题") + d, QRect(119, 24, 208, 24));
        QFont title_font = slot_font;
        title_font.setPixelSize(13);
        title_font.setBold(true);
        s.title->setFont(title_font);
        s.author = make_label(s.group, QStringLiteral("标签_插件作者") + d, QRect(344, 24, 103, 24));
        s.version = make_label(s.group, QStringLiteral("标签_插件版本") + d, QRect(504, 24, 103, 24));
        s.summary = make_label(s.group, QStringLiteral("标签_插件说明") + d, QRect(120, 56, 490, 24));
        s.picture = make_label(s.group, QStringLiteral("图片框_插件显示配图") + d, QRect(26, 19, 72, 65));
        s.picture->setScaledContents(true);
        s.picture->setStyleSheet(QStringLiteral("background: #eef2f6;"));
        s.stamp = new StampButton(s.group);
        s.stamp->setObjectName(QStringLiteral("图形按钮_屏蔽") + d);
        s.stamp->setGeometry(n == 1 ? 5 : 6, 8, 120, 80);
        s.stamp->hide();
        s.state_button = new LookButton(s.group);
        s.state_button->setObjectName(QStringLiteral("超级按钮_插件更新") + d);
        s.state_button->setGeometry(623, 32, 100, 32);
        s.uninstall = new LookButton(s.group);
        s.uninstall->setObjectName(QStringLiteral("图形按钮_插件卸载") + d);
        s.uninstall->setGeometry(728, 32, 100, 32);
        s.uninstall->set_look(Look::Uninstall);
        connect(s.state_button, &QAbstractButton::clicked, this, [this, n] { state_clicked(n); });
        connect(s.uninstall, &QAbstractButton::clicked, this, [this, n] { uninstall_clicked(n); });
        s.group->hide();
        s.state_button->hide();
    }

    previous_ = make_link(this, QStringLiteral("透明标签_上一页"), QRect(330, 560, 52, 24), QStringLiteral("上一页"));
    page_label_ = make_link(this, QStringLiteral("透明标签_页码"), QRect(386, 560, 110, 24), QString());
    next_ = make_link(this, QStringLiteral("透明标签_下一页"), QRect(500, 560, 52, 24), QStringLiteral("下一页"));
    page_label_->setCursor(Qt::ArrowCursor);
    for (QLabel* l : {static_cast<QLabel*>(previous_), static_cast<QLabel*>(page_label_), static_cast<QLabel*>(next_)})
        l->hide();
    connect(previous_, &LinkLabel::clicked, this, &ManagementPage::previous_page);
    connect(next_, &LinkLabel::clicked, this, &ManagementPage::next_page);

    clear_downloads_ = make_link(this, QStringLiteral("透明标签_清空已下载"), QRect(19, 560, 104, 24),
                                 QStringLiteral("[ 清空已下载 ]"));
    clear_other_ = make_link(this, QStringLiteral("透明标签_清空多玩"), QRect(127, 560, 92, 24),
                             QStringLiteral("[ 只清多玩 ]"));
    clear_all_ = make_link(this, QStringLiteral("透明标签_清空插件"), QRect(762, 560, 96, 24),
                           QStringLiteral("[ 全部清空 ]"));
    for (LinkLabel* l : {clear_downloads_, clear_other_, clear_all_}) set_text_colour(l, 0x2f7cd8);
    clear_all_->hide();
    connect(clear_downloads_, &LinkLabel::clicked, this, &ManagementPage::clear_downloads_clicked);
    connect(clear_other_, &LinkLabel::clicked, this, &ManagementPage::clear_other_box_clicked);
    connect(clear_all_, &LinkLabel::clicked, this, &ManagementPage::clear_all_clicked);
}

void ManagementPage::open() {
    notice_->hide();
    previous_->hide();
    page_label_->hide();
    next_->hide();

    const Place pl = place();
    if (pl.game_folder.empty() || !fs::file_exists(registry::registry_path(pl.game_folder))) {
        drop_queries();
        records_.reset();
        notice_->show();
        hide_slots();
        return;
    }
    std::optional<registry::RecordTable> table;
    {
        // The parsed document lives only while the table is made.
        registry::Registry reg;
        if (reg.open(pl.game_folder, false) == registry::Registry::OpenResult::Opened) table.emplace(reg);
    }
    // The parse's nodes and the file's bytes are free again, but the
    // allocator keeps such pages for later: handed back now, a large
    // registry costs the box its table alone. A small one leaves too little
    // to be worth a walk through the whole heap.
    if (table && table->memory_bytes() >= kTrimAfterTable) jx::platform::release_free_memory();
    if (!table) {
        // The copy of the last opening is no longer what the file says: the
        // slots filled from it go, so that none acts on it.
        drop_queries();
        records_.reset();
        hide_slots();
        show_message(msg::kWarning, "插件列表读取失败！请清空所有插件重新安装试试！", "信息：");
        return;
    }
    records_ = std::move(table);
    current_page_ = 1;
    fill(1);
}

void ManagementPage::drop_queries() {
    ++generation_;
    live_generation_->store(generation_);
    // Queries not yet started are dropped when they start; those under way
    // end on their own threads and their answers are ignored.
    pending_ = 0;
}

void ManagementPage::hide_slots() {
    for (auto& s : slots_) {
        s.group->hide();
        s.state_button->hide();
    }
}

void ManagementPage::reopen() {
    if (services_.switch_to_page) services_.switch_to_page();
    else open();
}

void ManagementPage::fill(int page) {
    drop_queries();
    hide_slots();
    previous_->show();
    page_label_->show();
    next_->show();
    clear_all_->show();
    const size_t first = static_cast<size_t>(page - 1) * 5;
    for (int n = 1; n <= 5; ++n) {
        const size_t k = first + static_cast<size_t>(n - 1);
        if (records_ && k < records_->size()) {
            slots_[static_cast<size_t>(n - 1)].group->show();
            fill_slot(n, k);
        }
    }
    page_label_->setText(QString::fromStdString(page_label(page, page_count(record_count()))));
}

void ManagementPage::fill_slot(int n, size_t k) {
    Slot& s = slots_[static_cast<size_t>(n - 1)];
    const registry::Record r = records_->record(k);
    s.raw_id = r.id;
    s.raw_name = r.name;
    s.link.clear();
    s.id->setText(shown(r.id));
    set_fitting_text(s.title, QStringLiteral("名称：") + shown(r.name), 13);
    set_fitting_text(s.version, QStringLiteral("版本：") + shown(r.version), 12);
    s.time->setText(shown(r.author));
    set_fitting_text(s.author, QStringLiteral("更新：") + shown(r.author), 12);
    set_text_colour(s.author, kBlack);
    s.url->clear();
    s.stamp->hide();
    set_fitting_text(s.summary, QStringLiteral("简介：") + shown(r.summary), 12);
    // Only a plain file of picture size is read (never a device or a fifo).
    QPixmap pm;
    const std::filesystem::path image = legacy_to_utf8(r.image);
    std::error_code ec;
    if (std::filesystem::is_regular_file(image, ec) && fs::file_size(image) <= kMaxPictureBytes) {
        if (auto bytes = fs::read_file(image); bytes && !bytes->empty())
            pm.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
    }
    if (pm.isNull()) s.picture->clear();
    else s.picture->setPixmap(pm);

    // The date query and the block test off the GUI thread; the answer is
    // shown only while this fill is the page's latest.
    const Records same_id = records_with_id(r.id);
    const unsigned generation = generation_;
    const Place pl = place();
    const DateSource source = services_.date_source;
    const std::string url = r.url;
    const std::string author = r.author;
    const std::string id = r.id;
    ++pending_;
    // The job holds the page only through `self`: its answer runs on the GUI
    // thread while the page lives, and is dropped after.
    const QPointer<QObject> self(this);
    const std::shared_ptr<const std::atomic<unsigned>> live = live_generation_;
    Workers* workers = workers_;
    const bool started = workers_->run([self, this, workers, live, n, generation, pl, source, url, author, id, same_id] {
        // A query of a page left behind is not asked, nor one at shutdown.
        if (live->load() != generation || workers->stopping()) return;
        UpdateTest test;
        if (is_queryable(url, source.site_base) && source.http_get) {
            // The page asks the one date address whatever the region.
            const std::string answer = source.http_get(date_query_address(source.site_base, site_paths::kDateQuery, url));
            test = update_test(answer, author);
        }
        const bool blocked = is_blocked(same_id, pl, id);
        Workers::post(self, [this, n, generation, test, blocked] {
            if (generation != generation_) return;
            --pending_;
            apply_state(n, test, blocked);
        });
    });
    // The workers are stopping: no answer will come.
    if (!started) --pending_;
}

void ManagementPage::apply_state(int n, const UpdateTest& test, bool blocked) {
    Slot& s = slots_[static_cast<size_t>(n - 1)];
    if (test.update) {
        s.link = test.link;
        s.url->setText(shown(test.link));
        // Red only for a blocked plug-in whose update waits.
        set_text_colour(s.author, blocked ? kRed : kBlack);
        set_look(n, blocked ? RowState::Blocked : RowState::UpdateAvailable);
    } else {
        set_text_colour(s.author, kBlack);
        set_look(n, blocked ? RowState::Blocked : RowState::Current);
    }
    emit slotStateSet(n);
}

void ManagementPage::set_look(int n, RowState state) {
    Slot& s = slots_[static_cast<size_t>(n - 1)];
    s.state = state;
    s.state_button->set_look(state == RowState::Current           ? Look::Block
                             : state == RowState::UpdateAvailable ? Look::Update
                                                                  : Look::Unblock);
    s.state_button->show();
    s.stamp->setVisible(state == RowState::Blocked);
    if (state == RowState::Blocked) s.stamp->raise();
}

void ManagementPage::previous_page() {
    if (current_page_ == 1) {
        set_text_colour(previous_, kGrey);
        return;
    }
    --current_page_;
    fill(current_page_);
    next_->setEnabled(true);
    set_text_colour(next_, kBlack);
}

void ManagementPage::next_page() {
    if ((current_page_ + 1) - page_count(record_count()) > 1e-7) {
        set_text_colour(next_, kGrey);
        return;
    }
    ++current_page_;
    fill(current_page_);
    previous_->setEnabled(true);
    set_text_colour(previous_, kBlack);
}

void ManagementPage::state_clicked(int n) {
    if (!records_) return;  // no good read since the last opening
    if (services_.game_running && services_.game_running()) {
        show_message(msg::kInformation, "请关闭游戏再操作！", "游戏未关闭提示：");
        return;
    }
    Slot& s = slots_[static_cast<size_t>(n - 1)];
    if (s.state == RowState::Current) {
        if (block(records_with_id(s.raw_id), place(), s.raw_id)) set_look(n, RowState::Blocked);
    } else if (s.state == RowState::Blocked) {
        if (unblock(records_with_id(s.raw_id), place(), s.raw_id)) set_look(n, RowState::Current);
    } else {
        // The update of this one plug-in.
        if (!services_.is_signed_in || !services_.is_signed_in()) {
            if (services_.open_sign_in) services_.open_sign_in();
            return;
        }
        if (services_.downloads.start_plugin_download)
            services_.downloads.start_plugin_download(s.link, true, download_title(legacy_to_utf8(s.raw_name)));
        set_look(n, RowState::Current);
    }
}

void ManagementPage::uninstall_clicked(int n) {
    if (!records_) return;  // no good read since the last opening
    if (services_.game_running && services_.game_running()) {
        if (show_message(msg::kQuestion | msg::kYesNo, "检测到游戏正在运行，请关闭游戏再卸载！", "游戏正在运行提示：") !=
            MsgAnswer::Yes)
            return;
        if (services_.end_game) services_.end_game();
    }
    Slot& s = slots_[static_cast<size_t>(n - 1)];
    if (s.id->text().isEmpty()) return;
    QString name = s.title->text();
    name.remove(QStringLiteral("名称："));
    if (show_message(msg::kQuestion | msg::kYesNo, "确定要卸载【" + name.toStdString() + "】吗？", "卸载插件提示") !=
        MsgAnswer::Yes)
        return;
    if (uninstall(place(), s.raw_id) == UninstallResult::Removed) reopen();
    else show_message(msg::kInformation, "卸载失败！", "信息：");
}

void ManagementPage::clear_all_clicked() {
    const std::string region = services_.region ? services_.region() : std::string();
    if (!accepted(show_message(msg::kQuestion | msg::kYesNo, clear_all_question(region), "信息："))) return;
    const Place pl = place();
    const Leftovers stayed = clear_all(pl);
    reopen();
    // What could not be removed is named, never passed over in silence.
    if (stayed.empty()) show_message(msg::kInformation, "全部插件清空完成！", "信息：");
    else show_message(msg::kWarning, clear_all_leftovers_text(pl, stayed), "信息：");
    notice_->show();
}

void ManagementPage::clear_downloads_clicked() {
    if (!accepted(show_message(msg::kQuestion | msg::kOkCancel,
                               "确定清理已下载插件？ \r\n- <确认> 继续操作 \r\n - <取消> 取消操作 ", "信息：")))
        return;
    Leftovers stayed;
    if (services_.download_folder)
        delete_files_of_folder(services_.download_folder(), "*.*", {}, &stayed, services_.is_downloading);
    if (stayed.empty()) show_message(msg::kInformation, "已下载插件清理完成！", "信息：");
    else show_message(msg::kWarning, clear_downloads_leftovers_text(stayed), "信息：");
}

void ManagementPage::clear_other_box_clicked() {
    if (!accepted(show_message(msg::kQuestion | msg::kOkCancel,
                               "本次操作会删除多玩所有插件，将无法看到战斗力。 是否继续执行操作？ \r\n- <确认> "
                               "继续操作 \r\n - <取消> 取消操作 ",
                               "信息：")))
        return;
    clear_other_box(place());
    show_message(msg::kInformation, "多玩插件清理完成！", "多玩清理提示：");
}

}  // namespace jx::box::plugins
