#include "box/shell/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/platform/paths.h"

namespace jx::box {

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() { release(); }

std::filesystem::path SingleInstance::default_folder() {
    // Whoever can write to the folder of the lock and the socket can keep the
    // box from starting or answer in its place: only a folder of this user's
    // own that nobody else may write to, and no link, is used.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
        const std::filesystem::path runtime(run);
        if (platform::is_private_folder(runtime)) {
            const auto dir = runtime / "tarvel-box";
            // mkdir fails on anything already there (also a link); what is
            // there is then checked, never followed.
            if ((::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && platform::is_private_folder(dir)) return dir;
        }
    }
    if (const auto data = platform::user_data_folder(); platform::is_private_folder(data)) return data;
    return platform::user_temp_folder();  // empty when no private folder is to be had
}

bool SingleInstance::claim() {
    if (lock_fd_ >= 0) return true;
    // Without a private folder there is no lock to take; run rather than
    // refuse to start at all.
    if (folder_.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without a lock file there is no way to tell; run rather than refuse
        // to start at all.
        return true;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    lock_fd_ = fd;

    // A socket file left by a box that died is stale: only the lock holder
    // may listen, so it can be replaced.
    const QString name = QString::fromStdString(socket_path().string());
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    server_->listen(name);
    return true;
}

void SingleInstance::on_new_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 2) return;
            const QByteArray msg = socket->read(2);
            const auto version = static_cast<std::uint8_t>(msg[0]);
            const auto message = static_cast<std::uint8_t>(msg[1]);
            const bool known = version == kProtocolVersion && message == static_cast<std::uint8_t>(Message::Restore);
            socket->write(QByteArray(1, known ? '\1' : '\0'));
            socket->flush();
            socket->disconnectFromServer();
            if (known) emit restoreRequested();
        });
    }
}

bool SingleInstance::notify_running(Message m, int timeout_ms) {
    const QString name = QString::fromStdString(socket_path().string());
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::min<qint64>(500, deadline.remainingTime())))) {
            const char msg[2] = {static_cast<char>(kProtocolVersion), static_cast<char>(m)};
            socket.write(msg, 2);
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
            if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
            return socket.read(1) == QByteArray(1, '\1');
        }
        // The running box may not listen yet (it has just started).
        ::usleep(50 * 1000);
    }
    return false;
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lock_fd_ >= 0) {
        ::flock(lock_fd_, LOCK_UN);
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace jx::box
