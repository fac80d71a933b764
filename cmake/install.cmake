# What a system package installs (scripts/package.sh runs `cmake --install`
# with the prefix /usr into its staging root):
#   lib/tarvel-box/      the three programs and the marker that makes the
#                        folder an installed, read-only program folder
#   bin/tarvel-box       the command, a link to the box
#   share/applications, share/icons/hicolor, share/mime/packages,
#   share/metainfo, share/man/man1
# Only the programs are installed: no demo site, tests or benchmarks.
set(JX_HOMEPAGE "" CACHE STRING "Home page named in the AppStream metadata; empty: the site's start page")
set(JX_SCREENSHOTS_URL "" CACHE STRING
    "Address under which the files of docs/screenshots are published (AppStream screenshots); empty: the site's /docs/screenshots")
set(jx_homepage "${JX_HOMEPAGE}")
if(NOT jx_homepage)
  set(jx_homepage "${JX_SITE_BASE}/")
endif()
set(jx_screenshots_url "${JX_SCREENSHOTS_URL}")
if(NOT jx_screenshots_url)
  set(jx_screenshots_url "${JX_SITE_BASE}/docs/screenshots")
endif()
set(JX_RELEASE_DATE "" CACHE STRING "Date of the release (YYYY-MM-DD) in the AppStream metadata; empty: today")

set(jx_program_dir lib/tarvel-box)
install(TARGETS JX_box JXWInstaller Update RUNTIME DESTINATION ${jx_program_dir})
install(FILES packaging/system-package DESTINATION ${jx_program_dir})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${jx_program_dir}/JX_box \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tarvel-box\" SYMBOLIC)
")

install(FILES packaging/JX_box.desktop packaging/JXWInstaller.desktop DESTINATION share/applications)
install(FILES packaging/tarvel-box.xml DESTINATION share/mime/packages)
install(FILES packaging/tarvel-box.1 DESTINATION share/man/man1)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES packaging/icons/jx_box-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME jx_box.png)
endforeach()
install(FILES packaging/icons/jx_box.svg DESTINATION share/icons/hicolor/scalable/apps)

if(JX_RELEASE_DATE)
  set(jx_release_date ${JX_RELEASE_DATE})
else()
  string(TIMESTAMP jx_release_date "%Y-%m-%d" UTC)
endif()
file(READ ${CMAKE_SOURCE_DIR}/packaging/net.tarvel.box.metainfo.xml.in jx_metainfo)
string(REPLACE "@JX_HOMEPAGE@" "${jx_homepage}" jx_metainfo "${jx_metainfo}")
string(REPLACE "@JX_SCREENSHOTS_URL@" "${jx_screenshots_url}" jx_metainfo "${jx_metainfo}")
string(REPLACE "@JX_BOX_VERSION@" "${JX_BOX_VERSION}" jx_metainfo "${jx_metainfo}")
string(REPLACE "@JX_RELEASE_DATE@" "${jx_release_date}" jx_metainfo "${jx_metainfo}")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/net.tarvel.box.metainfo.xml CONTENT "${jx_metainfo}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/net.tarvel.box.metainfo.xml DESTINATION share/metainfo)
