// The sign-in against the demo site: the site's answers, the empty-field
// checks, a password with "&", "+" and a Chinese character, the user page,
// the sign-out; and the sign-in window with the signed-in display
// (offscreen): its controls, the remembered password kept out of every file
// in clear, and a settings file taken to another account.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <atomic>
#include <fstream>
#include <sstream>

#include "box/account/account_display.h"
#include "box/account/password_vault.h"
#include "box/account/sign_in_logic.h"
#include "box/account/sign_in_window.h"
#include "site/cookie_store.h"
#include "site/http_client.h"
#include "site/sign_in.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/site/site_env.h"
#include "widgets/picture_button.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

using namespace jx::box::account;
using jx::site::SignInOutcome;
using jxtest::SiteEnvironment;

JXTEST_SITE_ENVIRONMENT();

namespace {

using jxtest::qt_app;
using jxtest::wait_until;

// Shorthand for the demo site process that the environment shares across all tests.
jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }

// The captcha the site expects from this box (its session cookie is in the
// shared store since the last picture).
std::string current_captcha() {
    // The cookie header for the site's root names this session, so the site answers with that
    // session's expected captcha; fetch_captcha must run first.
    return site().control("captcha", jx::site::CookieStore::instance().header_for(site().url("/")));
}

void sign_out_at_site() { jx::site::request_sign_out(); }

// The real account pages, counting what is sent.
struct CountingSite {
    // Atomic, so the counts stay consistent if the account code calls these callbacks from a
    // thread other than the test's.
    std::atomic<int> posts{0};
    std::atomic<int> captchas{0};
    std::atomic<int> sign_outs{0};
    // The returned AccountSite captures this, so the CountingSite must outlive it; in Area the
    // counting member is declared before the display and is therefore destroyed after it.
    AccountSite site() {
        AccountSite s;
        s.post_sign_in = [this](const std::string& body) {
            ++posts;
            return jx::site::post_sign_in(body);
        };
        s.fetch_captcha = [this] {
            ++captchas;
            return jx::site::fetch_captcha();
        };
        s.request_sign_out = [this] {
            ++sign_outs;
            jx::site::request_sign_out();
        };
        return s;
    }
};

// A program folder of its own, no session bus, scripted message boxes.
struct AccountOnSite : ::testing::Test {
    jxtest::TempDir dir;
    jx::ScriptedMessageBoxes boxes;
    void SetUp() override {
        // The Qt application must exist before any widget in the test is made.
        qt_app();
        std::filesystem::create_directories(dir.path() / "program");
        jx::platform::set_program_folder(dir.path() / "program");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Messages go to the scripted boxes, so tests read them from boxes.shown(); TearDown
        // unsets the pointer because boxes dies with the fixture.
        jx::set_message_boxes(&boxes);
        ASSERT_TRUE(site().started()) << site().error();
        // Every test starts signed out at the site, whatever the previous test left in the shared
        // cookie store.
        sign_out_at_site();
    }
    void TearDown() override {
        jx::set_message_boxes(nullptr);
        jx::platform::set_program_folder({});
    }
};

// The frame's sign-in labels, as the main window places them.
struct Frame {
    QWidget window;
    QLabel* account = new QLabel(QStringLiteral("获取用户名"), &window);
    QLabel* sign_in = new QLabel(QStringLiteral("[登录]"), &window);
    QLabel* sign_out = new QLabel(QStringLiteral("[注销]"), &window);
    QLabel* register_link = new QLabel(QStringLiteral("[注册]"), &window);
    QLabel* user_name = new QLabel(QStringLiteral("欢迎使用Tarvel盒子！"), &window);
    // The geometry is the signed-out layout: the sign-in and sign-out labels share x 142, and the
    // account and sign-out labels start hidden, which shows_signed_out checks.
    Frame() {
        window.resize(1016, 730);
        account->setGeometry(155, 12, 77, 16);
        sign_in->setGeometry(142, 12, 48, 16);
        sign_out->setGeometry(142, 12, 42, 16);
        register_link->setGeometry(181, 12, 42, 16);
        user_name->setGeometry(12, 170, 112, 16);
        account->hide();
        sign_out->hide();
        window.show();
    }
    // The order here must match DisplayLabels, which is built by position from this braced list.
    DisplayLabels labels() { return {account, sign_in, sign_out, register_link, user_name}; }
};

struct Area {
    Frame frame;
    AccountState state;
    CountingSite counting;
    std::vector<std::string> opened;
    int reloads = 0;
    int triggers = 0;
    std::unique_ptr<AccountDisplay> display;
    // Members are built in declaration order, so the counting site, the URL list and the counters
    // exist before the display whose callbacks point at them.
    Area() {
        AccountServices s;
        s.site = counting.site();
        s.open_url = [this](const std::string& url) { opened.push_back(url); };
        s.reload_catalogue = [this] { ++reloads; };
        s.after_signed_in_refresh = [this] { ++triggers; };
        display = std::make_unique<AccountDisplay>(state, frame.labels(), &frame.window, std::move(s));
    }
    // A window that is still open is deleted only once busy() is false, and before the display is
    // reset.
    ~Area() {
        if (auto* d = display->sign_in_window()) {
            wait_until([d] { return !d->busy(); });
            delete d;
        }
        display.reset();
    }

    // Returns the window once its first captcha has loaded, or nullptr when the display made none.
    SignInWindow* open() {
        display->open_sign_in();
        SignInWindow* w = display->sign_in_window();
        if (w) wait_until([w] { return w->captchas_loaded() > 0; });
        return w;
    }
    template <class T>
    T* find(const char* name) {
        auto* w = display->sign_in_window();
        return w ? w->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    }
    // Types the fields (captcha: the one the site expects) and presses the
    // sign-in button; waits until the attempt is answered.
    void sign_in(const std::string& account, const std::string& password, bool right_captcha = true) {
        find<QLineEdit>("编辑框_帐号")->setText(QString::fromStdString(account));
        find<QLineEdit>("编辑框_密码")->setText(QString::fromStdString(password));
        find<QLineEdit>("编辑框_验证码")->setText(QString::fromStdString(right_captcha ? current_captcha() : "zzzz"));
        auto* w = display->sign_in_window();
        bool finished = false;
        QObject context;
        QObject::connect(w, &SignInWindow::signInFinished, &context, [&] { finished = true; });
        QTest::mouseClick(find<jx::PictureButton>("图形按钮_登录"), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return finished; }));
    }

    // When signed in, the sign-in and sign-out labels both sit at x 238, and of the four header
    // labels only the account and sign-out labels are visible.
    bool shows_signed_in() const {
        return !frame.sign_in->isVisibleTo(&frame.window) && !frame.register_link->isVisibleTo(&frame.window) &&
               frame.account->isVisibleTo(&frame.window) && frame.sign_out->isVisibleTo(&frame.window) &&
               frame.sign_in->x() == 238 && frame.sign_out->x() == 238;
    }
    // This check also requires the user-name label to show the default greeting again.
    bool shows_signed_out() const {
        return frame.sign_in->isVisibleTo(&frame.window) && frame.register_link->isVisibleTo(&frame.window) &&
               !frame.account->isVisibleTo(&frame.window) && !frame.sign_out->isVisibleTo(&frame.window) &&
               frame.sign_in->x() == 142 && frame.sign_out->x() == 142 &&
               frame.user_name->text() == QStringLiteral("欢迎使用Tarvel盒子！");
    }
};

// Every file below `root` that holds one of `needles`.
std::vector<std::string> files_holding(const std::filesystem::path& root, const std::vector<std::string>& needles) {
    std::vector<std::string> hits;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string bytes = jxtest::read_bytes(it->path());
        for (const auto& n : needles)
            if (bytes.find(n) != std::string::npos) hits.push_back(it->path().string());
    }
    return hits;
}

}  // namespace

// ---- The site's answers --------------------------------------------------------

TEST_F(AccountOnSite, SiteAnswersGiveTheirOutcomes) {
    // Each row gives the account, the password, whether to type the expected captcha or zzzz, and
    // the outcome and name the site answers; the name is empty for every failure.
    const struct {
        const char* account;
        const char* password;
        bool right_captcha;
        SignInOutcome outcome;
        const char* name;
    } rows[] = {
        {"tarvel", "tank123", false, SignInOutcome::WrongCaptcha, ""},
        {"tarvel", "   ", true, SignInOutcome::EmptyPassword, ""},  // only spaces: trimmed to nothing
        {"nobody", "tank123", true, SignInOutcome::UnknownUser, ""},
        {"locked", "tank123", true, SignInOutcome::Locked, ""},
        {"tarvel", "tank124", true, SignInOutcome::WrongPassword, ""},
        {"tarvel", "tank123", true, SignInOutcome::Success, "Tarvel坦克手"},
        {" 坦克兵 ", "tank123", true, SignInOutcome::Success, "坦克兵一号"},
        {"special", "p&ss+w0rd 1", true, SignInOutcome::Success, "特殊密码玩家"},
        {"cnpass", "坦克&tank+1", true, SignInOutcome::Success, "中文密码玩家"},
    };
    const AccountSite real;
    for (const auto& r : rows) {
        // A fresh captcha per row keeps current_captcha tied to this session, and the sign-out
        // after each row makes every attempt start signed out.
        ASSERT_FALSE(real.fetch_captcha().empty());
        const SignInAttempt a = attempt_sign_in(real, r.account, r.password, r.right_captcha ? current_captcha() : "zzzz");
        EXPECT_EQ(a.outcome, r.outcome) << r.account << " / " << r.password;
        EXPECT_EQ(a.name, r.name) << r.account;
        sign_out_at_site();
    }
    // An unreachable site: no answer, so the attempt failed.
    site().control("fail?path=/user/index_do.php&drop=1");
    real.fetch_captcha();
    EXPECT_EQ(attempt_sign_in(real, "tarvel", "tank123", current_captcha()).outcome, SignInOutcome::Failed);
    site().control("fail?clear=1");
}

TEST_F(AccountOnSite, CheckReadsTheUserPageAndSignOutEndsIt) {
    AccountState state;
    const AccountSite real;
    // With no sign-in, the check returns an empty name and leaves the state signed out.
    EXPECT_EQ(sign_in_check(real, state), "");
    EXPECT_FALSE(state.signed_in());

    real.fetch_captcha();
    ASSERT_EQ(attempt_sign_in(real, "坦克兵", "tank123", current_captcha()).outcome, SignInOutcome::Success);
    // A start-up check now finds the sign-in the site keeps in its cookie.
    EXPECT_EQ(sign_in_check(real, state), "坦克兵一号");
    EXPECT_TRUE(state.signed_in());

    // After the sign-out, the same check finds nothing and clears the state again.
    real.request_sign_out();
    EXPECT_EQ(sign_in_check(real, state), "");
    EXPECT_FALSE(state.signed_in());
}

// ---- The window --------------------------------------------------------------------

TEST_F(AccountOnSite, WindowHasEveryControlInPlace) {
    Area area;
    SignInWindow* w = area.open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QStringLiteral("JXlogin"));
    EXPECT_EQ(w->size(), QSize(452, 320));
    EXPECT_TRUE(w->isModal());
    // A null text means the row checks only the geometry, as for the picture, the boxes and the
    // buttons.
    const struct {
        const char* name;
        QRect geometry;
        const char* text;
    } rows[] = {
        {"透明标签_标题", {10, 16, 136, 16}, "用户登录"},
        {"编辑框_帐号", {152, 90, 184, 26}, ""},
        {"编辑框_密码", {152, 130, 184, 26}, ""},
        {"编辑框_验证码", {200, 181, 104, 25}, ""},
        {"图片框_验证码", {113, 175, 79, 35}, nullptr},
        {"透明标签_刷新验证码", {-1, 1, 79, 35}, nullptr},  // inside the picture
        {"选择框_记住密码", {117, 224, 19, 24}, nullptr},
        {"透明标签_记住密码", {133, 229, 51, 12}, "记住密码"},
        {"选择框_自动登录", {208, 224, 16, 24}, nullptr},
        {"透明标签_自动登录", {224, 229, 53, 12}, "自动登录"},
        {"图形按钮_登录", {72, 262, 300, 40}, nullptr},
        {"透明标签_登录中", {190, 304, 72, 16}, "登录中..."},
        {"透明标签_注册", {358, 86, 100, 32}, "注册账号"},
        {"透明标签_忘记", {358, 124, 100, 32}, "忘记密码？"},
        {"图形按钮_关闭", {418, 6, 28, 28}, nullptr},
    };
    for (const auto& r : rows) {
        auto* c = w->findChild<QWidget*>(QString::fromUtf8(r.name));
        ASSERT_NE(c, nullptr) << r.name;
        // Geometry is relative to each control's parent, which is why the refresh label sits at
        // -1, 1 inside the picture.
        EXPECT_EQ(c->geometry(), r.geometry) << r.name;
        if (auto* l = qobject_cast<QLabel*>(c); l && r.text) EXPECT_EQ(l->text().toStdString(), r.text);
        if (auto* e = qobject_cast<QLineEdit*>(c); e && r.text) EXPECT_EQ(e->text().toStdString(), r.text);
    }
    // The refresh label is a child of the captcha picture and spans its full 79 by 35, so a click
    // anywhere on the picture lands on the label.
    EXPECT_EQ(area.find<QLabel>("透明标签_刷新验证码")->parentWidget(), area.find<QLabel>("图片框_验证码"));
    EXPECT_EQ(area.find<QLineEdit>("编辑框_密码")->echoMode(), QLineEdit::Password);
    // First start: both boxes ticked, empty fields; the captcha is shown.
    EXPECT_TRUE(area.find<QCheckBox>("选择框_记住密码")->isChecked());
    EXPECT_TRUE(area.find<QCheckBox>("选择框_自动登录")->isChecked());
    EXPECT_FALSE(area.find<QLabel>("图片框_验证码")->pixmap().isNull());
    EXPECT_FALSE(area.find<QLabel>("透明标签_登录中")->isVisible());

    // A click on the picture loads another captcha.
    const int loaded = w->captchas_loaded();
    QTest::mouseClick(area.find<QLabel>("透明标签_刷新验证码"), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return w->captchas_loaded() > loaded; }));

    // The password-reset link opens the site's page; the window stays.
    QTest::mouseClick(area.find<QLabel>("透明标签_忘记"), Qt::LeftButton);
    // The area records each opened URL instead of opening it.
    ASSERT_EQ(area.opened.size(), 1u);
    EXPECT_EQ(area.opened[0], site().url("/user/resetpassword.php"));
    EXPECT_NE(area.display->sign_in_window(), nullptr);
    // The registration link opens its page and closes the window.
    QTest::mouseClick(area.find<QLabel>("透明标签_注册"), Qt::LeftButton);
    ASSERT_EQ(area.opened.size(), 2u);
    EXPECT_EQ(area.opened[1], site().url("/user/index_do.php?fmdo=user&dopost=regnew"));
    EXPECT_TRUE(wait_until([&] { return area.display->sign_in_window() == nullptr; }));
    // Closing through the registration link triggers one catalogue reload and leaves the frame in
    // the signed-out layout.
    EXPECT_EQ(area.reloads, 1);
    EXPECT_TRUE(area.shows_signed_out());
}

TEST_F(AccountOnSite, EmptyFieldsAreRefusedWithoutARequest) {
    // The account is checked first: with all three fields empty, the account message is the only
    // one shown.
    const struct {
        const char* account;
        const char* password;
        const char* captcha;
        const char* message;
    } rows[] = {
        {"", "tank123", "abcd", "帐号不能为空！"},
        {"", "", "", "帐号不能为空！"},
        {"tarvel", "", "abcd", "密码不能为空！"},
        {"tarvel", "tank123", "", "验证码不能为空！"},
    };
    Area area;
    SignInWindow* w = area.open();
    ASSERT_NE(w, nullptr);
    for (const auto& r : rows) {
        boxes.clear();
        const int loaded = w->captchas_loaded();
        area.find<QLineEdit>("编辑框_帐号")->setText(QString::fromUtf8(r.account));
        area.find<QLineEdit>("编辑框_密码")->setText(QString::fromUtf8(r.password));
        area.find<QLineEdit>("编辑框_验证码")->setText(QString::fromUtf8(r.captcha));
        QTest::keyClick(area.find<QLineEdit>("编辑框_验证码"), Qt::Key_Return);  // Enter signs in too
        // Each row shows exactly one message, with the same kind and title for every empty field,
        // and each refusal also loads a new captcha.
        ASSERT_EQ(boxes.shown().size(), 1u) << r.message;
        EXPECT_EQ(boxes.shown()[0].text, r.message);
        EXPECT_EQ(boxes.shown()[0].kind, 48);
        EXPECT_EQ(boxes.shown()[0].title, "信息：");
        EXPECT_TRUE(wait_until([&] { return w->captchas_loaded() > loaded; })) << "captcha reloaded";
    }
    // None of the four rows reached the site, and the window stays open.
    EXPECT_EQ(area.counting.posts.load(), 0);
    EXPECT_NE(area.display->sign_in_window(), nullptr);
    EXPECT_FALSE(area.state.signed_in());
}

TEST_F(AccountOnSite, WrongPasswordKeepsTheWindowAndLockedAccountClosesIt) {
    Area area;
    SignInWindow* w = area.open();
    ASSERT_NE(w, nullptr);
    const int loaded = w->captchas_loaded();
    // A wrong password shows one message, loads a new captcha and keeps the same window.
    area.sign_in("tarvel", "nope");
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "密码错误！");
    EXPECT_TRUE(wait_until([&] { return w->captchas_loaded() > loaded; }));
    EXPECT_EQ(area.display->sign_in_window(), w);

    boxes.clear();
    // The locked account answers with a message of another kind and closes the window, leaving the
    // frame signed out.
    area.sign_in("locked", "tank123");
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "您的帐号已被锁定！如有疑问请联系管理员！");
    EXPECT_EQ(boxes.shown()[0].kind, 64);
    EXPECT_TRUE(wait_until([&] { return area.display->sign_in_window() == nullptr; }));
    EXPECT_FALSE(area.state.signed_in());
    EXPECT_TRUE(area.shows_signed_out());
    // Both attempts were posted, so each outcome came from the site and not from the field checks.
    EXPECT_EQ(area.counting.posts.load(), 2);
}

TEST_F(AccountOnSite, PressesWhileASignInRunsAreIgnored) {
    Area area;
    SignInWindow* w = area.open();
    ASSERT_NE(w, nullptr);
    // Slows the sign-in post by 1500 so the presses below land while the attempt runs.
    site().control("fail?path=/user/index_do.php&delay_ms=1500");
    area.find<QLineEdit>("编辑框_帐号")->setText(QStringLiteral("tarvel"));
    area.find<QLineEdit>("编辑框_密码")->setText(QStringLiteral("tank123"));
    area.find<QLineEdit>("编辑框_验证码")->setText(QString::fromStdString(current_captcha()));
    bool finished = false;
    QObject context;
    QObject::connect(w, &SignInWindow::signInFinished, &context, [&] { finished = true; });
    QTest::mouseClick(area.find<jx::PictureButton>("图形按钮_登录"), Qt::LeftButton);
    // While busy, the window shows its in-progress label.
    EXPECT_TRUE(w->busy());
    EXPECT_TRUE(area.find<QLabel>("透明标签_登录中")->isVisible());
    // Another press, Enter, the close button and Escape while the site thinks.
    QTest::mouseClick(area.find<jx::PictureButton>("图形按钮_登录"), Qt::LeftButton);
    QTest::keyClick(area.find<QLineEdit>("编辑框_密码"), Qt::Key_Return);
    QTest::mouseClick(area.find<jx::PictureButton>("图形按钮_关闭"), Qt::LeftButton);
    QTest::keyClick(w, Qt::Key_Escape);
    // Neither the close button nor Escape closed the window during the attempt.
    EXPECT_EQ(area.display->sign_in_window(), w);
    ASSERT_TRUE(wait_until([&] { return finished; }));
    // The delay is cleared before the remaining checks so later tests are not slowed.
    site().control("fail?clear=1");
    // Only the first press was posted; after the answer, the window closes and the frame shows the
    // signed-in layout.
    EXPECT_EQ(area.counting.posts.load(), 1);
    EXPECT_TRUE(wait_until([&] { return area.display->sign_in_window() == nullptr; }));
    EXPECT_TRUE(area.state.signed_in());
    EXPECT_TRUE(area.shows_signed_in());
}

TEST_F(AccountOnSite, SignInShowsTheNameAndSignOutTakesItBack) {
    Area area;
    ASSERT_NE(area.open(), nullptr);
    // The password reaches the site intact: "&", "+" and a Chinese character.
    area.sign_in("cnpass", "坦克&tank+1");
    // A successful sign-in shows no message.
    EXPECT_TRUE(boxes.shown().empty());
    ASSERT_TRUE(wait_until([&] { return area.display->sign_in_window() == nullptr; }));
    EXPECT_TRUE(area.state.signed_in());
    EXPECT_EQ(area.state.name(), "中文密码玩家");
    EXPECT_TRUE(area.shows_signed_in());
    EXPECT_EQ(area.frame.account->text(), QStringLiteral("cnpass"));  // the account name of the settings
    EXPECT_EQ(area.frame.user_name->text(), QStringLiteral("中文密码玩家"));
    // What the site and the settings say is shown as written, never as markup.
    EXPECT_EQ(area.frame.user_name->textFormat(), Qt::PlainText);
    EXPECT_EQ(area.frame.account->textFormat(), Qt::PlainText);
    // A sign-in reloads the catalogue once and fires the after-sign-in callback once.
    EXPECT_EQ(area.reloads, 1);
    EXPECT_EQ(area.triggers, 1);  // the plug-in updates' trigger after a sign-in
    // The site itself reports the name, so the sign-in is held there and not only in the state.
    EXPECT_EQ(jx::site::fetch_signed_in_name(), "中文密码玩家");

    // The name and the account open the player's page.
    QTest::mouseClick(area.frame.user_name, Qt::LeftButton);
    QTest::mouseClick(area.frame.account, Qt::LeftButton);
    ASSERT_EQ(area.opened.size(), 2u);
    // Only the first URL is compared, but both clicks must have opened one.
    EXPECT_EQ(area.opened[0], site().url("/user/"));

    bool out = false;
    QObject context;
    // The test waits for the signedOut signal before it checks the counts and labels.
    QObject::connect(area.display.get(), &AccountDisplay::signedOut, &context, [&] { out = true; });
    QTest::mouseClick(area.frame.sign_out, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return out; }));
    EXPECT_EQ(area.counting.sign_outs.load(), 1);
    EXPECT_FALSE(area.state.signed_in());
    EXPECT_TRUE(area.shows_signed_out());
    // Signing out reloads the catalogue a second time.
    EXPECT_EQ(area.reloads, 2);
    EXPECT_EQ(jx::site::fetch_signed_in_name(), "");  // the site agrees
}

TEST_F(AccountOnSite, StartUpCheckAndRefreshFromAWorkerThread) {
    Area area;
    const AccountSite real;
    real.fetch_captcha();
    ASSERT_EQ(attempt_sign_in(real, "tarvel", "tank123", current_captcha()).outcome, SignInOutcome::Success);
    jx::write_setting("用户", "用户名", "tarvel");

    std::string name;
    // Both calls run off the GUI thread; the labels are checked only through wait_until, so the
    // display may update them later on the GUI thread.
    std::thread worker([&] {
        name = area.display->sign_in_check();
        area.display->refresh_sign_in_display();
    });
    worker.join();
    EXPECT_EQ(name, "Tarvel坦克手");
    EXPECT_TRUE(area.display->is_signed_in());
    EXPECT_TRUE(wait_until([&] { return area.shows_signed_in(); }));
    // The account label shows the user name written to the settings above, and the user-name label
    // shows the name the site returned.
    EXPECT_EQ(area.frame.account->text(), QStringLiteral("tarvel"));
    EXPECT_EQ(area.frame.user_name->text(), QStringLiteral("Tarvel坦克手"));
}

TEST_F(AccountOnSite, RememberedPasswordIsNeverInAFileInClearAndStaysWithItsUser) {
    const std::string password = "坦克&tank+1";
    {
        Area area;
        // This first opening signs in with both boxes ticked by default, which stores the
        // password.
        ASSERT_NE(area.open(), nullptr);
        area.sign_in("cnpass", password);
        ASSERT_TRUE(wait_until([&] { return area.display->sign_in_window() == nullptr; }));
        ASSERT_TRUE(area.state.signed_in());
    }
    EXPECT_EQ(jx::read_setting("用户", "记住密码"), "真");
    EXPECT_EQ(jx::read_setting("用户", "用户名"), "cnpass");
    // The stored password must begin with 1:, checked as a prefix by rfind from position 0.
    EXPECT_EQ(jx::read_setting("用户", "密码").rfind("1:", 0), 0u);

    // The password is searched for in UTF-8, in GBK and in URL-encoded GBK, and its ASCII tail
    // both raw and URL-encoded; none of these may appear in any file under the home or program
    // folder.
    const std::vector<std::string> forms = {password, jx::utf8_to_gbk(password), jx::url_encode(jx::utf8_to_gbk(password)),
                                            "tank+1", "tank%2B1"};
    EXPECT_EQ(files_holding(SiteEnvironment::home(), forms), std::vector<std::string>{});
    EXPECT_EQ(files_holding(dir.path() / "program", forms), std::vector<std::string>{});
    // The key file must be readable and writable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(default_key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next opening fills both fields.
    {
        Area area;
        ASSERT_NE(area.open(), nullptr);
        // With the key still present, both fields are filled, and the password field holds the
        // original text.
        EXPECT_EQ(area.find<QLineEdit>("编辑框_帐号")->text(), QStringLiteral("cnpass"));
        EXPECT_EQ(area.find<QLineEdit>("编辑框_密码")->text().toStdString(), password);
    }

    // The settings file taken to another account, where this key is absent:
    // the window opens with the account and an empty password, and no message.
    jxtest::TempDir other;
    // Only config.ini is copied, and XDG_DATA_HOME is changed below, so the key used above is
    // absent here.
    std::filesystem::create_directories(other.path() / "program" / "Config");
    std::filesystem::copy_file(dir.path() / "program" / "Config" / "config.ini",
                               other.path() / "program" / "Config" / "config.ini");
    // Saved so the environment can be restored for later tests at the end.
    const std::string data_home = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (other.path() / "data").c_str(), 1);
    jx::platform::set_program_folder(other.path() / "program");
    boxes.clear();
    {
        Area area;
        ASSERT_NE(area.open(), nullptr);
        EXPECT_EQ(area.find<QLineEdit>("编辑框_帐号")->text(), QStringLiteral("cnpass"));
        // Without the key, the password field stays empty while the account is filled, the
        // remember box stays ticked and no message is shown.
        EXPECT_EQ(area.find<QLineEdit>("编辑框_密码")->text(), QString());
        EXPECT_TRUE(area.find<QCheckBox>("选择框_记住密码")->isChecked());
    }
    EXPECT_TRUE(boxes.shown().empty());
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
}

TEST_F(AccountOnSite, StayBoxTicksRememberWithoutStoringThePassword) {
    // All three settings are written before the window opens, so it starts with both boxes
    // unticked.
    jx::write_setting("用户", "记住密码", "假");
    jx::write_setting("用户", "自动登录", "假");
    jx::write_setting("用户", "用户名", "tarvel");
    Area area;
    ASSERT_NE(area.open(), nullptr);
    auto* remember = area.find<QCheckBox>("选择框_记住密码");
    auto* stay = area.find<QCheckBox>("选择框_自动登录");
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(stay->isChecked());
    // With remember off, the account field is not filled even though a user name is stored.
    EXPECT_EQ(area.find<QLineEdit>("编辑框_帐号")->text(), QString());  // not remembered: empty

    area.find<QLineEdit>("编辑框_密码")->setText(QStringLiteral("tank123"));
    // Ticking stay also ticks remember in the window, yet only the stay setting becomes true, and
    // no password is stored.
    QTest::mouseClick(area.find<QLabel>("透明标签_自动登录"), Qt::LeftButton);  // the label toggles the box
    EXPECT_TRUE(stay->isChecked());
    EXPECT_TRUE(remember->isChecked());
    EXPECT_EQ(jx::read_setting("用户", "自动登录"), "真");
    EXPECT_EQ(jx::read_setting("用户", "记住密码"), "假");
    EXPECT_EQ(jx::read_setting("用户", "密码"), "");

    // Clicking the remember label unticks it; the setting was already false.
    QTest::mouseClick(area.find<QLabel>("透明标签_记住密码"), Qt::LeftButton);  // off again
    EXPECT_FALSE(remember->isChecked());
    EXPECT_EQ(jx::read_setting("用户", "记住密码"), "假");
    // A direct click ticks remember again, and now both the setting and a stored password are
    // written while the password field still holds tank123.
    remember->click();
    EXPECT_EQ(jx::read_setting("用户", "记住密码"), "真");
    EXPECT_NE(jx::read_setting("用户", "密码"), "");
}
