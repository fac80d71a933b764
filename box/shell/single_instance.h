#pragma once
// One box per user. The first box holds an exclusive lock on a file in the
// user's runtime folder and listens on a local socket beside it; a later box
// finds the lock taken, sends the running box a "restore" message over the
// socket and ends. The lock is taken atomically by the kernel, so of two
// boxes started at the same moment exactly one becomes the running box, and
// a box that died leaves no lock behind (its socket file is replaced).
#include <QLocalServer>
#include <QObject>

#include <cstdint>
#include <filesystem>

namespace jx::box {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Messages of the instance protocol: two bytes, the protocol version and
    // the message. The running box answers each message with one byte.
    static constexpr std::uint8_t kProtocolVersion = 1;
    enum class Message : std::uint8_t { Restore = 1 };

    // `folder`: where the lock and the socket live (default_folder()).
    explicit SingleInstance(std::filesystem::path folder = default_folder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/tarvel-box when the runtime folder and that folder are
    // private (platform::is_private_folder: this user's own, not writable by
    // group or others, not a link), else the box's per-user data folder when
    // it is private, else platform::user_temp_folder(). Empty when none is:
    // claim() then takes no lock.
    static std::filesystem::path default_folder();

    // Tries to become the running box. True: this is the first box; it now
    // listens for messages. False: another box runs.
    bool claim();

    // As a later box: sends `m` to the running box, waiting at most
    // `timeout_ms` for it (it may itself be starting). True when the running
    // box acknowledged the message.
    bool notify_running(Message m = Message::Restore, int timeout_ms = 5000);

    // Gives up the lock and the socket (at shutdown). Safe to call twice.
    void release();

    bool is_running_box() const { return lock_fd_ >= 0; }
    std::filesystem::path socket_path() const { return folder_ / "JX_box.sock"; }
    std::filesystem::path lock_path() const { return folder_ / "JX_box.lock"; }

signals:
    // Another box asked this one to restore and raise its window.
    void restoreRequested();

private:
    void on_new_connection();

    std::filesystem::path folder_;
    int lock_fd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace jx::box
