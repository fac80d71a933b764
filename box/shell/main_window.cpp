#include "common/settings/settings_keys.h"
#include "common/site_paths.h"
#include "common/region.h"
#include "box/shell/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <chrono>

#include "box/shell/about_window.h"
#include "box/shell/artwork.h"
#include "box/shell/box_identity.h"
#include "box/shell/loading_animation.h"
#include "box/shell/package_type.h"
#include "box/shell/process_functions.h"
#include "box/shell/settings_page_sync.h"
#include "box/shell/window_parts.h"
#include "box/web/site_page.h"
#include "site/remote_docs.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/ui/message_box.h"
#include "widgets/box_font.h"
#include "widgets/picture_button.h"

namespace jx::box {

namespace {

constexpr int kWatchPeriodMs = 1000;
constexpr const char* kReadyCaption = "已就绪：";

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* make_label(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                   const QString& style = {}) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setGeometry(geometry);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

ClickLabel* make_click_label(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                             const QString& style = {}) {
    auto* l = new ClickLabel(text, parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setGeometry(geometry);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

PictureButton* make_button(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                           PictureButton::Style style) {
    auto* b = new PictureButton(parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setText(text);
    b->setGeometry(geometry);
    b->setStyle(style);
    return b;
}

// Object names of the navigation buttons, in the order of MainWindow::Nav.
const char* const kNavNames[6] = {"图形按钮_shouye", "图形按钮_chajian", "图形按钮_zhanji",
                                  "图形按钮_guanli", "图形按钮_shezhi", "图形按钮_gongju"};
const char* const kNavTexts[6] = {"首页", "插件", "XVM战绩查询", "管理", "软件设置", "游戏工具"};

// Colours of the window.
const QColor kHeaderColour(0x1b, 0x26, 0x36);
const QColor kColumnColour(0x22, 0x2f, 0x40);
const QColor kPageColour(0xf4, 0xf6, 0xf9);
// The site's picture above the user name, and the link over it.
constexpr QSize kAvatarSize(120, 120);
constexpr QRect kAvatarRect(QPoint(10, 40), kAvatarSize);

}  // namespace

void open_in_browser(const std::string& url) {
    const QUrl u(q(url));
    const QString scheme = u.scheme().toLower();
    if (u.isValid() && (scheme == "http" || scheme == "https")) QDesktopServices::openUrl(u);
}

// The start-up's view: every call is carried to the window's GUI thread.
class MainWindow::StartupBridge : public StartupView {
public:
    explicit StartupBridge(MainWindow& w) : w_(w) {}
    void show_loading() override {
        w_.post([w = &w_] {
            w->progress_label_->setText(kLoadingCycle[1]);
            w->loading_->start(kLoadingPeriodMs);
        });
        w_.post([w = &w_] { apply_rounded_outline(w->progress_bar_, 10); });
    }
    void hide_window() override {
        w_.post([w = &w_] { w->hide(); });
    }
    void open_site_and_end(const std::string& url) override {
        w_.post([w = &w_, url] {
            w->services_.open_url(url);
            if (w->services_.end_box) w->services_.end_box(0);
            else QCoreApplication::exit(0);
        });
    }
    void add_tray_icon() override {
        w_.post([w = &w_] { w->add_tray_icon(); });
    }
    void show_update_count(int count) override {
        w_.post([w = &w_, count] { w->update_count_->setText(QString::number(count)); });
    }
    void show_status(const std::string& text) override {
        w_.post([w = &w_, t = q(text)] { w->progress_label_->setText(t); });
    }
    void start_game_watch() override {
        w_.post([w = &w_] { w->start_game_watch(); });
    }
    void show_ready() override {
        w_.post([w = &w_] {
            w->progress_label_->setText(QString::fromUtf8(kReadyCaption));
            w->loading_->stop();
            emit w->startupFinished();
        });
    }
    void show_site_config(const SiteConfigShown& shown) override {
        // The picture is decoded and scaled here, on the start-up's worker;
        // the GUI thread only takes the finished image.
        w_.post([w = &w_, shown, avatar = avatar_image(shown.picture)] { w->apply_site_config(shown, avatar); });
    }

private:
    MainWindow& w_;
};

MainWindow::MainWindow(ShellServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), workers_(services_.workers), self_(this) {
    if (!workers_) {
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    startup_view_ = std::make_unique<StartupBridge>(*this);
    if (!services_.open_url) services_.open_url = open_in_browser;
    if (!services_.register_package_type) services_.register_package_type = [] { return register_package_type(); };

    setObjectName(QStringLiteral("JX_box"));
    setWindowTitle(QString::fromUtf8(kBoxTitle));
    setWindowIcon(box_icon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(1016, 730);
    move(50, 50);
    setFont(box_font(12));

    build_header();
    build_left_column();
    build_pages();
    build_bottom_strip();
    build_menus();
    build_timers();
    apply_china_layout();
}

MainWindow::~MainWindow() {
    // Jobs of the window's own still run on it; the box's workers have been
    // stopped and waited for before the window goes.
    if (own_workers_) own_workers_->stop();
    workers_->wait_all();
    remove_tray_icon();
}

// ---- Building ---------------------------------------------------------------

void MainWindow::build_header() {
    auto* strip = new DragStrip(this);
    strip->setObjectName(QStringLiteral("header_strip"));
    strip->setGeometry(0, 0, 1016, 40);

    logo_ = make_label(this, "图片框1", {}, QRect(8, 8, 23, 23));
    logo_->setPixmap(box_icon_pixmap(23));
    logo_->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QString light = QStringLiteral("color: #ffffff; background: transparent;");
    const QString link = QStringLiteral("color: #9fc6ff; background: transparent;");
    title_ = make_label(this, "透明标签_标题", QString::fromUtf8(kBoxTitle), QRect(36, 12, 108, 16),
                        light + QStringLiteral("font-size: 11px; font-weight: bold;"));
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The sign-in labels start in their signed-out arrangement; the account
    // sign-in redraws them from the signed-in state.
    account_ = make_label(this, "透明标签_账号", QStringLiteral("获取用户名"), QRect(155, 12, 77, 16), light);
    account_->hide();
    sign_in_ = make_click_label(this, "透明标签_登录", QStringLiteral("[登录]"), QRect(142, 12, 48, 16), link);
    register_ = make_click_label(this, "透明标签_注册", QStringLiteral("[注册]"), QRect(181, 12, 42, 16), link);
    sign_out_ = make_click_label(this, "透明标签_注销", QStringLiteral("[注销]"), QRect(142, 12, 42, 16), link);
    sign_out_->hide();
    for (QLabel* l : {static_cast<QLabel*>(sign_in_), static_cast<QLabel*>(register_), static_cast<QLabel*>(sign_out_)})
        l->setCursor(Qt::PointingHandCursor);

    top_advert_ = make_click_label(this, "透明标签_顶部广告", {}, QRect(468, 12, 32, 18),
                                   QStringLiteral("color: #ffd66b; background: transparent;"));
    // The site's caption is shown as written, never read as markup.
    top_advert_->setTextFormat(Qt::PlainText);
    connect(top_advert_, &ClickLabel::clicked, this, [this] {
        if (advert_linked_ && advert_fields_.size() > 1) services_.open_url(advert_fields_[1]);
    });

    menu_button_ = make_button(this, "图形按钮_菜单", {}, QRect(912, 7, 28, 28), PictureButton::Style::Strip);
    menu_button_->setGlyph(PictureButton::Glyph::Menu);
    menu_button_->setToolTip(QStringLiteral("菜单"));
    min_button_ = make_button(this, "图形按钮_min", {}, QRect(950, 6, 28, 28), PictureButton::Style::Strip);
    min_button_->setGlyph(PictureButton::Glyph::Minimise);
    min_button_->setToolTip(QStringLiteral("最小化"));
    close_button_ = make_button(this, "图形按钮_close", {}, QRect(978, 6, 28, 28), PictureButton::Style::Strip);
    close_button_->setGlyph(PictureButton::Glyph::Close);
    close_button_->setToolTip(QStringLiteral("关闭"));

    connect(menu_button_, &QAbstractButton::clicked, this, [this] {
        // Right-aligned under the button, so it opens inside the window.
        const int x = menu_button_->width() - header_menu_->sizeHint().width();
        header_menu_->popup(menu_button_->mapToGlobal(QPoint(x, menu_button_->height())));
    });
    connect(min_button_, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    connect(close_button_, &QAbstractButton::clicked, this, [this] { hide_to_tray(); });
}

void MainWindow::build_left_column() {
    avatar_picture_ = make_label(this, "图片框_头像", {}, kAvatarRect,
                                 QStringLiteral("background: #2c3b4f; border-radius: 4px;"));
    avatar_picture_->setAlignment(Qt::AlignCenter);
    avatar_link_ = make_click_label(this, "透明标签_头像", {}, kAvatarRect,
                                    QStringLiteral("background: transparent;"));
    connect(avatar_link_, &ClickLabel::clicked, this, &MainWindow::on_avatar_clicked);

    user_name_ = make_label(this, "透明标签_用户名", QStringLiteral("欢迎使用Tarvel盒子！"), QRect(12, 170, 112, 16),
                            QStringLiteral("color: #dfe6ee; background: transparent; font-size: 11px;"));
    user_name_->setAlignment(Qt::AlignCenter);

    for (int i = 0; i < 6; ++i) {
        nav_[i] = make_button(this, kNavNames[i], QString::fromUtf8(kNavTexts[i]), QRect(-3, 206, 140, 40),
                              PictureButton::Style::Navigation);
        nav_[i]->setCheckable(true);
        // The buttons switch pages; their checked state is set by the switch
        // alone, not by the button itself.
        nav_[i]->setAutoExclusive(false);
        connect(nav_[i], &QAbstractButton::clicked, this, [this, i] { navigate(static_cast<Nav>(i)); });
        QFont f = font();
        f.setPixelSize(14);
        nav_[i]->setFont(f);
    }

    update_count_ = make_label(this, "透明标签_更新数量", QStringLiteral("0"), QRect(112, 337, 16, 16),
                               QStringLiteral("color: #ffffff; background: #e24b4b; border-radius: 8px;"
                                              "font-size: 10px; font-weight: bold;"));
    update_count_->setAlignment(Qt::AlignCenter);
    update_count_->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QString muted = QStringLiteral("color: #9aa8b8; background: transparent;");
    version_label_ = make_label(this, "透明标签_版本号", q(version_caption()), QRect(15, 672, 112, 16), muted);
    plugin_version_ = make_label(this, "透明标签_插件版本", QStringLiteral("插件版本：获取中..."), QRect(15, 697, 112, 16), muted);

    privilege_button_ = make_button(this, "图形按钮_网吧特权", QStringLiteral("网吧特权"), QRect(-3, 624, 140, 40),
                                    PictureButton::Style::Navigation);
    privilege_button_->hide();
}

void MainWindow::build_pages() {
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("选择夹_Show"));
    tabs_->setGeometry(137, 40, 878, 648);
    // The box switches pages only through its navigation buttons.
    tabs_->tabBar()->hide();
    tabs_->setDocumentMode(true);
    tabs_->setStyleSheet(QStringLiteral("QTabWidget::pane { border: 0; }"));

    // The part of a page above the bottom strip, which covers the rest.
    const QRect content(0, 0, 878, 601);
    const struct {
        const char* name;
        const char* header;
    } pages[7] = {{"page_home", "首页"},     {"page_catalogue", "插件"}, {"page_duowan", "多玩"},
                  {"page_manage", "管理"},   {"page_settings", ""},      {"page_tools", ""},
                  {"page_stats", ""}};
    QWidget* page_widgets[7];
    for (int i = 0; i < 7; ++i) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromUtf8(pages[i].name));
        page->setAutoFillBackground(true);
        QPalette pal = page->palette();
        pal.setColor(QPalette::Window, kPageColour);
        page->setPalette(pal);
        tabs_->addTab(page, QString::fromUtf8(pages[i].header));
        page_widgets[i] = page;
    }

    auto make_view = [&](QWidget* page, const char* name) {
        auto* view = new QWebEngineView(page);
        view->setObjectName(QString::fromUtf8(name));
        // The site's page from the start: the web area keeps it rather than
        // making a second one (a page is a costly object of the engine).
        if (services_.web_profile) view->setPage(new web::SitePage(services_.web_profile, view, services_.open_url));
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->setGeometry(content);
        // Part of the window from its first frame: the engine's widget in the
        // home view is sized and set up for drawing as the window is shown,
        // and the window's first composition through OpenGL is its only one
        // before the home page starts to load. (Shown after the first frame,
        // the views made a second composition of the whole window, on the
        // thread that also carries the page's load.)
        return view;
    };
    home_view_ = make_view(page_widgets[0], "超文本浏览框1");
    // The home view's page starts now, before the window is on the screen,
    // with nothing loaded and nothing asked of the site. Starting it gives
    // the view the widget the engine draws into, and a window holding one is
    // composed through OpenGL: made so from the start, its native window
    // stays; a page started after the window is shown makes Qt destroy the
    // native window and make it again (the window vanishes and comes back).
    // An empty script is what starts a page without a navigation: its
    // renderer process stays unused and takes the home page when it is
    // opened. A navigation to an empty document would use that process up,
    // and the home page would wait for a second one to be started.
    home_view_->page()->runJavaScript(QString());
    catalogue_view_ = make_view(page_widgets[1], "超文本浏览框_插件");

    build_settings_page(page_widgets[4]);
}

void MainWindow::build_settings_page(QWidget* page) {
    auto* heading = make_label(page, "settings_heading", QStringLiteral("软件设置"), QRect(24, 16, 300, 28),
                               QStringLiteral("color: #1f2d3d; font-size: 18px; font-weight: bold;"));
    Q_UNUSED(heading);
    const QString group_style = QStringLiteral(
        "QGroupBox { background: #ffffff; border: 1px solid #dde3ea; border-radius: 6px; margin-top: 10px;"
        " font-size: 13px; font-weight: bold; color: #2b3a4c; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }");

    // The game folder's group: the game area fills it.
    game_path_group_ = new QGroupBox(QStringLiteral(" 设置游戏路径 "), page);
    game_path_group_->setObjectName(QStringLiteral("分组框1"));
    game_path_group_->setGeometry(24, 56, 830, 118);
    game_path_group_->setStyleSheet(group_style);

    const QString check_style = QStringLiteral("QCheckBox { font-weight: normal; font-size: 13px; color: #2b3a4c; }");
    auto make_group = [&](const char* name, const QString& title, int top, const char* check_name,
                          const QString& check_text) {
        auto* g = new QGroupBox(title, page);
        g->setObjectName(QString::fromUtf8(name));
        g->setGeometry(24, top, 830, 76);
        g->setStyleSheet(group_style);
        auto* c = new QCheckBox(check_text, g);
        c->setObjectName(QString::fromUtf8(check_name));
        c->setGeometry(18, 32, 400, 26);
        c->setStyleSheet(check_style);
        return c;
    };
    auto_update_ = make_group("settings_update_group", QStringLiteral(" 插件更新 "), 190, "选择框_自动更新",
                              QStringLiteral("自动更新插件"));
    show_install_ = make_group("settings_install_group", QStringLiteral(" 安装设置 "), 282, "选择框_显示安装",
                               QStringLiteral("显示安装窗口"));
    auto_popup_ = make_group("settings_other_group", QStringLiteral(" 其它设置 "), 374, "选择框_弹出界面",
                             QStringLiteral("自动弹出"));

    // A click writes its setting at once; the sync sets the boxes without
    // clicks, so it writes nothing back through these handlers.
    connect(show_install_, &QCheckBox::clicked, this, [](bool checked) { write_show_install_window(checked); });
    connect(auto_update_, &QCheckBox::clicked, this, [](bool checked) { write_auto_update(checked); });
    connect(auto_popup_, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked) {
            start_watch_->start(kWatchPeriodMs);
            write_auto_popup(true);
        } else {
            write_auto_popup(false);
            // Only the start watch stops; a running end watch still brings
            // the box back after the game.
            start_watch_->stop();
        }
    });
}

void MainWindow::build_bottom_strip() {
    bottom_ = new QFrame(this);
    bottom_->setObjectName(QStringLiteral("外形框1"));
    bottom_->setGeometry(137, 641, 880, 99);
    bottom_->setStyleSheet(QStringLiteral("QFrame#外形框1 { background: #ffffff; border-top: 1px solid #dde3ea; }"));

    group_label_ = make_click_label(bottom_, "透明标签_TarvelQQ群", QStringLiteral("读取中..."), QRect(23, 40, 159, 18),
                                    QStringLiteral("color: #2f7cd8; background: transparent;"));
    group_label_->setTextFormat(Qt::PlainText);
    connect(group_label_, &ClickLabel::clicked, this, [this] {
        if (group_linked_ && group_fields_.size() > 1) services_.open_url(group_fields_[1]);
    });
    progress_label_ = make_label(bottom_, "标签_进度", QString::fromUtf8(kReadyCaption), QRect(197, 20, 306, 18),
                                 QStringLiteral("color: #3a4756; background: transparent;"));
    progress_bar_ = new QProgressBar(bottom_);
    progress_bar_->setObjectName(QStringLiteral("进度条_进度"));
    progress_bar_->setGeometry(194, 44, 312, 13);
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(false);
    progress_bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { background: #e6ebf1; border: 0; }"
        "QProgressBar::chunk { background: #2f7cd8; }"));

    cancel_download_ = new QPushButton(QStringLiteral("取消"), bottom_);
    cancel_download_->setObjectName(QStringLiteral("按钮_取消下载"));
    cancel_download_->setGeometry(517, 35, 48, 24);
    cancel_download_->hide();
    pure_client_ = new QCheckBox(QStringLiteral("纯净端"), bottom_);
    pure_client_->setObjectName(QStringLiteral("选择框_纯净端"));
    pure_client_->setGeometry(517, 39, 60, 24);

    region_combo_ = new QComboBox(bottom_);
    region_combo_->setObjectName(QStringLiteral("组合框_服务器选择"));
    region_combo_->setGeometry(587, 40, 76, 20);
    region_combo_->addItems({QStringLiteral("国服插件"), QStringLiteral("亚服插件")});

    start_game_ = make_button(bottom_, "图形按钮_启动游戏", QStringLiteral("启动游戏"), QRect(680, 0, 199, 90),
                              PictureButton::Style::Primary);
    start_game_->setAccent(QColor(0xf0, 0x8a, 0x24));
    QFont f = font();
    f.setPixelSize(24);
    start_game_->setFont(f);
}

void MainWindow::build_menus() {
    tray_menu_ = new QMenu(this);
    tray_menu_->setObjectName(QStringLiteral("a"));
    tray_menu_->addAction(QStringLiteral("显示"), this, [this] { show_from_menu(); });
    tray_menu_->addAction(QStringLiteral("官网"), this, [this] { services_.open_url(services_.site.site_url("/")); });
    tray_menu_->addAction(QStringLiteral("论坛"), this, [this] { services_.open_url(jx::build::kForumPage); });
    tray_menu_->addSeparator();
    tray_menu_->addAction(QStringLiteral("关于"), this, [this] { open_about(); });
    tray_menu_->addAction(QStringLiteral("退出"), this, [this] { shutdown_box(); });

    header_menu_ = new QMenu(this);
    header_menu_->setObjectName(QStringLiteral("b"));
    header_menu_->addAction(QStringLiteral("Tarvel官网"), this, [this] { services_.open_url(services_.site.site_url("/")); });
    header_menu_->addAction(QStringLiteral("Tarvel帮助"), this,
                       [this] { services_.open_url(services_.site.home_page()); });
    header_menu_->addAction(QStringLiteral("修复DNS劫持"), this, [this] {
        // The repair alone; no restart follows from the menu.
        if (dns_repair_) dns_repair_();
    });
    header_menu_->addSeparator();
    header_menu_->addAction(QStringLiteral("关于盒子"), this, [this] { open_about(); });
    header_menu_->addAction(QStringLiteral("退出盒子"), this, [this] { shutdown_box(); });
}

void MainWindow::build_timers() {
    auto make_timer = [this](const char* name) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromUtf8(name));
        return t;
    };
    start_watch_ = make_timer("时钟_坦克开始");
    end_watch_ = make_timer("时钟_坦克结束");
    loading_ = make_timer("时钟_加载中");
    connect(start_watch_, &QTimer::timeout, this, &MainWindow::on_start_watch_tick);
    connect(end_watch_, &QTimer::timeout, this, &MainWindow::on_end_watch_tick);
    connect(loading_, &QTimer::timeout, this, &MainWindow::on_loading_tick);

    // Controls that overlap others are raised above them.
    bottom_->raise();
    update_count_->raise();
    avatar_link_->raise();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 40), kHeaderColour);
    p.fillRect(QRect(0, 40, 137, height() - 40), kColumnColour);
    p.fillRect(QRect(137, 40, width() - 137, height() - 40), kPageColour);
    p.setPen(QColor(0x2e, 0x3d, 0x51));
    p.drawLine(0, 39, width(), 39);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    shutdown_box();
}

// ---- Navigation -------------------------------------------------------------

void MainWindow::navigate(Nav nav) {
    const int i = static_cast<int>(nav);
    for (auto* b : nav_) b->setChecked(false);
    nav_[i]->setChecked(true);
    static const int kPageOf[6] = {0, 1, 6, 3, 4, 5};
    tabs_->setCurrentIndex(kPageOf[i]);

    switch (nav) {
    case Nav::Home:
        if (page_hooks_.open_home_page) page_hooks_.open_home_page();
        else home_view_->setUrl(QUrl(q(services_.site.home_page())));
        break;
    case Nav::Catalogue: {
        if (page_hooks_.open_catalogue_page) {
            page_hooks_.open_catalogue_page();
            break;
        }
        const Region region = region_of_text(read(keys::kServer)).value_or(Region::Asia);
        catalogue_view_->setUrl(QUrl(q(services_.site.catalogue_page(region))));
        break;
    }
    case Nav::Stats:
        if (page_hooks_.open_stats_page) page_hooks_.open_stats_page();
        break;
    case Nav::Manage:
        if (page_hooks_.open_management_page) page_hooks_.open_management_page();
        break;
    case Nav::Settings:
        sync_settings_page_async();
        break;
    case Nav::Tools:
        if (page_hooks_.open_tools_page) run_worker(page_hooks_.open_tools_page);
        break;
    }
}

void MainWindow::set_page_hooks(PageHooks hooks) {
    page_hooks_ = std::move(hooks);
    if (page_hooks_.region_layout) page_hooks_.region_layout(china_layout_);
}

void MainWindow::apply_china_layout() {
    auto place = [](QWidget* w, int top) { w->move(-3, top); };
    place(nav_[0], 206);
    nav_[2]->setVisible(true);
    place(nav_[2], 246);
    place(nav_[1], 286);
    place(nav_[3], 326);
    nav_[5]->setVisible(true);
    place(nav_[5], 366);
    place(nav_[4], 406);
    update_count_->move(112, 337);
    china_layout_ = true;
    if (page_hooks_.region_layout) page_hooks_.region_layout(true);
    update_count_->raise();
}

void MainWindow::apply_asia_layout() {
    auto place = [](QWidget* w, int top) { w->move(-3, top); };
    place(nav_[0], 206);
    nav_[2]->setVisible(false);
    place(nav_[1], 246);
    place(nav_[3], 286);
    nav_[5]->setVisible(false);
    place(nav_[5], 311);
    place(nav_[4], 326);
    update_count_->move(112, 297);
    china_layout_ = false;
    if (page_hooks_.region_layout) page_hooks_.region_layout(false);
    privilege_button_->setVisible(false);
    update_count_->raise();
}

// ---- Showing and hiding -------------------------------------------------------

void MainWindow::hide_to_tray() {
    if (tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        tray_->showMessage(QStringLiteral("Tarvel坦克世界盒子提示："), QStringLiteral("我隐藏到右下角了，戳我两下就出来了！"),
                           QSystemTrayIcon::NoIcon, 3000);
    } else {
        // Nowhere to come back from: stay on the task bar instead.
        showMinimized();
    }
}

void MainWindow::show_main_window() {
    if (isMinimized() || isMaximized() || !isVisible()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::show_from_menu() {
    setVisible(true);
    if (isMinimized() || isMaximized()) showNormal();
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    raise();
    activateWindow();
}

void MainWindow::restore_from_later_start() { show_main_window(); }

void MainWindow::tray_event(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        show_main_window();
    } else if (reason == QSystemTrayIcon::Context) {
        tray_menu_->popup(QCursor::pos());
    }
}

void MainWindow::add_tray_icon() {
    if (tray_) return;
    // The window's own icon: one set of pictures for both, not a second drawing.
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setObjectName(QStringLiteral("tray_icon"));
    tray_->setToolTip(QString::fromUtf8(kBoxTitle) + q(box_version()));
    connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::tray_event);
    tray_->show();
}

void MainWindow::remove_tray_icon() {
    if (!tray_) return;
    tray_->hide();
    delete tray_;
    tray_ = nullptr;
}

void MainWindow::open_about() {
    AboutWindow about(version_label_->text(), services_, this);
    about.exec();
}

void MainWindow::shutdown_box() {
    if (services_.shutdown) {
        services_.shutdown();
    } else if (QCoreApplication::instance()) {
        QCoreApplication::exit(0);
    }
}

QWidget* MainWindow::management_page_container() const { return tabs_->widget(3); }

QWidget* MainWindow::tools_page_container() const { return tabs_->widget(5); }
QWidget* MainWindow::stats_page_container() const { return tabs_->widget(6); }

std::string MainWindow::box_version() const { return version_from_caption(version_label_->text().toStdString()); }

MainWindow::AccountLabels MainWindow::account_labels() const {
    return {account_, sign_in_, sign_out_, register_, user_name_};
}

// ---- Timers -----------------------------------------------------------------

void MainWindow::start_game_watch() { start_watch_->start(kWatchPeriodMs); }

void MainWindow::on_start_watch_tick() {
    if (find_process(kGameProcess)) {
        start_watch_->stop();
        end_watch_->start(kWatchPeriodMs);
    }
}

void MainWindow::on_end_watch_tick() {
    if (find_process(kGameProcess)) return;
    end_watch_->stop();
    start_watch_->start(kWatchPeriodMs);
    show_main_window();
}

void MainWindow::on_loading_tick() { progress_label_->setText(next_loading_caption(progress_label_->text())); }

void MainWindow::set_check_silently(QCheckBox* box, bool checked) {
    // setChecked() does not emit clicked(), so no setting is written here.
    box->setChecked(checked);
}

void MainWindow::sync_settings_page_async() {
    workers_->run<SettingsPageState>(
        this, [] { return sync_settings_page(); },
        [this](const SettingsPageState& state) {
            set_check_silently(show_install_, state.show_install_window);
            set_check_silently(auto_update_, state.auto_update);
            set_check_silently(auto_popup_, state.auto_popup);
        });
}

void MainWindow::start_startup_worker(StartupHooks hooks) {
    dns_repair_ = hooks.dns_repair;
    StartupEnv env;
    env.site = services_.site;
    env.register_package_type = services_.register_package_type;
    env.installer_path = [] { return (platform::program_folder() / kInstallerProgram).string(); };
    env.auto_update_setting = [] { return read_setting(keys::kAutoUpdate.section, keys::kAutoUpdate.key); };
    env.auto_popup_at_start = [] { return auto_popup_at_start(); };
    startup_ = std::make_unique<Startup>(*startup_view_, std::move(env), std::move(hooks), workers_->stop_flag());
    run_worker([s = startup_.get()] { s->run(); });
}

// ---- Site configuration -------------------------------------------------------

void MainWindow::load_site_config() { startup_view_->show_site_config(fetch_site_config(services_.site)); }

QImage avatar_image(const std::string& picture) {
    QImage image;
    if (picture.empty() ||
        !image.loadFromData(reinterpret_cast<const uchar*>(picture.data()), static_cast<int>(picture.size())))
        return {};
    return image.scaled(kAvatarSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void MainWindow::apply_site_config(const SiteConfigShown& shown, const QImage& avatar) {
    const site::SiteConfig& config = shown.config;
    if (!avatar.isNull()) avatar_picture_->setPixmap(QPixmap::fromImage(avatar));
    if (config.picture.linked) {
        avatar_fields_ = config.picture.fields;
        avatar_link_->setCursor(Qt::PointingHandCursor);
    }

    if (config.group.text.empty()) {
        group_label_->hide();
    } else {
        group_label_->setText(q(config.group.shown()));
        group_linked_ = config.group.linked;
        group_fields_ = config.group.fields;
        group_label_->setCursor(group_linked_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    if (config.top_advert.text.empty()) {
        top_advert_->hide();
    } else {
        top_advert_->setText(q(config.top_advert.shown()));
        top_advert_->resize(config.top_advert_width(), top_advert_->height());
        advert_linked_ = config.top_advert.linked;
        advert_fields_ = config.top_advert.fields;
        top_advert_->setCursor(advert_linked_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        top_advert_->show();
    }

    privilege_button_->setVisible(shown.privilege);
}

void MainWindow::on_avatar_clicked() {
    // The document is asked again; only a value that still has a link opens
    // the link kept from the load.
    auto fetch = services_.site.fetch_site_config_text;
    workers_->run<bool>(
        this, [fetch] { return site::parse_site_config(fetch ? fetch() : std::string()).picture.linked; },
        [this](bool linked) {
            if (linked && avatar_fields_.size() > 1) services_.open_url(avatar_fields_[1]);
        });
}

}  // namespace jx::box
