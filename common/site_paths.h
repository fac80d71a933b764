#pragma once
// Paths on the maker's site, after its base address (scheme and host). The
// box asks for these and the demo site answers them; both take them from here.
#include <string_view>

#include "common/region.h"

namespace jx::site_paths {

// The path of an address without its query ("/a.php?x=1" -> "/a.php").
inline constexpr std::string_view path_of(std::string_view path_and_query) {
    return path_and_query.substr(0, path_and_query.find('?'));
}

// Documents the box reads at start.
inline constexpr const char* kVersionDocument = "/wothome/xml/version.xml";
inline constexpr const char* kConfigDocument = "/wothome/xml/config.xml";

// Pages the box shows.
inline constexpr const char* kHelp = "/wothome/html/help/";
inline constexpr const char* kCatalogueChina = "/wot";
inline constexpr const char* kCatalogueAsia = "/plus/list.php?tid=14";
inline constexpr const char* catalogue(Region r) { return r == Region::China ? kCatalogueChina : kCatalogueAsia; }

// A plug-in's page in the catalogue (?aid=N), its page under /down/ (N.html)
// and its download link (?aid=N), which leads to the package under /uploads/.
inline constexpr const char* kPluginView = "/plus/view.php";
inline constexpr const char* kPluginPages = "/down/";
inline constexpr const char* kDownloadLink = "/plus/download.php";
inline constexpr const char* kUploads = "/uploads/";

// The date query (?url=<plug-in page>): the management page and the Chinese
// region ask the first, the Asian region the second.
inline constexpr const char* kDateQuery = "/wot/date.php";
inline constexpr const char* kAsiaDateQuery = "/wot/asiadate.php";

// The effect archive of the tools page.
inline constexpr const char* kEffectArchive = "/wothome/data/Effect.dat";

// Sign-in and the account pages.
inline constexpr const char* kSignInForm = "/user/index_do.php";
inline constexpr const char* kCaptcha = "/include/vdimgck.php";
inline constexpr const char* kUserIndex = "/user/index.php";
inline constexpr const char* kSignOut = "/user/index_do.php?fmdo=login&dopost=exit";
inline constexpr const char* kRegistration = "/user/index_do.php?fmdo=user&dopost=regnew";
inline constexpr const char* kPasswordReset = "/user/resetpassword.php";
inline constexpr const char* kUserPage = "/user/";

// The box's update archive, as the version document names it, and the
// signature file beside it (the archive's address + this suffix).
inline constexpr const char* kUpdateArchive = "/update/JX_box_update.zip";
inline constexpr const char* kSignatureSuffix = ".sig";

}  // namespace jx::site_paths
