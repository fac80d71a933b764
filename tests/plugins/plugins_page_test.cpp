// The management page under the offscreen platform: paging, slot states from
// the date answers, block and unblock, the slot update, uninstall, the
// clean-up links; the badge and the batch run with a stand-in download
// manager and installer; date answers of the demo site.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>

#include "box/plugins/management_page.h"
#include "box/plugins/plugin_artwork.h"
#include "box/plugins/plugins_area.h"
#include "site/http_client.h"
#include "common/package/registry_edit.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/plugins/plugin_world.h"
#include "tests/site/demosite_process.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

using namespace jx::box::plugins;
using jxtest::read_bytes;
namespace stdfs = std::filesystem;

namespace {

using jxtest::qt_app;
using jxtest::wait_until;

// Base address of the scripted date source; down(n) builds the Url a record stores for plug-in n,
// e.g. down(3) gives kBase + "/down/3.html". The states test expects the page to ask only for Urls
// under this download area.
const std::string kBase = "http://127.0.0.1:18080";
std::string down(int n) { return kBase + "/down/" + std::to_string(n) + ".html"; }

// rgb() returns 0xAARRGGBB; masking with 0xffffff drops the alpha, so black compares as 0 and the
// grey of an end-of-range link as 0x808080.
QRgb colour(QWidget* w) { return w->palette().color(QPalette::WindowText).rgb() & 0xffffff; }

// Test fixture for one management page: scripted message boxes, a container that parents the page,
// a scripted date source and callbacks whose effects the tests count. Fields the query jobs touch
// are guarded by mutex.
struct PageWorld : jxtest::PluginWorld {
    jx::ScriptedMessageBoxes boxes;
    std::unique_ptr<QWidget> container;
    ManagementPage* page = nullptr;

    // Guards answers, delays, stalled, released, asked, title and downloads, because fake_get can
    // run on query jobs while the test reads asked through asked_count.
    std::mutex mutex;
    std::map<std::string, std::string> answers;  // Url -> date answer
    std::map<std::string, int> delays;           // Url -> ms
    std::set<std::string> stalled;               // Urls whose answer hangs until release()
    // One-way switch: once release() sets it, every stalled query, whether already waiting or
    // asked later, returns at once.
    bool released = false;
    std::condition_variable release_cv;
    std::vector<std::string> asked;              // Urls asked
    // Matched by file name only, so any folder holding a file of that name counts as a running
    // download.
    std::set<std::string> downloading;           // names of files a running download writes
    // When set, every query goes through it, and answers, delays and stalled have no effect; the
    // demo-site test uses this for real HTTP.
    std::function<std::string(const std::string&)> http_get;  // replaces the fake when set
    std::string site_base = kBase;

    bool game_running = false;
    // Number of end_game calls; each one also clears game_running.
    int game_ended = 0;
    bool signed_in = false;
    // Number of open_sign_in calls; the slot-update test expects exactly one for an update clicked
    // while signed out.
    int sign_in_opened = 0;
    // Each started download as (link, update flag), in call order.
    std::vector<std::pair<std::string, bool>> downloads;
    std::string title;
    std::string region = "china";
    // Atomic because switch_to_page increments it while wait_until loops read it.
    std::atomic<int> page_switches{0};

    // The application object must exist before any widget is made, and the scripted boxes must be
    // installed before a page can show one.
    PageWorld() {
        jxtest::qt_app();
        jxtest::show_pointer_window();
        jx::set_message_boxes(&boxes);
        container = std::make_unique<QWidget>();
        container->resize(878, 601);
    }
    // Order matters: stalled queries are released first because the page waits for its queries
    // when it goes, so destroying the container before release() would block on a query that never
    // returns; the boxes are unset last, after the page is gone.
    ~PageWorld() {
        release();  // the page waits for its queries when it goes
        container.reset();
        jx::set_message_boxes(nullptr);
    }

    // Takes everything after "?url=" as the key and compares it with url_encode of each scripted
    // Url. A key that matches no Url gives an empty answer and is not added to asked. The delay is
    // slept with the mutex released, so a slow query holds up neither other queries nor
    // asked_count.
    std::string fake_get(const std::string& address) {
        const std::string key = address.substr(address.find("?url=") + 5);
        int delay = 0;
        std::string answer;
        {
            std::lock_guard lock(mutex);
            for (const auto& [url, a] : answers)
                if (jx::url_encode(url) == key) {
                    answer = a;
                    asked.push_back(url);
                    // delays[url] would insert a zero entry for a Url with no delay, so count() is
                    // checked first and 0 is used instead.
                    delay = delays.count(url) ? delays[url] : 0;
                }
        }
        if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Second phase under the lock: a stalled Url blocks here until release(). The predicate
        // form returns at once if release() already happened and ignores spurious wake-ups.
        std::unique_lock lock(mutex);
        for (const auto& [url, a] : answers)
            if (jx::url_encode(url) == key && stalled.count(url)) release_cv.wait(lock, [&] { return released; });
        return answer;
    }
    // A stalled site answers at last.
    void release() {
        {
            // The flag is set under the mutex so a query cannot test the predicate, miss the
            // change and then sleep through the notify.
            std::lock_guard lock(mutex);
            released = true;
        }
        release_cv.notify_all();
    }
    // Taken under the mutex because query jobs append to asked concurrently.
    size_t asked_count() {
        std::lock_guard lock(mutex);
        return asked.size();
    }

    // The lambdas capture this and read the fields when they are called, so a test may change
    // game_running, signed_in, region or http_get after make_page; site_base, by contrast, is
    // copied here and must be set before make_page. The PageWorld must outlive the page.
    ManagementServices services() {
        ManagementServices s;
        s.place = [this] { return place(); };
        s.region = [this] { return region; };
        s.download_folder = [this] { return program / "JXW"; };
        // Compares only the file name, e.g. a path ending in "JXW/b.jxw.part" matches the entry
        // "b.jxw.part".
        s.is_downloading = [this](const stdfs::path& f) { return downloading.count(f.filename().string()) > 0; };
        s.date_source.site_base = site_base;
        s.date_source.http_get = [this](const std::string& a) { return http_get ? http_get(a) : fake_get(a); };
        s.game_running = [this] { return game_running; };
        s.end_game = [this] { ++game_ended; game_running = false; };
        s.is_signed_in = [this] { return signed_in; };
        s.open_sign_in = [this] { ++sign_in_opened; };
        // Records the link, the update flag and the title under the lock, and always reports the
        // download as started.
        s.downloads.start_plugin_download = [this](const std::string& link, bool update, const std::string& t) {
            std::lock_guard lock(mutex);
            title = t;
            downloads.push_back({link, update});
            return true;
        };
        // Counts the switch and reopens the page, so page must be set before anything can call
        // this.
        s.switch_to_page = [this] {
            ++page_switches;
            page->open();
        };
        return s;
    }

    void make_page() {
        // The container becomes the page's Qt parent, so the page is deleted with the container
        // and needs no delete of its own.
        page = new ManagementPage(services(), container.get());
        container->show();
    }

    void open() {
        page->open();
        settle();
    }
    // A fatal assertion inside a helper returns only from the helper: the timeout is recorded as a
    // failure, but the calling test goes on.
    void settle() { ASSERT_TRUE(wait_until([&] { return !page->queries_pending(); })); }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        // A missing widget is reported by name and null is returned; the texts test checks labels
        // with ASSERT_NE before using them.
        T* w = container->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Slot numbers run 1 to 5 on the page being shown, so slot 1 on page 2 holds the sixth record.
    QWidget* slot(int n) const { return find(QStringLiteral("分组框_插件%1").arg(n)); }
    LookButton* state_button(int n) const { return find<LookButton>(QStringLiteral("超级按钮_插件更新%1").arg(n)); }
    QWidget* stamp(int n) const { return find(QStringLiteral("图形按钮_屏蔽%1").arg(n)); }
    QLabel* label(const char* name, int n) const { return find<QLabel>(QString::fromUtf8(name) + QString::number(n)); }
    // Visibility relative to the container, so it reflects the page's own show and hide calls
    // whatever the container's state on screen.
    bool shown(QWidget* w) const { return w->isVisibleTo(container.get()); }
    int shown_slots() const {
        int n = 0;
        // Five slots are checked because a page holds five records, as the paging test shows.
        for (int i = 1; i <= 5; ++i) n += shown(slot(i));
        return n;
    }
    void click(const char* name) { QTest::mouseClick(find(QString::fromUtf8(name)), Qt::LeftButton); }

    // A copy of every box shown so far, in order; tests index into it and take a fresh copy after
    // each further click.
    std::vector<jx::ScriptedMessageBoxes::Shown> messages() const { return boxes.shown(); }
};

// Records p1 to p<count>, each with no files; a count of 0 gives an empty registry.
std::vector<jx::registry::Record> numbered(const PageWorld& w, int count) {
    std::vector<jx::registry::Record> r;
    for (int i = 1; i <= count; ++i) r.push_back(w.record("p" + std::to_string(i), {}));
    return r;
}

}  // namespace

// ---- paging ---------------------------------------------------------------------------

TEST(ManagementPaging, ZeroFiveAndSixRecords) {
    // Each row gives a record count, the slots expected on page 1 and the page label text: 5
    // records fill exactly one page, 6 spill one record onto a second page.
    struct Row {
        int records;
        int slots_page1;
        const char* label;
    } rows[] = {{0, 0, "第1页/共0页"}, {5, 5, "第1页/共1页"}, {6, 5, "第1页/共2页"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.records);
        // A fresh world per row, so the registry, boxes and widgets of one row never carry over
        // into the next.
        PageWorld w;
        w.write_registry(numbered(w, row.records));
        w.make_page();
        w.open();
        EXPECT_EQ(w.shown_slots(), row.slots_page1);
        // The notice stays hidden even with zero records because the registry file exists; the
        // missing-registry test shows the notice only when there is no file at all.
        EXPECT_FALSE(w.shown(w.find("透明标签_您未安装任何插件")));
        EXPECT_EQ(w.find<QLabel>("透明标签_页码")->text().toStdString(), row.label);
        EXPECT_TRUE(w.shown(w.find("透明标签_清空插件")));

        // "上一页" on page 1 turns grey and stays so.
        w.click("透明标签_上一页");
        EXPECT_EQ(colour(w.find("透明标签_上一页")), 0x808080u);
        EXPECT_EQ(w.page->current_page(), 1);
        // With five or fewer records both links are at their end on page 1: each turns grey and
        // the page does not move.
        if (row.records <= 5) {
            w.click("透明标签_下一页");
            EXPECT_EQ(colour(w.find("透明标签_下一页")), 0x808080u);
            EXPECT_EQ(w.page->current_page(), 1);
            continue;
        }
        // Changing page starts that page's date queries, so settle waits before the slots are
        // read.
        w.click("透明标签_下一页");
        w.settle();
        EXPECT_EQ(w.page->current_page(), 2);
        EXPECT_EQ(w.shown_slots(), 1);
        EXPECT_EQ(w.label("标签_ID", 1)->text(), QStringLiteral("p6"));
        EXPECT_EQ(w.find<QLabel>("透明标签_页码")->text(), QStringLiteral("第2页/共2页"));
        // Black (0) once there is a page to go back to.
        EXPECT_EQ(colour(w.find("透明标签_上一页")), 0u);
        w.click("透明标签_下一页");
        EXPECT_EQ(colour(w.find("透明标签_下一页")), 0x808080u);
        // At the last page the link is only coloured grey; it stays enabled, so the colour is what
        // marks the end.
        EXPECT_TRUE(w.find("透明标签_下一页")->isEnabled());
        w.click("透明标签_上一页");
        w.settle();
        EXPECT_EQ(w.page->current_page(), 1);
        EXPECT_EQ(w.shown_slots(), 5);
        // Back on page 1 the next link is black again because page 2 can be reached.
        EXPECT_EQ(colour(w.find("透明标签_下一页")), 0u);
    }
}

TEST(ManagementPaging, MissingRegistryShowsTheNotice) {
    PageWorld w;
    w.make_page();
    w.open();
    // With no registry file the notice is shown and, as the next checks expect, the page label is
    // hidden and no box is shown: a missing file is not reported as damaged.
    EXPECT_TRUE(w.shown(w.find("透明标签_您未安装任何插件")));
    EXPECT_EQ(w.shown_slots(), 0);
    EXPECT_FALSE(w.shown(w.find("透明标签_页码")));
    EXPECT_TRUE(w.messages().empty());
}

TEST(ManagementPaging, DamagedRegistryIsReportedAndNeverRewritten) {
    PageWorld w;
    w.write_registry({w.record("a", {"mods\\a.txt"}), w.record("b", {})});
    w.touch(w.game / "mods" / "a.txt");
    w.make_page();
    w.open();
    ASSERT_EQ(w.shown_slots(), 2);

    // Registry text that stops in the middle of the first ID, so it cannot be read as a whole
    // document.
    const std::string damaged = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<jxwList>\r\n\t<Package><ID>a";
    jxtest::write_bytes(w.registry_file(), damaged);
    // Reopened without settle: the failed read must report at once.
    w.page->open();
    ASSERT_EQ(w.messages().size(), 1u);
    EXPECT_EQ(w.messages()[0].kind, 48);
    EXPECT_EQ(w.messages()[0].text, "插件列表读取失败！请清空所有插件重新安装试试！");
    EXPECT_EQ(w.messages()[0].title, "信息：");
    EXPECT_FALSE(w.shown(w.find("透明标签_页码")));

    // The slots of the earlier opening go with the copy they were filled
    // from: clicks on them block, unblock and uninstall nothing.
    EXPECT_EQ(w.shown_slots(), 0);
    // Both real clicks and direct calls to state_clicked and uninstall_clicked are tried; the
    // checks that follow expect no new box, the registry bytes left exactly as written and no _bak
    // copy made.
    QTest::mouseClick(w.find(QStringLiteral("图形按钮_插件卸载1")), Qt::LeftButton);
    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    w.page->state_clicked(1);
    w.page->uninstall_clicked(1);
    EXPECT_EQ(w.messages().size(), 1u);
    EXPECT_EQ(read_bytes(w.registry_file()), damaged);
    EXPECT_TRUE(w.exists(w.game / "mods" / "a.txt"));
    EXPECT_FALSE(w.exists(w.game / "mods" / "a.txt_bak"));

    // A good read brings them back.
    w.write_registry({w.record("a", {"mods\\a.txt"}), w.record("b", {})});
    w.open();
    ASSERT_EQ(w.shown_slots(), 2);
    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    EXPECT_TRUE(w.exists(w.game / "mods" / "a.txt_bak"));
}

// ---- pictures -------------------------------------------------------------------------

TEST(ManagementSlots, TextsFromTheRegistryAreShownAsWrittenNeverAsMarkup) {
    PageWorld w;
    // The third argument of record is the Author field, which the page shows on two labels and
    // compares with the site's date to decide on an update.
    auto r = w.record("<b>id</b>", {}, "<u>2024-05-01</u>");
    r.name = "<img src=\"/etc/x.png\">name";
    r.version = "<i>1.0</i>";
    r.summary = "<table bgcolor=yellow><tr><td>big</td></tr></table>";
    w.write_registry({r});
    w.make_page();
    w.open();
    // Each row pairs a label name with the exact text expected, prefix included; markup in any
    // field must appear verbatim with the label in plain-text format.
    const struct {
        const char* label;
        std::string text;
    } rows[] = {
        {"标签_插件标题", "名称：" + r.name},
        {"标签_插件作者", "更新：" + r.author},
        {"标签_插件版本", "版本：" + r.version},
        {"标签_插件说明", "简介：" + r.summary},
        {"标签_ID", r.id},
        {"标签_time", r.author},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QLabel* l = w.label(row.label, 1);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        EXPECT_EQ(l->text().toStdString(), row.text);
    }
}

TEST(ManagementSlots, PictureOnlyFromAPlainFile) {
    PageWorld w;
    auto good = w.record("good", {});
    auto device = w.record("device", {});
    // A character device, not a regular file: its slot must get no picture.
    device.image = "/dev/zero";
    auto missing = w.record("missing", {});
    missing.image = (w.game / "res_jxw" / "images" / "nothing.jpg").string();
    jx::registry::Registry reg;
    // The registry is built by hand from an empty list so the three records keep their custom
    // image paths; the images folder is created before save and before the JPEG is written to
    // good.image.
    reg.load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList/>");
    for (const auto& r : {good, device, missing}) reg.append(r);
    stdfs::create_directories(w.game / "res_jxw" / "images");
    ASSERT_TRUE(reg.save(w.game));
    QImage img(72, 65, QImage::Format_RGB32);
    img.fill(Qt::blue);
    // Only the good record gets a real JPEG, 72 by 65 pixels, filled blue.
    ASSERT_TRUE(img.save(QString::fromStdString(good.image), "JPG"));

    w.make_page();
    w.open();
    EXPECT_EQ(w.shown_slots(), 3);
    // Slots follow append order: slot 1 good, slot 2 device, slot 3 missing.
    EXPECT_FALSE(w.label("图片框_插件显示配图", 1)->pixmap().isNull());
    EXPECT_TRUE(w.label("图片框_插件显示配图", 2)->pixmap().isNull());
    EXPECT_TRUE(w.label("图片框_插件显示配图", 3)->pixmap().isNull());
}

// ---- slot states ----------------------------------------------------------------------

TEST(ManagementSlots, StatesFromTheDateAnswers) {
    PageWorld w;
    w.write_registry({
        w.record("cur", {}, "2024-05-01", down(1)),
        w.record("upd", {}, "2024-05-01", down(2)),
        w.record("blk", {"mods\\b.txt"}, "2024-05-01", down(3)),
        w.record("nourl", {}, "2024-05-01", ""),
        w.record("outside", {}, "2024-05-01", "http://other.example/down/5.html"),
        w.record("noauthor", {}, "", down(6)),
        w.record("broken", {}, "2024-05-01", down(7)),
        w.record("blkcur", {"mods\\c.txt"}, "2024-05-01", down(8)),
    });
    // The _bak copies mark blk and blkcur as blocked, since their listed files exist only under
    // the _bak name.
    w.touch(w.game / "mods" / "b.txt_bak");
    w.touch(w.game / "mods" / "c.txt_bak");
    // Answers take the form "date|link". Traced: cur gets its own date back, so no update; upd,
    // blk and the others get a newer date; down(7) has no "|"; down(8) pads the same date with
    // spaces. The "" entry makes any query for an empty Url show up in asked.
    w.answers = {{down(1), "2024-05-01|L1"},   {down(2), "2024-05-09|L2"}, {down(3), "2024-05-09|L3"},
                 {down(5), "2024-05-09|L5"},   {down(6), "2024-05-09|L6"}, {down(7), "2024-05-09"},
                 {down(8), " 2024-05-01 |L8"}, {"", "2024-05-09|L0"}};
    w.make_page();
    w.open();

    // Per-slot expectations: the state number, the state button text, whether the blocked stamp
    // shows, the colour of the author label and the link on the url label.
    struct Expect {
        int state;
        const char* look;
        bool stamp;
        QRgb author_colour;
        const char* url;
    };
    auto check = [&](int n, const Expect& e) {
        SCOPED_TRACE(n);
        EXPECT_EQ(w.page->slot_state(n), e.state);
        EXPECT_TRUE(w.shown(w.state_button(n)));
        EXPECT_EQ(w.state_button(n)->text().toStdString(), e.look);
        EXPECT_EQ(w.shown(w.stamp(n)), e.stamp);
        EXPECT_EQ(colour(w.label("标签_插件作者", n)), e.author_colour);
        EXPECT_EQ(w.label("标签_url", n)->text().toStdString(), e.url);
    };
    check(1, {1, "[屏蔽插件]", false, 0, ""});
    check(2, {2, "[更新插件]", false, 0, "L2"});
    // blk is blocked and its answer is newer than its Author, so it keeps the blocked state but
    // its author label turns red.
    check(3, {3, "[取消屏蔽]", true, 0xff0000, "L3"});  // red: blocked with an update
    check(4, {1, "[屏蔽插件]", false, 0, ""});
    // Slot 5 holds "outside", whose Url lies off kBase; the down(5) answer is never used for it.
    check(5, {1, "[屏蔽插件]", false, 0, ""});
    EXPECT_EQ(w.label("标签_插件标题", 2)->text(), QStringLiteral("名称：插件upd"));
    EXPECT_EQ(w.label("标签_插件作者", 2)->text(), QStringLiteral("更新：2024-05-01"));
    EXPECT_EQ(w.label("标签_插件版本", 2)->text(), QStringLiteral("版本：1.24.0.0"));
    EXPECT_EQ(w.label("标签_插件说明", 2)->text(), QStringLiteral("简介：简介upd"));
    EXPECT_EQ(w.label("标签_time", 2)->text(), QStringLiteral("2024-05-01"));

    // Page 2 holds noauthor, broken and blkcur in slots 1 to 3.
    w.click("透明标签_下一页");
    w.settle();
    check(1, {1, "[屏蔽插件]", false, 0, ""});   // empty Author never updates
    check(2, {1, "[屏蔽插件]", false, 0, ""});   // answer without "|"
    // The padded answer " 2024-05-01 " compares equal to blkcur's Author, so blocked and current
    // leaves the author label black and the url label empty.
    check(3, {3, "[取消屏蔽]", true, 0, ""});    // blocked, current: black

    // Records without Url or outside the download area were never asked.
    for (const auto& url : w.asked) {
        EXPECT_NE(url, "");
        EXPECT_NE(url, "http://other.example/down/5.html");
    }
}

TEST(ManagementSlots, AnswerForAPageNoLongerShownIsDropped) {
    PageWorld w;
    auto recs = numbered(w, 6);
    recs[0].url = down(1);
    recs[5].url = down(6);
    w.write_registry(recs);
    w.answers = {{down(1), "2024-05-09|L1"}, {down(6), "2024-05-01|L6"}};
    // page 1's answer for p1 is held back 400 ms, so it arrives after page 2 is shown.
    w.delays[down(1)] = 400;
    w.make_page();
    // Opened without settle, so p1's query is still in flight when next_page runs.
    w.page->open();
    // Page 2 is shown before page 1's slow answer comes.
    w.page->next_page();
    w.settle();
    // Slot 1 now holds p6; the late newer answer L1 for p1 must not land in it, so the slot stays
    // in state 1 with an empty url label.
    EXPECT_EQ(w.label("标签_ID", 1)->text(), QStringLiteral("p6"));
    EXPECT_EQ(w.page->slot_state(1), 1);
    EXPECT_EQ(w.label("标签_url", 1)->text(), QString());
    EXPECT_EQ(w.state_button(1)->text(), QStringLiteral("[屏蔽插件]"));
}

TEST(ManagementSlots, QueriesHangingOnAPageLeftBehindHoldUpNoOtherPage) {
    PageWorld w;
    auto recs = numbered(w, 7);
    for (int i = 1; i <= 5; ++i) {
        recs[static_cast<size_t>(i - 1)].url = down(i);
        w.answers[down(i)] = "2024-05-09|L" + std::to_string(i);
        // Every record on page 1 has a Url and a stalled answer, so all five queries hang.
        w.stalled.insert(down(i));  // the site hangs on page 1's queries
    }
    recs[5].url = down(6);
    w.answers[down(6)] = "2024-05-09|L6";
    w.write_registry(recs);
    w.make_page();
    w.page->open();
    // Waiting until all five are asked ensures they really are in flight before the page changes.
    ASSERT_TRUE(wait_until([&] { return w.asked_count() == 5; }));

    // Page 2 gets its states while page 1's queries still hang.
    w.page->next_page();
    // queries_pending turns false while page 1's five queries still hang, so it counts only the
    // queries of the page being shown.
    ASSERT_TRUE(wait_until([&] { return !w.page->queries_pending(); }));
    // p6's answer is newer, giving state 2 with link L6; p7 has no Url and stays in state 1.
    EXPECT_EQ(w.page->slot_state(1), 2);
    EXPECT_EQ(w.label("标签_url", 1)->text(), QStringLiteral("L6"));
    EXPECT_EQ(w.page->slot_state(2), 1);
    EXPECT_TRUE(w.shown(w.state_button(1)));
    EXPECT_TRUE(w.shown(w.state_button(2)));

    // The hung answers, when they come, change nothing on page 2.
    w.release();
    QTest::qWait(100);
    EXPECT_EQ(w.label("标签_ID", 1)->text(), QStringLiteral("p6"));
    EXPECT_EQ(w.page->slot_state(1), 2);
    EXPECT_EQ(w.label("标签_url", 1)->text(), QStringLiteral("L6"));
}

TEST(ManagementSlots, QueriesAreJobsOfTheBoxWorkersAndOutliveNoPage) {
    PageWorld w;
    auto recs = numbered(w, 2);
    for (int i = 1; i <= 2; ++i) {
        recs[static_cast<size_t>(i - 1)].url = down(i);
        w.answers[down(i)] = "2024-05-09|L" + std::to_string(i);
    }
    // Only p1 hangs; p2 answers at once, so slot 2 reaches state 2 while p1's query is still
    // outstanding.
    w.stalled.insert(down(1));
    w.write_registry(recs);
    jx::Workers workers;
    {
        // The area hands the box's workers to its page.
        AreaServices s;
        s.page = w.services();
        s.workers = &workers;
        // The area makes the page with the box's workers; the page is taken from it rather than
        // made by make_page.
        PluginsArea area(s, w.container.get());
        w.page = area.page();
        w.container->show();
        w.page->open();
        ASSERT_TRUE(wait_until([&] { return w.asked_count() == 2; }));
        ASSERT_TRUE(wait_until([&] { return w.page->slot_state(2) == 2; }));
        // The hung query is a job of the box's workers: the box's one wait at
        // shutdown covers it.
        EXPECT_TRUE(workers.busy());
        // A 50 ms wait on the workers times out and returns false because the stalled job still
        // runs.
        EXPECT_FALSE(workers.wait_all(std::chrono::milliseconds(50)));
        EXPECT_TRUE(w.page->queries_pending());
        // The page goes while its query hangs, without waiting for it.
        delete w.page;
        w.page = nullptr;
    }
    // The answer comes after the page is gone and is dropped.
    w.release();
    workers.wait_all();
    QTest::qWait(50);
    EXPECT_FALSE(workers.busy());
}

TEST(ManagementSlots, OnceTheWorkersStopAnOpeningAsksNothingAndWaitsForNothing) {
    PageWorld w;
    auto recs = numbered(w, 2);
    recs[0].url = down(1);
    w.answers[down(1)] = "2024-05-09|L1";
    w.write_registry(recs);
    jx::Workers workers;
    // Stopped before the page exists, so every query the opening would make finds the workers
    // already stopped.
    workers.stop();
    auto s = w.services();
    s.workers = &workers;
    w.page = new ManagementPage(s, w.container.get());
    w.container->show();
    w.page->open();
    // Checked at once with no wait: nothing is pending, no Url was asked, yet the slots are still
    // filled from the registry.
    EXPECT_FALSE(w.page->queries_pending());
    EXPECT_EQ(w.shown_slots(), 2);
    EXPECT_EQ(w.label("标签_ID", 1)->text(), QStringLiteral("p1"));
    EXPECT_EQ(w.asked_count(), 0u);
}

// ---- state button ---------------------------------------------------------------------

TEST(ManagementSlots, BlockUnblockAndTheRunningGame) {
    PageWorld w;
    // gone.txt is listed but never created; the test expects it to cause no box when the record is
    // blocked or unblocked.
    w.write_registry({w.record("a", {"mods\\a.txt", "mods\\gone.txt"})});
    w.touch(w.game / "mods" / "a.txt", "A");
    w.make_page();
    w.open();
    ASSERT_EQ(w.page->slot_state(1), 1);

    w.game_running = true;
    // With the game running the click only shows a box; the file stays in place and the state
    // stays 1.
    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    ASSERT_EQ(w.messages().size(), 1u);
    EXPECT_EQ(w.messages()[0].kind, 64);
    EXPECT_EQ(w.messages()[0].text, "请关闭游戏再操作！");
    EXPECT_EQ(w.messages()[0].title, "游戏未关闭提示：");
    EXPECT_TRUE(w.exists(w.game / "mods" / "a.txt"));
    EXPECT_EQ(w.page->slot_state(1), 1);

    w.game_running = false;
    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    // Blocking moves a.txt's content to a.txt_bak and shows the stamp; the next click restores
    // a.txt with the same bytes.
    EXPECT_EQ(w.page->slot_state(1), 3);
    EXPECT_TRUE(w.shown(w.stamp(1)));
    EXPECT_EQ(w.state_button(1)->text(), QStringLiteral("[取消屏蔽]"));
    EXPECT_EQ(read_bytes(w.game / "mods" / "a.txt_bak"), "A");

    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    EXPECT_EQ(w.page->slot_state(1), 1);
    EXPECT_FALSE(w.shown(w.stamp(1)));
    EXPECT_EQ(read_bytes(w.game / "mods" / "a.txt"), "A");
    // Still only the running-game box: the missing gone.txt raised nothing in either direction.
    EXPECT_EQ(w.messages().size(), 1u);
}

TEST(ManagementSlots, SlotUpdateAsksForTheSignInFirst) {
    PageWorld w;
    w.write_registry({w.record("a", {}, "2024-05-01", down(1))});
    w.answers = {{down(1), "2024-05-09|http://x/plus/download.php?aid=1"}};
    w.make_page();
    w.open();
    ASSERT_EQ(w.page->slot_state(1), 2);

    // Signed out, the click only opens the sign-in: no download starts and the slot keeps its
    // update state and text.
    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    EXPECT_EQ(w.sign_in_opened, 1);
    EXPECT_TRUE(w.downloads.empty());
    EXPECT_EQ(w.page->slot_state(1), 2);
    EXPECT_EQ(w.state_button(1)->text(), QStringLiteral("[更新插件]"));

    w.signed_in = true;
    QTest::mouseClick(w.state_button(1), Qt::LeftButton);
    // Signed in, one download starts with the link from the date answer and the update flag set;
    // the title comes from the record's name, and the slot returns to state 1 at once.
    ASSERT_EQ(w.downloads.size(), 1u);
    EXPECT_EQ(w.downloads[0].first, "http://x/plus/download.php?aid=1");
    EXPECT_TRUE(w.downloads[0].second);
    EXPECT_EQ(w.title, "插件a");
    EXPECT_EQ(w.page->slot_state(1), 1);
    EXPECT_EQ(w.state_button(1)->text(), QStringLiteral("[屏蔽插件]"));
}

// ---- uninstall ------------------------------------------------------------------------

TEST(ManagementUninstall, BlockedPluginAfterTheQuestion) {
    PageWorld w;
    w.write_registry({w.record("a", {"mods\\a.txt"}), w.record("b", {"mods\\b.txt"})});
    // Only a.txt_bak exists, so "a" is blocked; uninstall must remove the _bak copy too.
    w.touch(w.game / "mods" / "a.txt_bak");
    w.make_page();
    w.open();
    // The queued No answers the uninstall question, so the registry keeps both records.
    w.boxes.push_answer(jx::MsgAnswer::No);
    QTest::mouseClick(w.find(QStringLiteral("图形按钮_插件卸载1")), Qt::LeftButton);
    ASSERT_EQ(w.messages().size(), 1u);
    EXPECT_EQ(w.messages()[0].kind, 36);
    EXPECT_EQ(w.messages()[0].text, "确定要卸载【插件a】吗？");
    EXPECT_EQ(w.messages()[0].title, "卸载插件提示");
    EXPECT_EQ(w.registry_ids().size(), 2u);

    // No answer is queued for this click; the test expects the uninstall to go ahead, with the
    // files, picture and record of "a" gone.
    QTest::mouseClick(w.find(QStringLiteral("图形按钮_插件卸载1")), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(w.exists(w.game / "mods" / "a.txt_bak"));
    EXPECT_FALSE(w.exists(w.game / "res_jxw" / "images" / "a.jpg"));
    EXPECT_EQ(w.registry_ids(), std::vector<std::string>{"b"});
    // One switch_to_page call reopens the page, which then holds only "b", now in slot 1.
    EXPECT_EQ(w.page_switches.load(), 1);
    EXPECT_EQ(w.page->record_count(), 1);
    EXPECT_EQ(w.label("标签_ID", 1)->text(), QStringLiteral("b"));
}

TEST(ManagementUninstall, WithTheGameRunning) {
    // Runs once answering No and once answering Yes to the running-game box.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        PageWorld w;
        w.write_registry({w.record("a", {"mods\\a.txt"})});
        w.touch(w.game / "mods" / "a.txt");
        w.make_page();
        w.open();
        w.game_running = true;
        w.boxes.push_answer(yes ? jx::MsgAnswer::Yes : jx::MsgAnswer::No);
        QTest::mouseClick(w.find(QStringLiteral("图形按钮_插件卸载1")), Qt::LeftButton);
        const auto shown = w.messages();
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, 36);
        EXPECT_EQ(shown[0].text, "检测到游戏正在运行，请关闭游戏再卸载！");
        EXPECT_EQ(shown[0].title, "游戏正在运行提示：");
        EXPECT_EQ(w.game_ended, yes ? 1 : 0);
        // After Yes the game is ended and the uninstall question follows as a second box; with no
        // answer queued for it the uninstall proceeds, removing a.txt and the record. After No
        // only the first box is shown and nothing changes.
        EXPECT_EQ(shown.size(), yes ? 2u : 1u);  // the uninstall question follows Yes
        EXPECT_EQ(w.exists(w.game / "mods" / "a.txt"), !yes);
        EXPECT_EQ(w.registry_ids().size(), yes ? 0u : 1u);
    }
}

// ---- clean-up links ---------------------------------------------------------------------

TEST(ManagementCleanUp, ClearAllAsksByRegionAndShowsTheNotice) {
    PageWorld w;
    // The clear-all question text depends on the region, which is compared with
    // clear_all_question("asia").
    w.region = "asia";
    w.write_registry({w.record("a", {"mods\\a.txt"})});
    w.touch(w.game / "mods" / "a.txt");
    w.make_page();
    w.open();
    // Answering No to the first click leaves the registry in place.
    w.boxes.push_answer(jx::MsgAnswer::No);
    w.click("透明标签_清空插件");
    EXPECT_TRUE(w.exists(w.registry_file()));

    w.click("透明标签_清空插件");
    const auto shown = w.messages();
    // Three boxes in all: the refused question, the second question and the completion box.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].kind, 36);
    EXPECT_EQ(shown[1].text, clear_all_question("asia"));
    EXPECT_EQ(shown[2].kind, 64);
    EXPECT_EQ(shown[2].text, "全部插件清空完成！");
    EXPECT_FALSE(w.exists(w.registry_file()));
    // After clearing, the versioned folder under game/mods still exists as a directory.
    EXPECT_TRUE(stdfs::is_directory(w.game / "mods" / jxtest::kVersion));
    EXPECT_TRUE(w.shown(w.find("透明标签_您未安装任何插件")));
    EXPECT_EQ(w.shown_slots(), 0);
}

TEST(ManagementCleanUp, ClearAllGoesOnPastAFileItCannotDeleteAndNamesIt) {
    PageWorld w;
    w.write_registry({w.record("a", {"mods\\a.txt"})});
    w.touch(w.mods() / "locked" / "stays.txt");
    w.touch(w.mods() / "gui" / "x.swf");
    w.touch(w.game / "mods" / jxtest::kVersion / "m.wotmod");
    w.make_page();
    w.open();
    {
        // Read-only folder and missing rights last only for the click; they are lifted at the end
        // of the block so the fixture can remove everything afterwards.
        jxtest::ReadOnlyFolder read_only(w.mods() / "locked");
        jxtest::NoFileRights no_rights;
        w.click("透明标签_清空插件");
    }
    const auto shown = w.messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, 48);
    EXPECT_EQ(shown[1].title, "信息：");
    // The box names the kept file by its path relative to the game folder, with forward slashes,
    // after a CRLF.
    EXPECT_EQ(shown[1].text, "插件未能全部清空！以下文件无法删除，已保留：\r\nres_mods/1.24.0.0/locked/stays.txt");
    EXPECT_TRUE(w.exists(w.mods() / "locked" / "stays.txt"));
    // Everything that could be deleted is gone despite the one failure: gui, the .wotmod file and
    // the registry.
    EXPECT_FALSE(w.exists(w.mods() / "gui"));
    EXPECT_FALSE(w.exists(w.game / "mods" / jxtest::kVersion / "m.wotmod"));
    EXPECT_FALSE(w.exists(w.registry_file()));
    EXPECT_TRUE(w.shown(w.find("透明标签_您未安装任何插件")));
}

TEST(ManagementCleanUp, ClearDownloadsLeavesTheRunningDownloadAndNamesWhatStayed) {
    // Two rows: one where only the running download must stay, one where the folder is read-only
    // so a.jxw cannot reach the trash either.
    struct Row {
        const char* name;
        bool read_only;  // nothing can go to the trash
        int kind;
        const char* text;
    } rows[] = {
        {"running download", false, 64, "已下载插件清理完成！"},
        {"read-only folder", true, 48, "已下载插件未能全部清理！以下文件无法移到回收站，已保留：\r\na.jxw"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PageWorld w;
        const stdfs::path jxw = w.program / "JXW";
        w.touch(jxw / "a.jxw", "A");
        w.touch(jxw / "b.jxw.part", "partial");
        // b.jxw.part counts as a running download, so it must stay where it is with its bytes and
        // never go to the trash.
        w.downloading = {"b.jxw.part"};
        w.make_page();
        w.open();
        {
            std::optional<jxtest::ReadOnlyFolder> read_only;
            if (row.read_only) read_only.emplace(jxw);
            jxtest::NoFileRights no_rights;
            w.click("透明标签_清空已下载");
        }
        EXPECT_EQ(read_bytes(jxw / "b.jxw.part"), "partial");
        EXPECT_FALSE(w.exists(w.trash_files() / "b.jxw.part"));
        // a.jxw leaves only when the folder is writable; in the read-only row it stays and the box
        // names it.
        EXPECT_EQ(w.exists(jxw / "a.jxw"), row.read_only);
        const auto shown = w.messages();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].kind, row.kind);
        EXPECT_EQ(shown[1].title, "信息：");
        EXPECT_EQ(shown[1].text, row.text);
    }
}

TEST(ManagementCleanUp, DownloadsAndTheOtherBoxAfterOk) {
    PageWorld w;
    w.touch(w.program / "JXW" / "a.jxw");
    w.touch(w.program / "JXW" / "sub" / "b.jxw");
    w.touch(w.mods() / "BoxData" / "x");
    w.make_page();
    w.open();
    // Cancel on the first question leaves a.jxw in place.
    w.boxes.push_answer(jx::MsgAnswer::Cancel);
    w.click("透明标签_清空已下载");
    EXPECT_TRUE(w.exists(w.program / "JXW" / "a.jxw"));
    w.click("透明标签_清空已下载");
    EXPECT_FALSE(w.exists(w.program / "JXW" / "a.jxw"));
    // Only files directly in JXW are cleared; sub/b.jxw stays.
    EXPECT_TRUE(w.exists(w.program / "JXW" / "sub" / "b.jxw"));
    auto shown = w.messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, 33);
    EXPECT_EQ(shown[0].text, "确定清理已下载插件？ \r\n- <确认> 继续操作 \r\n - <取消> 取消操作 ");
    EXPECT_EQ(shown[2].text, "已下载插件清理完成！");

    // The other clean-up link asks its own question and then removes BoxData under mods.
    w.click("透明标签_清空多玩");
    shown = w.messages();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[3].kind, 33);
    EXPECT_EQ(shown[4].text, "多玩插件清理完成！");
    EXPECT_EQ(shown[4].title, "多玩清理提示：");
    EXPECT_FALSE(w.exists(w.mods() / "BoxData"));
}

// ---- badge, batch and trigger -------------------------------------------------------------

namespace {

// A download manager and installer standing in for the real ones: each
// download runs on a thread of its own, writes the package, starts the
// installer with the mode the batch list gives (unless the download is
// cancelled) and then reports its end through the step's own on_end, as the
// download manager does.
struct FakeDownloads {
    // The area is set after construction because the area is built only after this object, in
    // AreaWorld's constructor.
    PageWorld& w;
    PluginsArea* area = nullptr;
    std::mutex mutex;
    // Links whose download ends without writing or installing a package; on_end is still called.
    std::vector<std::string> cancelled_links;
    std::vector<std::pair<std::string, int>> installed;  // package name, mode
    // One thread per started download, joined when the world goes.
    std::vector<std::thread> threads;

    explicit FakeDownloads(PageWorld& world) : w(world) {}
    ~FakeDownloads() {
        for (auto& t : threads) t.join();
    }

    // The id is the text after the last "=", e.g. "L?id=u1" gives "u1" and the package JXW/u1.jxw.
    // The installer mode is read from the area's batch list at install time, not when the download
    // starts.
    bool start(const std::string& link, std::function<void()> on_end) {
        std::lock_guard lock(mutex);
        threads.emplace_back([this, link, on_end = std::move(on_end)] {
            const std::string id = link.substr(link.rfind('=') + 1);
            const stdfs::path package = w.program / "JXW" / (id + ".jxw");
            const bool cancelled = std::count(cancelled_links.begin(), cancelled_links.end(), link) > 0;
            if (!cancelled) {
                jxtest::write_bytes(package, "package " + id);
                install(package, area->batch_list().installer_mode(), id);
            }
            on_end();
        });
        return true;
    }

    // The stand-in installer: records the mode, replaces the record's stamp.
    void install(const stdfs::path& package, int mode, const std::string& id) {
        {
            std::lock_guard lock(mutex);
            installed.push_back({package.filename().string(), mode});
        }
        jx::registry::edit_registry(w.game, [&](jx::registry::Registry& reg) {
            auto k = reg.find(id);
            // An unknown id changes nothing and returns false.
            if (!k) return false;
            auto rec = reg.record(*k);
            rec.author = "2024-05-09";
            reg.remove(*k);
            reg.append(rec);
            return true;
        });
        std::error_code ec;
        // The error_code form means an already-missing package does not throw.
        stdfs::remove(package, ec);
    }
};

// Fixture for a whole plugins area: a badge label, captured progress text, the auto-update setting
// and the scripted downloads, with the page taken from the area.
struct AreaWorld : PageWorld {
    QLabel* badge = nullptr;
    QString progress;
    std::string setting = "真";
    // Declared before area, so it is destroyed after area; the download threads call
    // area->batch_list(), so they must be joined while area still exists.
    FakeDownloads fake{*this};
    std::unique_ptr<PluginsArea> area;

    AreaWorld() {
        badge = new QLabel(QStringLiteral("0"), container.get());
        badge->setObjectName(QStringLiteral("透明标签_更新数量"));
        badge->hide();
        AreaServices s;
        s.page = services();
        // A single download is recorded and runs with an end callback that does nothing.
        s.page.downloads.start_plugin_download = [this](const std::string& link, bool update, const std::string&) {
            {
                std::lock_guard lock(mutex);
                downloads.push_back({link, update});
            }
            return fake.start(link, [] {});
        };
        // A batch step is recorded with the update flag set and passes on_end through, so the area
        // learns when the step ends; it always reports the step as started.
        s.page.downloads.start_batch_step = [this](const std::string& link, const std::string&,
                                                   std::function<void()> on_end) {
            {
                std::lock_guard lock(mutex);
                downloads.push_back({link, true});
            }
            fake.start(link, std::move(on_end));
            return StepStart::Started;
        };
        s.badge = badge;
        s.set_progress_text = [this](const QString& t) { progress = t; };
        s.auto_update_setting = [this] { return setting; };
        // A short trigger delay keeps the trigger test fast; its 150 ms wait is three times this.
        s.trigger_delay_ms = 50;
        area = std::make_unique<PluginsArea>(s, container.get());
        page = area->page();
        fake.area = area.get();
        container->show();
    }
    ~AreaWorld() {
        // Joining here, before the members are destroyed, ends every download thread while area
        // still exists; clearing leaves nothing for FakeDownloads' own destructor to join.
        for (auto& t : fake.threads) t.join();
        fake.threads.clear();
    }

    // Five records with links under kBase: cur is current, blk is blocked through b.txt_bak,
    // foreign has type "1" against the default "0", and u1, u2 have newer dates.
    void write_five() {
        // Links name the record's ID after "=".
        write_registry({
            w_record("cur", "2024-05-01", 1),
            w_record("u1", "2024-05-01", 2),
            w_record("blk", "2024-05-01", 3, {"mods\\b.txt"}),
            w_record("foreign", "2024-05-01", 4, {}, "1"),
            w_record("u2", "2024-05-01", 5),
        });
        touch(game / "mods" / "b.txt_bak");
        answers = {{down(1), "2024-05-01|L?id=cur"},
                   {down(2), "2024-05-09|L?id=u1"},
                   {down(3), "2024-05-09|L?id=blk"},
                   {down(4), "2024-05-09|L?id=foreign"},
                   {down(5), "2024-05-09|L?id=u2"}};
    }
    jx::registry::Record w_record(const std::string& id, const std::string& author, int n,
                                  std::vector<std::string> files = {}, const std::string& type = "0") {
        return record(id, files, author, down(n), type);
    }
    bool finished() {
        // A batch run counts as finished once its completion box has been shown.
        for (const auto& m : messages())
            if (m.text == "已完成所有插件更新！") return true;
        return false;
    }
};

}  // namespace

TEST(ManagementBatch, BadgeCountsWhatTheBatchSkipsAndTheRunEndsWithThePage) {
    AreaWorld w;
    w.write_five();
    // Four updates are counted: everything but cur, including blk and foreign, which the batch
    // later leaves alone.
    EXPECT_EQ(w.area->count_updates(), 4);
    ASSERT_TRUE(wait_until([&] { return w.badge->text() == QStringLiteral("4"); }));
    EXPECT_TRUE(w.shown(w.badge));

    // update_all is called from another thread and that thread is joined; the run itself goes on
    // through the download threads.
    std::thread([&] { w.area->update_all(); }).join();
    ASSERT_TRUE(wait_until([&] { return w.finished() && w.page_switches.load() == 1; }));
    {
        std::lock_guard lock(w.fake.mutex);
        // Only u1 and u2 are installed, both with mode 2 from the batch list; blk and foreign are
        // skipped.
        EXPECT_EQ(w.fake.installed,
                  (std::vector<std::pair<std::string, int>>{{"u1.jxw", 2}, {"u2.jxw", 2}}));
    }
    const auto shown = w.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, 64);
    EXPECT_EQ(shown[0].title, "信息：");
    // At the end the badge is hidden and the batch list is back out of batch mode with its index
    // at 0.
    EXPECT_FALSE(w.shown(w.badge));
    EXPECT_FALSE(w.area->batch_list().batch_mode());
    EXPECT_EQ(w.area->batch_list().batch_index(), 0);
    // The page shows the new stamps: the updated ones are current now.
    w.settle();
    EXPECT_EQ(w.page->record_count(), 5);
    // Slots are checked by id, not position, because installing moves each updated record to the
    // end of the registry. blk stays blocked, foreign still has its update, the rest are current.
    for (int n = 1; n <= 5; ++n) {
        const QString id = w.label("标签_ID", n)->text();
        const int expected = id == "blk" ? 3 : id == "foreign" ? 2 : 1;
        EXPECT_EQ(w.page->slot_state(n), expected) << id.toStdString();
    }
}

TEST(ManagementBatch, CancelledDownloadMovesOn) {
    AreaWorld w;
    w.write_five();
    // u1's download ends without a package; the batch still moves on to u2.
    w.fake.cancelled_links = {"L?id=u1"};
    std::thread([&] { w.area->update_all(); }).join();
    ASSERT_TRUE(wait_until([&] { return w.finished(); }));
    std::lock_guard lock(w.fake.mutex);
    EXPECT_EQ(w.fake.installed, (std::vector<std::pair<std::string, int>>{{"u2.jxw", 2}}));
    // Both downloads were started even though only one was installed.
    EXPECT_EQ(w.downloads.size(), 2u);
}

TEST(ManagementBatch, TriggerAfterTheSignInRefresh) {
    struct Row {
        bool signed_in;
        const char* setting;
        bool counted;
        bool runs;
    } rows[] = {{true, "真", true, true}, {false, "真", true, false}, {true, "假", true, false},
                {true, "", true, false},   {true, "真", false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.setting) + (row.signed_in ? " in" : " out") + (row.counted ? " counted" : ""));
        AreaWorld w;
        w.write_five();
        w.setting = row.setting;
        if (row.counted) w.area->count_updates();
        // Called from the thread that refreshed the display.
        std::thread([&] { w.area->after_sign_in_refresh(row.signed_in); }).join();
        if (row.runs) {
            ASSERT_TRUE(wait_until([&] { return w.progress == QStringLiteral("5秒后开始更新插件！"); }));
            ASSERT_TRUE(wait_until([&] { return w.finished(); }));
            EXPECT_EQ(w.downloads.size(), 2u);
        } else {
            // Three times the 50 ms trigger delay: long enough for a trigger that was wrongly
            // scheduled to show its progress text.
            QTest::qWait(150);
            EXPECT_TRUE(w.progress.isEmpty());
            EXPECT_TRUE(w.downloads.empty());
        }
    }
}

// ---- against the demo site -------------------------------------------------------------------

TEST(ManagementDemoSite, DateAnswersOfTheSite) {
    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();
    PageWorld w;
    // Set before make_page because services() copies site_base when the page is made.
    w.site_base = site.base();
    w.http_get = [](const std::string& address) { return jx::site::http_request(address); };
    w.write_registry({
        w.record("sniper", {}, "2024-05-01", site.base() + "/down/1.html"),
        w.record("allinone", {}, "2024-01-01", site.base() + "/down/2.html"),
    });
    w.make_page();
    w.open();
    // sniper's Author matches the site's date, so it is current; allinone's older Author gives an
    // update with the site's download link.
    EXPECT_EQ(w.page->slot_state(1), 1);
    EXPECT_EQ(w.page->slot_state(2), 2);
    EXPECT_EQ(w.label("标签_url", 2)->text().toStdString(), site.base() + "/plus/download.php?aid=2");

    // The site moves plug-in 1 forward; the next opening shows its update.
    EXPECT_FALSE(site.control("stamp?aid=1").empty());
    w.open();
    EXPECT_EQ(w.page->slot_state(1), 2);

    // count_updates asks the region's address.
    DateSource source{[](const std::string& a) { return jx::site::http_request(a); }, site.base()};
    // Two updates for the "asia" region: both records are behind the site's dates now.
    EXPECT_EQ(count_updates(w.place(), "asia", source), 2);
    // Makes the site answer date.php with status 500; the "china" count then finds no updates.
    site.control("fail?path=/wot/date.php&status=500");
    EXPECT_EQ(count_updates(w.place(), "china", source), 0);
    // With every query failing, both slots show state 1 and the page still fills.
    w.open();  // a failing query is no update; the fill goes on
    EXPECT_EQ(w.page->slot_state(1), 1);
    EXPECT_EQ(w.page->slot_state(2), 1);
}
