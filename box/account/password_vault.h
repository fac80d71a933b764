#pragma once
// The remembered password of the sign-in window, enciphered before it goes
// into the settings file ([用户] 密码) and deciphered when the window opens.
//
// Cipher: XSalsa20-Poly1305 (libsodium's secretbox) with a random nonce per
// write; the stored text is "1:" + base64 of nonce and box, which fits one
// line of the settings file. The key is 32 random bytes per user, made on
// first use and kept outside the settings file: in the desktop keyring
// (Secret Service) where one answers on the session bus, otherwise in a key
// file only the user can read (platform::user_data_folder()/password.key,
// mode 0600). A settings file taken to another account, where that key is
// missing or different, simply deciphers to an empty text.
//
// Nothing here writes the password in clear or logs it.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jx::box::account {

using PasswordKey = std::array<unsigned char, 32>;

// Starts a job on a thread that the program's end waits for (the box: its
// workers); false when it starts nothing, as once the program ends.
using StartJob = std::function<bool(std::function<void()>)>;

// One place a key is kept.
class KeySource {
public:
    virtual ~KeySource() = default;
    // The key kept there, when there is one.
    virtual std::optional<PasswordKey> load() = 0;
    // The key kept there, made and kept first when there is none yet; nothing
    // when this place cannot keep one.
    virtual std::optional<PasswordKey> load_or_create() = 0;
};

// The key file: 32 bytes, created atomically with mode 0600 (a second
// process creating it at the same moment ends up with the same key). A file
// of another owner or of the wrong size is no key; a file readable by others
// is narrowed to the owner first.
std::unique_ptr<KeySource> key_file_source(const std::filesystem::path& file);
// platform::user_data_folder()/password.key
std::filesystem::path default_key_file();

// The desktop keyring over the session bus (libsecret). Null when no session
// bus is known (DBUS_SESSION_BUS_ADDRESS unset) or no Secret Service answers
// on it within `timeout`; each keyring call is given up after `timeout` too,
// so a keyring that waits for an unlock prompt never hangs the box. The bus
// calls run as jobs started by `start`: one given up on ends on its own
// later, and the program's end waits for it there.
std::unique_ptr<KeySource> keyring_source(StartJob start,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

class PasswordVault {
public:
    // The box's vault: the keyring when one answers (its calls started by
    // `start`), then the key file.
    explicit PasswordVault(StartJob start);
    // A vault over the given places, tried in order.
    explicit PasswordVault(std::vector<std::unique_ptr<KeySource>> sources);
    ~PasswordVault();
    PasswordVault(const PasswordVault&) = delete;
    PasswordVault& operator=(const PasswordVault&) = delete;

    // The text to store for `password`. An empty password, or no place to
    // keep a key, gives "" (nothing is remembered).
    std::string encipher(std::string_view password);
    // The password a stored text holds; "" when the text is empty, damaged,
    // or was made under a key this user does not have.
    std::string decipher(std::string_view stored);

private:
    std::vector<std::unique_ptr<KeySource>> sources_;
};

}  // namespace jx::box::account
