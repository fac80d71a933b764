#include "common/ui/message_box.h"

#include <atomic>

namespace jx {

namespace {
ScriptedMessageBoxes& fallback() {
    static ScriptedMessageBoxes boxes;
    return boxes;
}
std::atomic<MessageBoxes*> g_boxes{nullptr};
}  // namespace

MessageBoxes& message_boxes() {
    MessageBoxes* b = g_boxes.load();
    return b ? *b : fallback();
}

void set_message_boxes(MessageBoxes* boxes) { g_boxes.store(boxes); }

MsgAnswer show_message(int kind, const std::string& text, const std::string& title) {
    return message_boxes().show(kind, text, title.empty() ? msg::kDefaultTitle : title);
}

MsgAnswer ScriptedMessageBoxes::show(int kind, const std::string& text, const std::string& title) {
    std::lock_guard lock(mutex_);
    shown_.push_back({kind, text, title});
    if (!script_.empty()) {
        MsgAnswer a = script_.front();
        script_.pop_front();
        return a;
    }
    const int buttons = kind & 7;
    if (buttons == msg::kYesNo) return default_accept_ ? MsgAnswer::Yes : MsgAnswer::No;
    if (buttons == msg::kOkCancel) return default_accept_ ? MsgAnswer::Ok : MsgAnswer::Cancel;
    if (buttons == msg::kYesNoCancel) return default_accept_ ? MsgAnswer::Yes : MsgAnswer::Cancel;
    return MsgAnswer::Ok;
}

void ScriptedMessageBoxes::push_answer(MsgAnswer a) {
    std::lock_guard lock(mutex_);
    script_.push_back(a);
}

void ScriptedMessageBoxes::set_default_accept(bool accept) {
    std::lock_guard lock(mutex_);
    default_accept_ = accept;
}

std::vector<ScriptedMessageBoxes::Shown> ScriptedMessageBoxes::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void ScriptedMessageBoxes::clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
    script_.clear();
}

}  // namespace jx
