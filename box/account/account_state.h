#pragma once
// Whether the box considers the player signed in, and the display name the
// site gave at the last sign-in check. One object for the whole box, owned by
// the account area and handed to the areas that read it (downloads, plug-in
// updates, start-up); safe to read and write from any thread.
//
// Two writers meet here: the start-up worker's sign-in check and the player
// (sign-in window, sign-out) on the window's thread. A check answers late,
// after a network round trip; it only counts when nothing else changed the
// state since it was asked, so a sign-out made meanwhile is never undone by
// an older answer.
#include <cstdint>
#include <mutex>
#include <string>

namespace jx::box::account {

struct SignedIn {
    bool signed_in = false;
    std::string name;  // UTF-8; may be empty while signed in
};

class AccountState {
public:
    SignedIn get() const;
    bool signed_in() const;
    std::string name() const;

    // The player signed in (name may be empty) or out.
    void set_signed_in(const std::string& name);
    void set_signed_out();

    // A sign-in check: take a ticket before asking the site, then commit
    // what it said. The commit is dropped (false) when the state was changed
    // after the ticket was taken.
    std::uint64_t begin_check();
    bool commit_check(std::uint64_t ticket, const std::string& name);

private:
    mutable std::mutex mutex_;
    SignedIn state_;
    std::uint64_t version_ = 0;
};

}  // namespace jx::box::account
