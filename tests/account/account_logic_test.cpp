// The sign-in logic without a site: the answer table, the form body, the user
// page, the signed-in state's two writers, the remembered password and its
// key, and what the window opens with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "box/account/account_state.h"
#include "box/account/password_vault.h"
#include "box/account/sign_in_logic.h"
#include "site/sign_in.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/support/temp_dir.h"
#include "widgets/workers.h"

using namespace jx::box::account;
using jx::site::SignInOutcome;

namespace {

std::string gbk(const std::string& utf8) { return jx::utf8_to_gbk(utf8); }

// A program folder and a data folder of the test's own; no session bus.
struct World {
    jxtest::TempDir dir;
    World() {
        std::filesystem::create_directories(dir.path() / "program");
        jx::platform::set_program_folder(dir.path() / "program");
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        ::setenv("HOME", dir.path().c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~World() { jx::platform::set_program_folder({}); }
    std::filesystem::path key_file() const { return dir.path() / "data" / "tarvel-box" / "password.key"; }
};

PasswordVault file_vault(const std::filesystem::path& key) {
    std::vector<std::unique_ptr<KeySource>> sources;
    sources.push_back(key_file_source(key));
    return PasswordVault(std::move(sources));
}

}  // namespace

TEST(AccountAnswer, FirstMatchingRowWins) {
    const struct {
        const char* answer;
        SignInOutcome outcome;
    } rows[] = {
        {"验证码错误！请返回重新输入。", SignInOutcome::WrongCaptcha},
        {"密码错误，验证码错误", SignInOutcome::WrongCaptcha},  // both: the captcha row comes first
        {"密码不能为空！", SignInOutcome::EmptyPassword},
        {"您的帐号已被封停", SignInOutcome::Locked},
        {"您的帐号已被锁定，如有疑问请联系管理员。", SignInOutcome::Locked},
        {"用户名不存在！密码错误", SignInOutcome::UnknownUser},
        {"密码错误，请重新输入！", SignInOutcome::WrongPassword},
        {"密码错误 成功", SignInOutcome::WrongPassword},
        {"成功登录，正在转向会员中心...", SignInOutcome::Success},
        {"<html>系统繁忙</html>", SignInOutcome::Failed},
        {"", SignInOutcome::Failed},  // the site was not reached
    };
    for (const auto& r : rows) EXPECT_EQ(jx::site::classify_sign_in_answer(gbk(r.answer)), r.outcome) << r.answer;
    // The site's pages are GBK: the same phrase in UTF-8 bytes is not a match.
    EXPECT_EQ(jx::site::classify_sign_in_answer("成功"), SignInOutcome::Failed);
}

TEST(AccountAnswer, EachOutcomeLeadsToItsMessageAndStep) {
    using T = AnswerStep::Then;
    const struct {
        SignInOutcome outcome;
        const char* message;
        int icon;
        T then;
    } rows[] = {
        {SignInOutcome::WrongCaptcha, "验证码错误！", 48, T::ReloadCaptcha},
        {SignInOutcome::EmptyPassword, "密码不能为空！", 48, T::ReloadCaptcha},
        {SignInOutcome::Locked, "您的帐号已被锁定！如有疑问请联系管理员！", 64, T::CloseWindow},
        {SignInOutcome::UnknownUser, "用户名不存在！", 64, T::ReloadCaptcha},
        {SignInOutcome::WrongPassword, "密码错误！", 48, T::ReloadCaptcha},
        {SignInOutcome::Success, "", 0, T::SignedIn},
        {SignInOutcome::Failed, "登录失败，请重试！", 48, T::ReloadCaptcha},
    };
    for (const auto& r : rows) {
        const AnswerStep step = step_for(r.outcome);
        EXPECT_EQ(step.message, r.message);
        EXPECT_EQ(step.icon, r.icon) << r.message;
        EXPECT_EQ(step.then, r.then) << r.message;
    }
}

TEST(AccountForm, BodyIsPercentEncodedGbkOfTrimmedFields) {
    // "&", "+", "=", a space inside and a Chinese character survive; spaces
    // at both ends go.
    EXPECT_EQ(jx::site::sign_in_form_body(" 坦克兵 ", "坦克&tank+1 =x", " ab12 "),
              "fmdo=login&dopost=login&gourl=&userid=%CC%B9%BF%CB%B1%F8&pwd=%CC%B9%BF%CB%26tank%2B1%20%3Dx"
              "&vdcode=ab12&keeptime=604800");
    EXPECT_EQ(first_missing_field("", "", ""), MissingField::Account);
    EXPECT_EQ(first_missing_field("a", "", ""), MissingField::Password);
    EXPECT_EQ(first_missing_field("a", "b", ""), MissingField::Captcha);
    EXPECT_EQ(first_missing_field("a", "b", "c"), MissingField::None);
    EXPECT_STREQ(missing_field_message(MissingField::Captcha), "验证码不能为空！");
}

TEST(AccountUserPage, NameStartsElevenBytesAfterTheMarker) {
    const std::string marker = "<span class=\"loginuser\" id=\"islogin\"";
    const struct {
        std::string page;
        std::string name;
    } rows[] = {
        {"<p>" + marker + " data-usr=\"" + gbk("坦克手") + "\">x</span>", "坦克手"},
        {marker + "12345678901Tarvel\">", "Tarvel"},
        {marker + "12345678901\">", ""},
        {marker + "12345678901Tarvel", ""},  // no end
        {marker + " data", ""},              // shorter than the skip
        {"<span class=\"loginuser\" id=\"other\" data-usr=\"x\">", ""},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(jx::site::signed_in_name_from_page(r.page), r.name) << r.page;
}

TEST(AccountState, ALateCheckNeverUndoesTheSignOutMadeMeanwhile) {
    AccountState state;
    const auto ticket = state.begin_check();
    state.set_signed_out();  // the player, while the check waits for the site
    EXPECT_FALSE(state.commit_check(ticket, "Tarvel坦克手"));
    EXPECT_FALSE(state.signed_in());

    const auto fresh = state.begin_check();
    EXPECT_TRUE(state.commit_check(fresh, "Tarvel坦克手"));
    EXPECT_EQ(state.get().name, "Tarvel坦克手");
    EXPECT_TRUE(state.signed_in());

    // A sign-in without a name still counts as signed in.
    state.set_signed_in("");
    EXPECT_TRUE(state.signed_in());
    EXPECT_EQ(state.name(), "");
}

TEST(AccountVault, RoundTripWithAFreshNonceEachTime) {
    World w;
    PasswordVault vault = file_vault(w.key_file());
    const std::string password = "坦克&tank+1 =x";
    const std::string a = vault.encipher(password);
    const std::string b = vault.encipher(password);
    ASSERT_EQ(a.rfind("1:", 0), 0u) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find(password), std::string::npos);
    EXPECT_EQ(a.find_first_of("\r\n"), std::string::npos);  // one line of the settings file
    EXPECT_EQ(vault.decipher(a), password);
    EXPECT_EQ(vault.decipher(b), password);

    // The key file: 32 bytes, the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(w.key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(vault.encipher(""), "");
}

TEST(AccountVault, TextsThatCannotBeOpenedGiveAnEmptyPassword) {
    World w;
    PasswordVault vault = file_vault(w.key_file());
    const std::string stored = vault.encipher("tank123");
    std::string flipped = stored;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';

    jxtest::TempDir other;
    PasswordVault elsewhere = file_vault(other.path() / "password.key");  // another user's key
    const std::string rows[] = {"", "tank123", "1:", "1:!!!", "1:AAAA", flipped, stored.substr(0, stored.size() - 4)};
    for (const auto& r : rows) EXPECT_EQ(vault.decipher(r), "") << r;
    EXPECT_EQ(elsewhere.decipher(stored), "");
    // Asking does not make a key there.
    EXPECT_FALSE(std::filesystem::exists(other.path() / "password.key"));
}

TEST(AccountVault, KeyFileIsMadeOnceAndNarrowedWhenOthersCouldReadIt) {
    World w;
    // Several vaults making the key at the same moment end with one key.
    std::vector<std::string> stored(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { stored[i] = file_vault(w.key_file()).encipher("pw" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    PasswordVault vault = file_vault(w.key_file());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vault.decipher(stored[i]), "pw" + std::to_string(i));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(w.key_file().parent_path())) ++files, (void)e;
    EXPECT_EQ(files, 1);  // no temporary files left

    ::chmod(w.key_file().c_str(), 0644);
    EXPECT_EQ(vault.decipher(stored[0]), "pw0");
    struct stat st {};
    ASSERT_EQ(::stat(w.key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A damaged key file is replaced when a new password is stored.
    jxtest::write_bytes(w.key_file(), "short");
    EXPECT_EQ(vault.decipher(stored[0]), "");
    const std::string again = vault.encipher("pw");
    EXPECT_EQ(vault.decipher(again), "pw");
}

// A session bus of a test's own (dbus-daemon with the given configuration).
struct PrivateBus {
    QProcess daemon;
    std::string address;
    bool start(const std::filesystem::path& config) {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty()) return false;
        daemon.start(exe, {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QString::fromStdString("--config-file=" + config.string())});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed().toStdString();
        return !address.empty();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished(3000);
    }
};

TEST(AccountVault, NoKeyringWithoutASecretServiceAndNoWaitForASilentBus) {
    World w;
    static int argc = 1;
    static char name[] = "account_logic_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    // The bus calls run on workers, as the box's on its own; the end of the
    // test waits for them.
    jx::Workers workers;
    int jobs = 0;
    const StartJob start = [&](std::function<void()> job) {
        ++jobs;
        return workers.run(std::move(job));
    };
    EXPECT_EQ(keyring_source(start), nullptr);  // no session bus at all
    EXPECT_EQ(jobs, 0);

    // A bus that answers, where nothing offers the Secret Service: the
    // system's session configuration without its service folders.
    const std::string system_conf = jxtest::read_bytes("/usr/share/dbus-1/session.conf");
    if (system_conf.empty() || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    std::string conf;
    std::istringstream lines(system_conf);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("servicedirs") != std::string::npos || line.find("<include") != std::string::npos) continue;
        if (auto at = line.find("unix:tmpdir=/tmp"); at != std::string::npos)
            line.replace(at, 16, "unix:tmpdir=" + w.dir.path().string());
        conf += line + "\n";
    }
    jxtest::write_bytes(w.dir.path() / "answering.conf", conf);
    {
        PrivateBus bus;
        ASSERT_TRUE(bus.start(w.dir.path() / "answering.conf"));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        EXPECT_EQ(keyring_source(start, std::chrono::milliseconds(2000)), nullptr);
        EXPECT_EQ(jobs, 1);
        // The box's vault keeps its key in the file then.
        PasswordVault vault(start);
        EXPECT_EQ(vault.decipher(vault.encipher("tank123")), "tank123");
        EXPECT_TRUE(std::filesystem::exists(w.key_file()));
    }

    // A bus that takes the connection and never answers (a daemon under this
    // bare configuration does so): the box gives up after the time it allows
    // instead of waiting GLib's own 25 seconds.
    jxtest::write_bytes(w.dir.path() / "silent.conf",
                        "<busconfig><type>session</type><listen>unix:tmpdir=" + w.dir.path().string() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                            "<allow own=\"*\"/></policy></busconfig>");
    {
        PrivateBus bus;
        ASSERT_TRUE(bus.start(w.dir.path() / "silent.conf"));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        const auto started = std::chrono::steady_clock::now();
        jobs = 0;
        EXPECT_EQ(keyring_source(start, std::chrono::milliseconds(500)), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // The call given up on was a job of the workers: the end waits for it.
        EXPECT_EQ(jobs, 1);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the bus gone, the job given up on ends.
    EXPECT_TRUE(workers.wait_all());
    // Once the program ends, no bus call starts at all.
    workers.stop();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    EXPECT_EQ(keyring_source(start, std::chrono::milliseconds(500)), nullptr);
    EXPECT_EQ(jobs, 2);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(AccountSettings, WhatTheWindowOpensWith) {
    const struct {
        const char* remember;  // nullptr: key absent
        const char* stay;
        bool remember_ticked;
        bool stay_ticked;
        bool filled;
    } rows[] = {
        {nullptr, nullptr, true, true, false},  // first start
        {"假", "假", false, false, false},
        {"真", "真", true, true, true},
        {"真", "其它", true, false, true},
        {"其它", "", false, true, false},
    };
    for (const auto& r : rows) {
        World w;
        PasswordVault vault = file_vault(w.key_file());
        jx::write_setting("用户", "用户名", "坦克兵");
        jx::write_setting("用户", "密码", vault.encipher("tank123"));
        if (r.remember) jx::write_setting("用户", "记住密码", r.remember);
        if (r.stay) jx::write_setting("用户", "自动登录", r.stay);
        const RememberedForm form = load_remembered_form(vault);
        EXPECT_EQ(form.remember, r.remember_ticked) << (r.remember ? r.remember : "-");
        EXPECT_EQ(form.stay_signed_in, r.stay_ticked) << (r.stay ? r.stay : "-");
        EXPECT_EQ(form.account, r.filled ? "坦克兵" : "");
        EXPECT_EQ(form.password, r.filled ? "tank123" : "");
    }
}

TEST(AccountSettings, RememberAndStayChoicesAreWritten) {
    World w;
    PasswordVault vault = file_vault(w.key_file());
    save_remember_choice(true, "tarvel", "tank123", vault);
    EXPECT_EQ(jx::read_setting("用户", "记住密码"), "真");
    EXPECT_EQ(jx::read_setting("用户", "用户名"), "tarvel");
    EXPECT_EQ(vault.decipher(jx::read_setting("用户", "密码")), "tank123");
    save_remember_choice(false, "other", "tank123", vault);
    EXPECT_EQ(jx::read_setting("用户", "记住密码"), "假");
    EXPECT_EQ(jx::read_setting("用户", "密码"), "");
    EXPECT_EQ(jx::read_setting("用户", "用户名"), "other");
    save_stay_choice(false);
    EXPECT_EQ(jx::read_setting("用户", "自动登录"), "假");
    save_stay_choice(true);
    EXPECT_EQ(jx::read_setting("用户", "自动登录"), "真");
}
