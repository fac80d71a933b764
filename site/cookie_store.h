#pragma once
// The per-user cookie store shared by every request of the box and, through
// the main window, by its web views. Kept in one file of our own in the
// user's data folder (Netscape cookie-file lines, readable only by the user),
// so a persistent sign-in survives a restart; session cookies (expires 0) live
// in memory until the process ends. Safe to use from several threads at once.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jx::site {

struct Cookie {
    std::string domain;  // host the cookie belongs to (leading "." for domain cookies)
    std::string path = "/";
    std::string name;
    std::string value;
    bool secure = false;
    bool http_only = false;
    long long expires = 0;  // Unix time; 0 for a session cookie

    // Same cookie (domain without case, path, name), whatever its value.
    bool same_key(const Cookie& o) const;
    bool operator==(const Cookie& o) const = default;
};

class CookieStore {
public:
    // The store of this user (file "cookies.txt" in platform::user_data_folder(),
    // looked up on first use).
    static CookieStore& instance();

    // A store over another file (tests, tools). Loads the file when it exists.
    explicit CookieStore(std::filesystem::path file);
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    // The cookies that have not expired.
    std::vector<Cookie> list() const;
    // Adds or replaces the cookie with the same key. A cookie whose expiry
    // lies in the past removes the stored one instead.
    void set(const Cookie& c);
    void remove(const std::string& domain, const std::string& path, const std::string& name);
    // Forgets every cookie (and empties the file).
    void clear();
    // Cookie header text ("a=1; b=2") for a request to `url`: host, path and
    // secure rules as browsers apply them; longer paths first.
    std::string header_for(const std::string& url) const;

    // Takes back what a transfer did to the cookies it was lent: cookies in
    // `after` that are new or changed are stored, cookies of `before` missing
    // from `after` are removed. Other cookies, changed meanwhile by other
    // threads, are left alone.
    void apply_transfer(const std::vector<Cookie>& before, const std::vector<Cookie>& after);

    // Called after every change (from the thread that made it, outside the
    // store's lock, so a listener may read the store).
    using Listener = std::function<void(const Cookie& cookie, bool removed)>;
    int add_listener(Listener l);
    // Once this returns the listener is never called again: a call under way
    // on another thread is waited for (so that listener must not wait for the
    // thread that removes it). A listener may remove itself.
    void remove_listener(int id);

    // File the persistent cookies live in (Netscape cookie-file format).
    std::string file_path() const;

private:
    struct Change {
        Cookie cookie;
        bool removed;
    };
    void load_locked();
    void save_locked() const;
    // Applies one cookie under the lock; records the change when something changed.
    void set_locked(const Cookie& c, std::vector<Change>& changes);
    void remove_locked(const Cookie& key, std::vector<Change>& changes);
    void notify(const std::vector<Change>& changes);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    // One registered listener; `mutex` is held while it is called.
    struct ListenerSlot {
        std::recursive_mutex mutex;
        Listener listener;
        bool alive = true;
    };
    std::mutex listeners_mutex_;
    std::map<int, std::shared_ptr<ListenerSlot>> listeners_;
    int next_listener_ = 1;
};

}  // namespace jx::site
