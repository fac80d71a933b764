#pragma once
// The one way the programs ask the player something or tell them something.
//
// Kinds are the system's numbers: 0 plain, 16 error, 32 question, 48 warning,
// 64 information, plus 1 for OK/Cancel, 3 for Yes/No/Cancel or 4 for Yes/No
// (33 = question with OK and Cancel, 35 = question with Yes, No and Cancel). The window side is in widgets/; tests plug in ScriptedMessageBoxes.
// Texts and titles are UTF-8.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace jx {

enum class MsgAnswer { Ok, Cancel, Yes, No };

namespace msg {
inline constexpr int kPlain = 0;
inline constexpr int kError = 16;
inline constexpr int kQuestion = 32;
inline constexpr int kWarning = 48;
inline constexpr int kInformation = 64;
inline constexpr int kOkCancel = 1;
inline constexpr int kYesNoCancel = 3;
inline constexpr int kYesNo = 4;
inline constexpr const char* kDefaultTitle = "信息：";
}  // namespace msg

// A question counts as accepted only for Yes, or OK on an OK/Cancel box.
inline bool accepted(MsgAnswer a) { return a == MsgAnswer::Yes || a == MsgAnswer::Ok; }

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box and waits for the player. Safe to call from any thread.
    virtual MsgAnswer show(int kind, const std::string& text, const std::string& title) = 0;
};

// The process-wide message boxes (a scripted one that accepts everything
// until a program installs its own).
MessageBoxes& message_boxes();
void set_message_boxes(MessageBoxes* boxes);

// Shorthand: shows a box through the installed message boxes.
MsgAnswer show_message(int kind, const std::string& text, const std::string& title = msg::kDefaultTitle);

// Message boxes for tests: records every box and answers from a script.
class ScriptedMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        int kind;
        std::string text;
        std::string title;
    };

    MsgAnswer show(int kind, const std::string& text, const std::string& title) override;

    // Answers given in order; when the script runs out, questions are
    // accepted (OK or Yes) unless set_default_accept(false).
    void push_answer(MsgAnswer a);
    void set_default_accept(bool accept);

    std::vector<Shown> shown() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<MsgAnswer> script_;
    std::vector<Shown> shown_;
    bool default_accept_ = true;
};

}  // namespace jx
