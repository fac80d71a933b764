#pragma once
// Gives a test program its own HOME, XDG_DATA_HOME and TMPDIR (so the shared
// cookie store and every temporary file live in a folder of the test), and one
// demo site for all its tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"

namespace jxtest {

class SiteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
        std::filesystem::create_directories(home_->path() / "tmp");
        ::setenv("TMPDIR", (home_->path() / "tmp").c_str(), 1);
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("HTTPS_PROXY");
        ::unsetenv("ALL_PROXY");
        site_ = std::make_unique<DemoSiteProcess>();
        if (site_->started()) site_->export_site_base();
    }
    void TearDown() override {
        site_.reset();
        home_.reset();
    }
    static DemoSiteProcess& site() { return *instance_->site_; }
    static const std::filesystem::path& home() { return instance_->home_->path(); }

    SiteEnvironment() { instance_ = this; }

private:
    static inline SiteEnvironment* instance_ = nullptr;
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<DemoSiteProcess> site_;
};

}  // namespace jxtest

// One per test program.
#define JXTEST_SITE_ENVIRONMENT()                                                                           \
    static ::testing::Environment* const jxtest_site_environment_ =                                         \
        ::testing::AddGlobalTestEnvironment(new ::jxtest::SiteEnvironment)
