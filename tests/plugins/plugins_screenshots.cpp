// Screenshots of the management page for a person to look at (not a test):
// page 1 with blocked, current and updatable plug-ins, and page 2 with the
// paging links. Offscreen; no network (the date answers are made up here).
//   plugins_screenshots <output folder>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <map>

#include "box/game/game_state.h"
#include "box/plugins/management_page.h"
#include "box/plugins/plugins_area.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/package/registry.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"

namespace stdfs = std::filesystem;
using namespace jx::box::plugins;

namespace {

// Draws a 72×65 tile in the given colour with the letter centred in bold white 30-pixel text, then
// encodes it as JPEG into a byte array and returns those bytes as a std::string, ready for
// write_bytes to put on disk as a record's image. The painter is ended before the save so that
// everything drawn is in the encoded picture.
std::string picture(QColor colour, const QString& letter) {
    QImage img(72, 65, QImage::Format_RGB32);
    img.fill(colour);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, letter);
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG");
    return bytes.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, since Qt chooses its platform plug-in in the application's
    // constructor; offscreen lets the tool run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt only honours this attribute when it is set before the application object is constructed,
    // so its place ahead of the QApplication line matters.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The first argument names the output folder, else a default relative to the working
    // directory; create_directories does nothing when the folder already exists.
    const stdfs::path out = argc > 1 ? argv[1] : "docs/screenshots";
    stdfs::create_directories(out);
    jxtest::TempDir dir;
    const stdfs::path game = dir.path() / "game";
    const std::string version = "1.24.0.0";
    // This address only builds the records' links and the date source's site base; nothing listens
    // on it, because http_get below answers from the answers map.
    const std::string base = "http://127.0.0.1:18080";

    // One plug-in on the page: id names its picture and mod file, answer is what the date query
    // returns for its link, blocked gives its mod file the "_bak" ending, and colour tints its
    // picture.
    struct Row {
        const char* id;
        const char* name;
        const char* author;
        const char* summary;
        const char* answer;
        bool blocked;
        QColor colour;
    } rows[] = {
        {"sniper", "狙击准星", "2024-05-01", "精确的狙击准星，适配 1.24.0.0", "2024-05-01|x", false, QColor(0x2f, 0x7c, 0xd8)},
        {"allinone", "全能插件合集", "2024-04-12", "伤害面板、小地图与击杀提示", "2024-05-02|x", false, QColor(0xe0, 0x8a, 0x1e)},
        {"voice", "中文语音包", "2024-04-20", "车长语音替换", "2024-05-09|x", true, QColor(0x3a, 0x9e, 0x5c)},
        {"damage", "伤害面板", "2024-05-03", "显示受到与造成的伤害", "2024-05-03|x", true, QColor(0x8e, 0x44, 0xad)},
        {"minimap", "小地图增强", "2024-03-30", "视野圈与火炮轨迹", "2024-03-30|x", false, QColor(0x16, 0xa0, 0x85)},
        {"hangar", "车库背景", "2024-02-14", "冬季车库", "2024-02-20|x", false, QColor(0xc0, 0x39, 0x2b)},
    };
    // The registry starts from an empty list document, then gains one record per row and is saved
    // into the game folder before the page reads it.
    jx::registry::Registry reg;
    reg.load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList/>");
    std::map<std::string, std::string> answers;
    int n = 0;
    for (const auto& r : rows) {
        // n counts from 1, so the first row links to /down/1.html and the sixth to /down/6.html.
        ++n;
        jx::registry::Record rec;
        rec.id = r.id;
        rec.type = "0";
        rec.name = jx::utf8_to_gbk(r.name);
        rec.version = version;
        rec.author = r.author;
        rec.url = base + "/down/" + std::to_string(n) + ".html";
        rec.summary = jx::utf8_to_gbk(r.summary);
        // For "sniper" this is game/res_jxw/images/sniper.jpg, the file the picture is written to
        // two lines below.
        const stdfs::path image = game / "res_jxw" / "images" / (std::string(r.id) + ".jpg");
        rec.image = image.string();
        rec.files = {std::string("mods\\") + r.id + ".wotmod"};
        reg.append(rec);
        jxtest::write_bytes(image, picture(r.colour, QString::fromUtf8(r.name).left(1)));
        // A blocked row such as "voice" gets mods/voice.wotmod_bak; the others, such as "sniper",
        // get mods/sniper.wotmod, each holding the single byte "m".
        jxtest::write_bytes(game / "mods" / (std::string(r.id) + ".wotmod" + (r.blocked ? "_bak" : "")), "m");
        // The key is the link in url-encoded form, the same text http_get cuts out after "?url="
        // in the address it is asked for.
        answers[jx::url_encode(rec.url)] = r.answer;
    }
    reg.save(game);

    QWidget container;
    container.resize(878, 601);
    container.setAutoFillBackground(true);
    QPalette pal = container.palette();
    pal.setColor(QPalette::Window, QColor(0xf4, 0xf6, 0xf9));
    container.setPalette(pal);
    ManagementServices s;
    s.place = [&] { return Place{game, version}; };
    s.date_source.site_base = base;
    // Takes everything after "?url=" (find plus the five characters of "?url=") and looks it up;
    // an address with no entry gets an empty answer.
    s.date_source.http_get = [&](const std::string& address) {
        auto it = answers.find(address.substr(address.find("?url=") + 5));
        return it == answers.end() ? std::string() : it->second;
    };
    // The container is the page's Qt parent and deletes it with itself.
    auto* page = new ManagementPage(s, &container);
    container.show();

    // Waits up to 5 s for the page's date queries, stepping 10 ms at a time while the event loop
    // runs, then 50 ms more so the last repaint lands before a grab.
    auto settle = [&] {
        QElapsedTimer t;
        t.start();
        while (page->queries_pending() && t.elapsed() < 5000) QTest::qWait(10);
        QTest::qWait(50);
    };
    page->open();
    settle();
    container.grab().save(QString::fromStdString((out / "plugins-management.png").string()));
    // Moving to the next page starts that page's queries, so the page is settled again before the
    // grab.
    page->next_page();
    settle();
    page->next_page();  // past the end: "下一页" turns grey
    container.grab().save(QString::fromStdString((out / "plugins-management-page2.png").string()));

    // The page inside the box's main window, wired as the box wires it (the
    // date answers then come from the site the build names; none here).
    {
        // The second shot uses the same game folder and version, so the main window's page lists
        // the same six records.
        jx::box::game::GameState game_state;
        game_state.set_game_folder(game);
        game_state.set_game_version(version);
        jx::box::ShellServices services;
        services.open_url = [](const std::string&) {};
        services.shutdown = [] {};
        jx::box::account::AccountState account;
        jx::box::downloads::DownloadManager manager(game_state, {});
        jx::box::MainWindow window(services);
        jx::box::BoxShared box{game_state, account, services.site, window.workers(), manager};
        jx::box::StartupHooks hooks;
        jx::box::PageHooks page_hooks;
        // The page hooks are filled by wire_plugins_area and only then handed to the window, so
        // navigate() below can open the page.
        jx::box::plugins::PluginsArea* area = jx::box::wire_plugins_area(box, window, nullptr, hooks, page_hooks);
        window.set_page_hooks(page_hooks);
        window.show();
        window.navigate(jx::box::MainWindow::Nav::Manage);
        QElapsedTimer t;
        t.start();
        while (area->page()->queries_pending() && t.elapsed() < 10000) QTest::qWait(10);
        // The badge count is set by hand so the picture shows it; nothing counts updates in this
        // run.
        window.update_badge()->setText(QStringLiteral("2"));
        window.update_badge()->show();
        QTest::qWait(100);
        window.grab().save(QString::fromStdString((out / "box-main-management.png").string()));
    }
    std::printf("Screenshots in %s\n", out.string().c_str());
    return 0;
}
