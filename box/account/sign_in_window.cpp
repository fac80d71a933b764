/*
 * Builds the sign-in dialog from fixed-position widgets, fills it from the remembered form when a
 * vault is given, and wires clicks and Enter to saving the two choices, reloading the captcha and
 * signing in. Site requests run through `workers_`: each captcha request carries a counter value
 * so that only the newest answer is shown, and a sign-in runs `attempt_sign_in` off the window's
 * thread before `finish_attempt` acts on `step_for`'s answer. While `busy_` is set, further
 * sign-ins, the close button and `reject` do nothing. Message boxes get this window as owner
 * through `OwnerScope` for as long as they are shown.
 */
#include "box/account/sign_in_window.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "box/account/password_vault.h"
#include "common/ui/message_box.h"
#include "widgets/box_font.h"
#include "widgets/message_boxes_qt.h"
#include "widgets/picture_button.h"
#include "widgets/window_drag.h"

namespace jx::box::account {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

// Acts on a left-button release whose point is still inside the widget, so a press that is dragged
// off the label before release does nothing.
class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* w, std::function<void()> fn) : QObject(w), fn_(std::move(fn)) {}

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            auto* w = static_cast<QWidget*>(obj);
            if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) fn_();
        }
        // Returns false so the widget still receives every event it watches.
        return false;
    }

private:
    std::function<void()> fn_;
};

QLabel* make_label(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                   const QString& style) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setGeometry(geometry);
    l->setStyleSheet(style);
    return l;
}

QLineEdit* make_edit(QWidget* parent, const char* name, const QRect& geometry) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromUtf8(name));
    e->setGeometry(geometry);
    e->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #c4ccd6; border-radius: 3px; padding: 0 6px; "
                                    "background: #ffffff; color: #1f2d3d; }"
                                    "QLineEdit:focus { border-color: #2f7cd8; }"));
    return e;
}

// Message boxes of this window stand over it, not over the main window; the
// main window (the window's owner) becomes their owner again afterwards.
class OwnerScope {
public:
    // When `message_boxes()` is not the Qt implementation, the cast gives null and the scope does
    // nothing.
    explicit OwnerScope(QWidget* window) : window_(window) {
        boxes_ = dynamic_cast<QtMessageBoxes*>(&message_boxes());
        if (boxes_) boxes_->set_owner(window);
    }
    ~OwnerScope() {
        // Restores the window's parent, not whatever owner was set before the scope began.
        if (boxes_) boxes_->set_owner(window_->parentWidget());
    }

private:
    QWidget* window_;
    QtMessageBoxes* boxes_ = nullptr;
};

const QString kLinkStyle = QStringLiteral("color: #2f7cd8; background: transparent; font-size: 12px;");
const QString kTextStyle = QStringLiteral("color: #4a5868; background: transparent; font-size: 12px;");

}  // namespace

// The filter is a child of `w`, so it lives exactly as long as the widget does.
void on_click(QWidget* w, std::function<void()> fn) { w->installEventFilter(new ClickFilter(w, std::move(fn))); }

SignInWindow::SignInWindow(SignInWindowServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      services_(std::move(services)),
      workers_(services_.workers) {
    // No workers in the services: the window creates its own, owned by `own_workers_`.
    if (!workers_) {
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    setObjectName(QStringLiteral("JXlogin"));
    setWindowTitle(QStringLiteral("用户登录"));
    setModal(true);
    setFixedSize(452, 320);
    setFont(box_font(12));

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("login_strip"));
    strip->setGeometry(0, 0, 452, 44);
    // The strip is 44 px tall, the same as the dark band drawn in `paintEvent`, and dragging it
    // moves the frameless window.
    drag_window_by(strip);

    title_ = make_label(this, "透明标签_标题", QStringLiteral("用户登录"), QRect(10, 16, 136, 16),
                        QStringLiteral("color: #ffffff; background: transparent; font-weight: bold;"));
    // Mouse events pass through the title to the drag strip beneath it.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);

    account_ = make_edit(this, "编辑框_帐号", QRect(152, 90, 184, 26));
    password_ = make_edit(this, "编辑框_密码", QRect(152, 130, 184, 26));
    password_->setEchoMode(QLineEdit::Password);
    captcha_ = make_edit(this, "编辑框_验证码", QRect(200, 181, 104, 25));

    captcha_picture_ = make_label(this, "图片框_验证码", {}, QRect(113, 175, 79, 35),
                                  QStringLiteral("background: #e8edf3; border: none;"));
    captcha_picture_->setAlignment(Qt::AlignCenter);
    // Lies over the captcha picture as its child, so the whole picture shows the pointing cursor
    // and the tooltip.
    captcha_refresh_ = make_label(captcha_picture_, "透明标签_刷新验证码", {}, QRect(-1, 1, 79, 35),
                                  QStringLiteral("background: transparent;"));
    captcha_refresh_->setCursor(Qt::PointingHandCursor);
    captcha_refresh_->setToolTip(QStringLiteral("看不清？换一张"));

    remember_ = new QCheckBox(this);
    remember_->setObjectName(QStringLiteral("选择框_记住密码"));
    remember_->setGeometry(117, 224, 19, 24);
    remember_label_ = make_label(this, "透明标签_记住密码", QStringLiteral("记住密码"), QRect(133, 229, 51, 12),
                                 kTextStyle);
    stay_ = new QCheckBox(this);
    stay_->setObjectName(QStringLiteral("选择框_自动登录"));
    stay_->setGeometry(208, 224, 16, 24);
    stay_label_ = make_label(this, "透明标签_自动登录", QStringLiteral("自动登录"), QRect(224, 229, 53, 12),
                             kTextStyle);

    sign_in_button_ = new PictureButton(this);
    sign_in_button_->setObjectName(QStringLiteral("图形按钮_登录"));
    sign_in_button_->setText(QStringLiteral("登 录"));
    sign_in_button_->setStyle(PictureButton::Style::Primary);
    sign_in_button_->setGeometry(72, 262, 300, 40);

    signing_in_ = make_label(this, "透明标签_登录中", QStringLiteral("登录中..."), QRect(190, 304, 72, 16), kTextStyle);
    signing_in_->hide();

    register_ = make_label(this, "透明标签_注册", QStringLiteral("注册账号"), QRect(358, 86, 100, 32), kLinkStyle);
    forgot_ = make_label(this, "透明标签_忘记", QStringLiteral("忘记密码？"), QRect(358, 124, 100, 32), kLinkStyle);
    for (QLabel* l : {register_, forgot_}) l->setCursor(Qt::PointingHandCursor);

    close_ = new PictureButton(this);
    close_->setObjectName(QStringLiteral("图形按钮_关闭"));
    close_->setStyle(PictureButton::Style::Strip);
    close_->setGlyph(PictureButton::Glyph::Close);
    close_->setGeometry(418, 6, 28, 28);
    close_->setToolTip(QStringLiteral("关闭"));

    // Opening: the remembered account and the two choices, then a captcha.
    if (services_.vault) {
        // Without a vault the boxes keep their unticked default, and `remember_clicked` later
        // saves nothing.
        const RememberedForm form = load_remembered_form(*services_.vault);
        remember_->setChecked(form.remember);
        stay_->setChecked(form.stay_signed_in);
        account_->setText(q(form.account));
        password_->setText(q(form.password));
    }

    connect(remember_, &QCheckBox::clicked, this, [this] { remember_clicked(); });
    on_click(remember_label_, [this] {
        // Clicking a label does not tick its box, and `toggle()` emits no `clicked`, so the
        // handler is called by hand.
        remember_->toggle();
        remember_clicked();
    });
    connect(stay_, &QCheckBox::clicked, this, [this] { stay_clicked(); });
    on_click(stay_label_, [this] {
        stay_->toggle();
        stay_clicked();
    });
    connect(sign_in_button_, &QAbstractButton::clicked, this, [this] { sign_in(); });
    for (QLineEdit* e : {account_, password_, captcha_}) connect(e, &QLineEdit::returnPressed, this, [this] { sign_in(); });
    on_click(captcha_picture_, [this] { load_captcha(); });
    on_click(captcha_refresh_, [this] { load_captcha(); });
    on_click(register_, [this] {
        if (services_.open_url && services_.site_url) services_.open_url(services_.site_url(site::kRegistrationPath));
        // Opening the registration page also closes the window, unless a sign-in is under way;
        // this is the same busy check that `reject` makes.
        if (!busy_) QDialog::reject();
    });
    on_click(forgot_, [this] {
        // Unlike registration, the password-reset link leaves the window open.
        if (services_.open_url && services_.site_url) services_.open_url(services_.site_url(site::kPasswordResetPath));
    });
    connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });

    load_captcha();
}

SignInWindow::~SignInWindow() = default;

void SignInWindow::remember_clicked() {
    if (!services_.vault) return;
    // Saves the texts the fields hold at this moment, so a ticked box stores the password as typed
    // so far.
    save_remember_choice(remember_->isChecked(), s(account_->text()), s(password_->text()), *services_.vault);
}

void SignInWindow::stay_clicked() {
    // Staying signed in needs the account remembered: the box is ticked, the
    // password is stored when the remember choice is next saved.
    if (stay_->isChecked()) remember_->setChecked(true);
    save_stay_choice(stay_->isChecked());
}

void SignInWindow::load_captcha() {
    // For example, requests 3 and then 4 are made: when 3's answer arrives the counter is already
    // 4, so it is dropped.
    const int request = ++captcha_request_;
    // Copied so that the worker thread never reads `services_`.
    auto fetch = services_.site.fetch_captcha;
    workers_->run<std::string>(
        this, [fetch] { return fetch ? fetch() : std::string(); },
        [this, request](const std::string& picture) {
            // Only the newest request shows its picture.
            if (request != captcha_request_) return;
            QPixmap pm;
            // An empty answer, or data `QPixmap` cannot read, leaves the picture blank; a readable
            // one is stretched to the label's 79×35 size.
            if (!picture.empty() &&
                pm.loadFromData(reinterpret_cast<const uchar*>(picture.data()), static_cast<uint>(picture.size())))
                captcha_picture_->setPixmap(pm.scaled(captcha_picture_->size(), Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation));
            else
                captcha_picture_->clear();
            // Hides the "signing in" label that `sign_in` showed before a field check failed, or
            // that `set_busy(false)` left visible.
            if (!busy_) signing_in_->hide();
            // Counts only answers that were shown or cleared, not the dropped ones.
            ++captchas_loaded_;
            emit captchaLoaded();
        });
}

void SignInWindow::sign_in() {
    if (busy_) return;
    signing_in_->show();

    // Both choices are saved before the field check, so they are stored even when a field is
    // missing.
    remember_clicked();
    stay_clicked();

    const std::string account = s(account_->text());
    const std::string password = s(password_->text());
    const std::string captcha = s(captcha_->text());
    // E.g. account filled and password empty gives `Password`, which warns "密码不能为空！" and asks for
    // a new captcha.
    if (const MissingField missing = first_missing_field(account, password, captcha); missing != MissingField::None) {
        show_warning(msg::kWarning, missing_field_message(missing));
        load_captcha();
        emit signInFinished();
        return;
    }

    set_busy(true);
    // The worker gets copies of the site functions and the three texts and touches no member of
    // the window.
    const AccountSite site = services_.site;
    workers_->run<SignInAttempt>(
        this, [site, account, password, captcha] { return attempt_sign_in(site, account, password, captcha); },
        [this](const SignInAttempt& attempt) { finish_attempt(attempt); });
}

void SignInWindow::finish_attempt(const SignInAttempt& attempt) {
    // Cleared first, so the window can close or accept in the steps below.
    set_busy(false);
    const AnswerStep step = step_for(attempt.outcome);
    if (!step.message.empty()) show_warning(step.icon, step.message);
    switch (step.then) {
    case AnswerStep::Then::ReloadCaptcha:
        load_captcha();
        break;
    case AnswerStep::Then::CloseWindow:
        QDialog::reject();
        break;
    case AnswerStep::Then::SignedIn:
        // Only a success marks the state signed in, using the name from the user page.
        if (services_.state) services_.state->set_signed_in(attempt.name);
        QDialog::accept();
        break;
    }
    // Emitted on every path, the missing-field one included, so a waiting test always hears the
    // end.
    emit signInFinished();
}

void SignInWindow::show_warning(int kind, const std::string& text) {
    OwnerScope scope(this);
    show_message(kind, text, msg::kDefaultTitle);
}

void SignInWindow::set_busy(bool busy) {
    busy_ = busy;
    sign_in_button_->setEnabled(!busy);
    close_->setEnabled(!busy);
    // Setting busy shows the label; clearing it never hides it, because the next captcha answer
    // does.
    signing_in_->setVisible(busy || signing_in_->isVisible());
}

void SignInWindow::reject() {
    // A sign-in under way is waited for: its answer decides the state.
    if (busy_) return;
    QDialog::reject();
}

void SignInWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Applied again each time the window is shown.
    apply_rounded_outline(this, 8);
}

void SignInWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xf7, 0xf9, 0xfb));
    p.fillRect(QRect(0, 0, width(), 44), QColor(0x1b, 0x26, 0x36));
    p.setPen(QColor(0xc4, 0xcc, 0xd6));
    // The rectangle is shrunk by one pixel so that its right and bottom edges fall inside the
    // widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    // Captions of the fields, drawn on the background like the rest of it.
    p.setPen(QColor(0x4a, 0x58, 0x68));
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    // Each caption is right-aligned in a box ending at x=144, 8 px left of the fields that start
    // at x=152.
    p.drawText(QRect(72, 90, 72, 26), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("帐号："));
    p.drawText(QRect(72, 130, 72, 26), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("密码："));
    p.drawText(QRect(30, 175, 76, 35), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("验证码："));
    p.setPen(QColor(0x9a, 0xa5, 0xb1));
    f.setPixelSize(11);
    p.setFont(f);
    // Placed at x=310, just right of the captcha field, which ends at 200+104=304.
    p.drawText(QRect(310, 181, 80, 25), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("点图片换一张"));
}

}  // namespace jx::box::account
