#include "box/account/account_state.h"

namespace jx::box::account {

SignedIn AccountState::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool AccountState::signed_in() const {
    std::lock_guard lock(mutex_);
    return state_.signed_in;
}

std::string AccountState::name() const {
    std::lock_guard lock(mutex_);
    return state_.name;
}

void AccountState::set_signed_in(const std::string& name) {
    std::lock_guard lock(mutex_);
    state_ = {true, name};
    ++version_;
}

void AccountState::set_signed_out() {
    std::lock_guard lock(mutex_);
    state_ = {false, {}};
    ++version_;
}

std::uint64_t AccountState::begin_check() {
    std::lock_guard lock(mutex_);
    return version_;
}

bool AccountState::commit_check(std::uint64_t ticket, const std::string& name) {
    std::lock_guard lock(mutex_);
    if (ticket != version_) return false;
    state_ = {!name.empty(), name};
    ++version_;
    return true;
}

}  // namespace jx::box::account
