/*
 * Keeps the user's cookies in a vector guarded by mutex_. The vector is loaded from the
 * Netscape-format file at construction and rewritten whole after a change. Every public mutator
 * follows one order: under mutex_ it applies the change through set_locked or remove_locked, which
 * collect Change records. It saves when changes were made (clear always saves), then releases the
 * lock and passes the records to notify. Listeners sit in shared slots under a separate mutex, so
 * notifying never holds the store lock, and readers drop expired cookies at read time.
 */
#include "site/cookie_store.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "site/curl_support.h"
#include "site/http_client.h"
#include "common/fs/durable.h"
#include "common/platform/paths.h"

namespace jx::site {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Expiry is compared in whole seconds; expires 0 marks a session cookie, which never counts as
// expired here.
bool expired(const Cookie& c, long long now) { return c.expires != 0 && c.expires <= now; }

// A control byte (a tab or a line break above all) has no place in a cookie
// and would split its line of the cookie file, or of the list a transfer is
// lent, into cookies the site never set.
bool well_formed(const Cookie& c) {
    auto clean = [](const std::string& s) {
        return std::none_of(s.begin(), s.end(), [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return b < 0x20 || b == 0x7f;
        });
    };
    // An empty name is refused as well, so every stored cookie has a key to match on.
    return !c.name.empty() && clean(c.name) && clean(c.value) && clean(c.domain) && clean(c.path);
}

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

bool domain_matches(const Cookie& c, const std::string& host) {
    std::string d = lower(c.domain);
    if (!d.empty() && d.front() == '.') {
        d.erase(0, 1);
        if (host == d) return true;
        return host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
               host[host.size() - d.size() - 1] == '.';
    }
    return host == d;
}

bool path_matches(const std::string& cookie_path, const std::string& request_path) {
    // An empty path or "/" covers every request path.
    if (cookie_path.empty() || cookie_path == "/") return true;
    if (request_path.compare(0, cookie_path.size(), cookie_path) != 0) return false;
    if (request_path.size() == cookie_path.size()) return true;
    // The prefix must end at a path boundary: cookie "/docs" matches "/docs" and "/docs/x" but not
    // "/docsx"; cookie "/docs/" matches "/docs/x" through its trailing slash.
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

}  // namespace

bool Cookie::same_key(const Cookie& o) const {
    // Only the domain is compared without case; name and path must match exactly.
    return name == o.name && path == o.path && lower(domain) == lower(o.domain);
}

CookieStore& CookieStore::instance() {
    // A function-local static: built once, on the first call, and C++ makes that first
    // construction thread-safe.
    static CookieStore store(platform::user_data_folder() / "cookies.txt");
    return store;
}

CookieStore::CookieStore(std::filesystem::path file) : file_(std::move(file)) {
    // load_locked expects mutex_ to be held, so the constructor takes it too.
    std::lock_guard lock(mutex_);
    load_locked();
}

std::string CookieStore::file_path() const { return file_.string(); }

void CookieStore::load_locked() {
    cookies_.clear();
    std::ifstream in(file_, std::ios::binary);
    // A missing or unreadable file leaves the store empty.
    if (!in) return;
    const long long now = now_seconds();
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a CRLF line so the last field does not carry it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Cookie c;
        // Comment lines, unparsable lines and already expired cookies are skipped.
        if (!detail::from_netscape_line(line, c) || expired(c, now)) continue;
        auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& o) { return o.same_key(c); });
        // When the file holds two lines with the same key, the later line wins.
        if (it != cookies_.end()) *it = c;
        else cookies_.push_back(c);
    }
}

void CookieStore::save_locked() const {
    std::string text = "# Netscape HTTP Cookie File\n# Written by the box; session cookies are not kept.\n\n";
    const long long now = now_seconds();
    for (const Cookie& c : cookies_) {
        // Session cookies and expired ones are never written, so session cookies end with the
        // process.
        if (c.expires == 0 || expired(c, now)) continue;
        text += detail::to_netscape_line(c);
        text += '\n';
    }
    // Atomic replace of a file only the user can read: the cookies carry the
    // player's sign-in.
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    fs::ReplaceOptions options;
    // Owner read and write only.
    options.mode = 0600;
    fs::replace_file(file_, text, options);
}

std::vector<Cookie> CookieStore::list() const {
    std::lock_guard lock(mutex_);
    std::vector<Cookie> out;
    const long long now = now_seconds();
    for (const Cookie& c : cookies_)
        if (!expired(c, now)) out.push_back(c);
    return out;
}

void CookieStore::set_locked(const Cookie& in, std::vector<Change>& changes) {
    if (!well_formed(in)) return;
    Cookie c = in;
    if (c.path.empty()) c.path = "/";
    auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& o) { return o.same_key(c); });
    // An expired cookie acts as a deletion of the stored one with its key; with no stored cookie
    // nothing is recorded.
    if (expired(c, now_seconds())) {
        if (it != cookies_.end()) {
            changes.push_back({*it, true});
            cookies_.erase(it);
        }
        return;
    }
    if (it != cookies_.end()) {
        // An identical cookie records no change, so the caller neither saves nor notifies.
        if (*it == c) return;
        *it = c;
    } else {
        cookies_.push_back(c);
    }
    changes.push_back({c, false});
}

void CookieStore::remove_locked(const Cookie& key, std::vector<Change>& changes) {
    auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& o) { return o.same_key(key); });
    if (it == cookies_.end()) return;
    changes.push_back({*it, true});
    cookies_.erase(it);
}

void CookieStore::set(const Cookie& c) {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        set_locked(c, changes);
        if (!changes.empty()) save_locked();
    }
    // Called after the lock is released, so a listener may call back into the store.
    notify(changes);
}

void CookieStore::remove(const std::string& domain, const std::string& path, const std::string& name) {
    Cookie key;
    key.domain = domain;
    // Empty path becomes "/", the same normalisation set_locked applies, so the key can match.
    key.path = path.empty() ? "/" : path;
    key.name = name;
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        remove_locked(key, changes);
        if (!changes.empty()) save_locked();
    }
    notify(changes);
}

void CookieStore::clear() {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        // Every cookie, session ones included, is reported as removed, and the file is rewritten
        // even when the store was already empty.
        for (const Cookie& c : cookies_) changes.push_back({c, true});
        cookies_.clear();
        save_locked();
    }
    notify(changes);
}

void CookieStore::apply_transfer(const std::vector<Cookie>& before, const std::vector<Cookie>& after) {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        for (const Cookie& c : after) {
            auto was = std::find_if(before.begin(), before.end(), [&](const Cookie& o) { return o.same_key(c); });
            // Skipping unchanged cookies keeps a value another thread stored after the loan from
            // being overwritten by the stale lent copy.
            if (was != before.end() && *was == c) continue;  // untouched by this transfer
            set_locked(c, changes);
        }
        for (const Cookie& c : before) {
            bool kept = std::any_of(after.begin(), after.end(), [&](const Cookie& o) { return o.same_key(c); });
            // Only keys the transfer was lent and no longer holds are removed; cookies added to
            // the store meanwhile are not in `before` and stay.
            if (!kept) remove_locked(c, changes);
        }
        if (!changes.empty()) save_locked();
    }
    notify(changes);
}

std::string CookieStore::header_for(const std::string& url) const {
    const std::string host = url_host(url);
    std::string path = url_path(url);
    // Query and fragment are not part of the path used for matching.
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.erase(q);
    const bool secure = lower(url.substr(0, 8)) == "https://";
    std::vector<Cookie> matching;
    {
        std::lock_guard lock(mutex_);
        const long long now = now_seconds();
        for (const Cookie& c : cookies_) {
            // Secure cookies go only to https addresses.
            if (expired(c, now) || (c.secure && !secure)) continue;
            if (!domain_matches(c, host) || !path_matches(c.path, path)) continue;
            matching.push_back(c);
        }
    }
    // Stable sort: "/a/b" comes before "/", and cookies with paths of equal length keep store
    // order.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
    std::string out;
    for (const Cookie& c : matching) {
        if (!out.empty()) out += "; ";
        out += c.name + "=" + c.value;
    }
    return out;
}

int CookieStore::add_listener(Listener l) {
    auto slot = std::make_shared<ListenerSlot>();
    slot->listener = std::move(l);
    std::lock_guard lock(listeners_mutex_);
    int id = next_listener_++;
    listeners_[id] = std::move(slot);
    return id;
}

void CookieStore::remove_listener(int id) {
    std::shared_ptr<ListenerSlot> slot;
    {
        std::lock_guard lock(listeners_mutex_);
        auto it = listeners_.find(id);
        if (it == listeners_.end()) return;
        // The slot leaves the map first, so no later notify copies it.
        slot = std::move(it->second);
        listeners_.erase(it);
    }
    // Waits for a call under way on another thread.
    std::lock_guard call(slot->mutex);
    // notify checks alive under the same mutex, so no call starts after this line.
    slot->alive = false;
}

void CookieStore::notify(const std::vector<Change>& changes) {
    if (changes.empty()) return;
    std::vector<std::shared_ptr<ListenerSlot>> copy;
    {
        std::lock_guard lock(listeners_mutex_);
        // Iterating a copy of the slots lets listeners add or remove listeners during their calls.
        for (auto& [id, slot] : listeners_) copy.push_back(slot);
    }
    for (const Change& ch : changes) {
        for (const auto& slot : copy) {
            std::lock_guard call(slot->mutex);
            if (slot->alive) slot->listener(ch.cookie, ch.removed);
        }
    }
}

}  // namespace jx::site
