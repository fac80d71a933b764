#include "box/account/password_vault.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "common/fs/durable.h"
#include "common/platform/paths.h"

namespace jx::box::account {

namespace {

constexpr const char* kStoredPrefix = "1:";

bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// ---- Key file -----------------------------------------------------------------

bool read_exact(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

class KeyFile : public KeySource {
public:
    explicit KeyFile(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<PasswordKey> load() override {
        std::lock_guard lock(mutex_);
        return load_locked();
    }

    std::optional<PasswordKey> load_or_create() override {
        std::lock_guard lock(mutex_);
        if (auto key = load_locked()) return key;
        if (!sodium_ready()) return std::nullopt;
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);

        // A new key goes into a private temporary file first and then takes
        // the final name only when it is free: when another process got there
        // first, that process's key is the one.
        PasswordKey key;
        crypto_secretbox_keygen(key.data());
        const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
        fs::ReplaceOptions options;
        options.mode = 0600;
        options.exact_mode = true;
        options.links = fs::ReplaceOptions::Links::Refuse;
        options.replace_existing = false;
        std::optional<PasswordKey> result;
        const fs::WriteResult made = fs::replace_file(file_, bytes, options);
        if (made) {
            result = key;
        } else if (made.error == EEXIST) {
            result = load_locked();
            // A damaged key file of this user (wrong size) is replaced; one
            // that is not ours, or not a plain file, is left alone.
            struct stat st {};
            options.replace_existing = true;
            if (!result && ::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                fs::replace_file(file_, bytes, options))
                result = key;
        }
        sodium_memzero(key.data(), key.size());
        return result;
    }

private:
    std::optional<PasswordKey> load_locked() {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::optional<PasswordKey> result;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(sizeof(PasswordKey))) {
            if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
            PasswordKey key;
            if (read_exact(fd, key.data(), key.size())) result = key;
            sodium_memzero(key.data(), key.size());
        }
        ::close(fd);
        return result;
    }

    std::filesystem::path file_;
    std::mutex mutex_;
};

// ---- Keyring --------------------------------------------------------------------

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "org.tarvel.box.PasswordKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}
constexpr const char* kPurpose = "remembered-password";

// A cancellable that cancels itself once the time is up.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
        thread_ = std::thread([this, timeout] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Runs `fn` as a job of `start` and waits at most `timeout` for it. A bus
// that takes a connection but never answers holds GLib's first calls (the
// bus greeting cannot be cancelled) for its own long time-out; the caller
// does not wait for that: the job is left to end on its own, and whoever
// started it waits for it at the program's end. Nothing when `start` starts
// nothing.
template <class T>
std::optional<T> bounded(const StartJob& start, std::chrono::milliseconds timeout, std::function<T()> fn) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    const bool started = start && start([shared, fn = std::move(fn)] {
        T value = fn();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(value);
        shared->cv.notify_all();
    });
    if (!started) return std::nullopt;
    std::unique_lock lock(shared->mutex);
    shared->cv.wait_for(lock, timeout, [&] { return shared->result.has_value(); });
    return shared->result;
}

// Whether a Secret Service owns its name, or can be started, on the session
// bus at `address`; every step within the time given.
bool secret_service_on_bus(const char* address, std::chrono::milliseconds timeout) {
    Deadline deadline(timeout);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.get(), &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const int ms = static_cast<int>(timeout.count());
    bool found = false;
    if (GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, ms, deadline.get(),
                                                  &error)) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        found = owned;
        g_variant_unref(r);
    }
    g_clear_error(&error);
    if (!found) {
        if (GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, ms,
                                                      deadline.get(), &error)) {
            GVariantIter* names = nullptr;
            g_variant_get(r, "(as)", &names);
            const gchar* name = nullptr;
            while (g_variant_iter_loop(names, "&s", &name))
                if (g_strcmp0(name, "org.freedesktop.secrets") == 0) found = true;
            g_variant_iter_free(names);
            g_variant_unref(r);
        }
        g_clear_error(&error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return found;
}

class Keyring : public KeySource {
public:
    Keyring(StartJob start, std::chrono::milliseconds timeout) : start_(std::move(start)), timeout_(timeout) {}

    std::optional<PasswordKey> load() override {
        std::lock_guard lock(mutex_);
        const auto timeout = timeout_;
        return bounded<std::optional<PasswordKey>>(start_, timeout * 2, [timeout] { return lookup(timeout); })
            .value_or(std::nullopt);
    }

    std::optional<PasswordKey> load_or_create() override {
        std::lock_guard lock(mutex_);
        const auto timeout = timeout_;
        return bounded<std::optional<PasswordKey>>(start_, timeout * 3,
                                                   [timeout] { return lookup_or_store(timeout); })
            .value_or(std::nullopt);
    }

private:
    static std::optional<PasswordKey> lookup_or_store(std::chrono::milliseconds timeout) {
        if (auto key = lookup(timeout)) return key;
        if (!sodium_ready()) return std::nullopt;
        PasswordKey key;
        crypto_secretbox_keygen(key.data());
        char hex[sizeof(PasswordKey) * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
        Deadline deadline(timeout);
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Tarvel box: password key", hex,
                                       deadline.get(), &error, "purpose", kPurpose, nullptr);
        g_clear_error(&error);
        sodium_memzero(hex, sizeof hex);
        std::optional<PasswordKey> result;
        if (stored) result = key;
        sodium_memzero(key.data(), key.size());
        return result;
    }

    static std::optional<PasswordKey> lookup(std::chrono::milliseconds timeout) {
        Deadline deadline(timeout);
        GError* error = nullptr;
        gchar* hex = secret_password_lookup_sync(key_schema(), deadline.get(), &error, "purpose", kPurpose, nullptr);
        g_clear_error(&error);
        if (!hex) return std::nullopt;
        PasswordKey key;
        std::size_t len = 0;
        const bool ok = sodium_hex2bin(key.data(), key.size(), hex, std::strlen(hex), nullptr, &len, nullptr) == 0 &&
                        len == key.size();
        secret_password_free(hex);
        std::optional<PasswordKey> result;
        if (ok) result = key;
        sodium_memzero(key.data(), key.size());
        return result;
    }

    StartJob start_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<KeySource> key_file_source(const std::filesystem::path& file) { return std::make_unique<KeyFile>(file); }

std::filesystem::path default_key_file() { return platform::user_data_folder() / "password.key"; }

std::unique_ptr<KeySource> keyring_source(StartJob start, std::chrono::milliseconds timeout) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    const std::string bus = address;
    if (!bounded<bool>(start, timeout, [bus, timeout] { return secret_service_on_bus(bus.c_str(), timeout); })
             .value_or(false))
        return nullptr;
    return std::make_unique<Keyring>(std::move(start), timeout);
}

PasswordVault::PasswordVault(StartJob start) {
    if (auto keyring = keyring_source(std::move(start))) sources_.push_back(std::move(keyring));
    sources_.push_back(key_file_source(default_key_file()));
}

PasswordVault::PasswordVault(std::vector<std::unique_ptr<KeySource>> sources) : sources_(std::move(sources)) {}

PasswordVault::~PasswordVault() = default;

std::string PasswordVault::encipher(std::string_view password) {
    if (password.empty() || !sodium_ready()) return {};
    std::optional<PasswordKey> key;
    for (auto& source : sources_)
        if ((key = source->load_or_create())) break;
    if (!key) return {};

    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), out, key->data());
    sodium_memzero(key->data(), key->size());

    std::string text(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), out, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return kStoredPrefix + text;
}

std::string PasswordVault::decipher(std::string_view stored) {
    const std::string_view prefix = kStoredPrefix;
    if (stored.substr(0, prefix.size()) != prefix || !sodium_ready()) return {};
    const std::string_view b64 = stored.substr(prefix.size());
    std::string sealed(b64.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), b64.data(), b64.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t box_len = len - crypto_secretbox_NONCEBYTES;
    std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
    for (auto& source : sources_) {
        auto key = source->load();
        if (!key) continue;
        const bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                                       in + crypto_secretbox_NONCEBYTES, box_len, in,
                                                       key->data()) == 0;
        sodium_memzero(key->data(), key->size());
        if (opened) return plain;
    }
    return {};
}

}  // namespace jx::box::account
