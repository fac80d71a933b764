// Package files are told by their name's ending alone: what goes to the
// installer, and that of a foreign package only its folder is shown.
#include <gtest/gtest.h>

#include "box/shell/package_type.h"

namespace {

using jx::box::PackageKind;
using jx::box::PackageOpening;

// Each row pairs a path with the kind package_kind must give: the ending is compared without
// regard to case, only the last ending of the file's own name counts (a.jxw.wbp is Foreign,
// setup.jxw.sh is None), a folder's ending is ignored, and a bare ".jxw" or an empty path is None.
TEST(ShellPackageKind, OnlyTheEndingCountsCaseIgnored) {
    const struct {
        const char* file;
        PackageKind kind;
    } rows[] = {
        {"/dl/plugin.jxw", PackageKind::Own},
        {"/dl/PLUGIN.JXW", PackageKind::Own},
        {"/dl/Plugin.Jxw", PackageKind::Own},
        {"/dl/other.wbp", PackageKind::Foreign},
        {"/dl/OTHER.WBP", PackageKind::Foreign},
        {"/dl/a.jxw.wbp", PackageKind::Foreign},
        {"/dl/readme.wbp.jar", PackageKind::None},
        {"/dl/readme.wbp.desktop", PackageKind::None},
        {"/dl/setup.jxw.sh", PackageKind::None},
        {"/dl/a.jxwx", PackageKind::None},
        {"/dl/a.wbpx", PackageKind::None},
        {"/dl/notes.txt", PackageKind::None},
        {"/dl/x.jxw/readme.txt", PackageKind::None},  // only the file's own name counts
        {"/dl/.jxw", PackageKind::None},              // no name before the ending
        {"/dl/awbp", PackageKind::None},
        {"", PackageKind::None},
    };
    for (const auto& r : rows) {
        // SCOPED_TRACE puts the row's path into any failing expectation, so each row names itself.
        SCOPED_TRACE(r.file);
        EXPECT_EQ(jx::box::package_kind(r.file), r.kind);
    }
}

// An Own package gets Install with the file itself as target, a Foreign one ShowFolder with its
// parent folder, and anything else Nothing with an empty target.
TEST(ShellPackageKind, OwnPackagesGoToTheInstallerForeignOnesOnlyShowTheirFolder) {
    using A = PackageOpening::Action;
    const struct {
        const char* file;
        A action;
        const char* target;
    } rows[] = {
        {"/home/p/下载/plugin.jxw", A::Install, "/home/p/下载/plugin.jxw"},
        {"/home/p/下载/PLUGIN.JXW", A::Install, "/home/p/下载/PLUGIN.JXW"},
        {"/home/p/下载/other.wbp", A::ShowFolder, "/home/p/下载"},
        {"/home/p/下载/Other.WBP", A::ShowFolder, "/home/p/下载"},
        {"/home/p/下载/readme.wbp.jar", A::Nothing, ""},
        {"/home/p/下载/tool.jxw.exe", A::Nothing, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const PackageOpening o = jx::box::package_opening(r.file);
        EXPECT_EQ(o.action, r.action);
        // Compared as paths, so the row's "" stands for an empty path.
        EXPECT_EQ(o.target, std::filesystem::path(r.target));
    }
}

}  // namespace
