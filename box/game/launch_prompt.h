#pragma once
// The Chinese client's launch prompt: 327 × 220, modal over the main window.
// It explains that the combat rating needs the other box and lets the player
// start or cancel, with "不再提示".
#include <QDialog>

#include <functional>

class QCheckBox;

namespace jx::box::game {

class LaunchPrompt : public QDialog {
    Q_OBJECT
public:
    // `confirmed` gets the state of "不再提示"; `cancelled` is called for
    // 按钮_取消, the header's close button and every other way of closing.
    LaunchPrompt(std::function<void(bool dont_ask_again)> confirmed, std::function<void()> cancelled,
                 QWidget* parent = nullptr);

    void reject() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    std::function<void(bool)> confirmed_;
    std::function<void()> cancelled_;
    QCheckBox* dont_ask_ = nullptr;
    bool answered_ = false;
};

// The text of 标签1, with the line breaks the label shows.
extern const char* const kLaunchPromptText;

}  // namespace jx::box::game
