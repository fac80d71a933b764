#!/usr/bin/env bash
# Builds a release of the box for players and writes it to build/release/:
#   tarvel-box_<version>_<arch>.deb          the Debian package: the programs
#                                            under /usr/lib/tarvel-box, read-only,
#                                            each user's files in the XDG folders
#   tarvel-box-<version>-portable.tar.gz     the portable program folder
#                                            (writable, updates itself)
# The programs come from the Release tree of scripts/release-tree.sh (test
# hooks off), so a tree that tests already built is reused as it is.
#
#   scripts/package.sh [--tree DIR] [--out DIR] [--site-base URL] [--update-key HEX]
#                      [--homepage URL] [--screenshots-url URL] [--maintainer "Name <mail>"]
#
# --site-base and --update-key set the build's site and the public key of the
# update signatures; a real site with the demo key is refused by the build.
# --screenshots-url names where the files of docs/screenshots are published
# (the AppStream metadata lists them by their file names there).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
tree=$src/build-release
out=$src/build/release
maintainer="Tarvel Box Developers <box@tarvel.net>"
cmake_args=()

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --tree) tree=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --site-base) cmake_args+=("-DJX_SITE_BASE=$2"); shift 2 ;;
    --update-key) cmake_args+=("-DJX_UPDATE_PUBKEY=$2"); shift 2 ;;
    --homepage) cmake_args+=("-DJX_HOMEPAGE=$2"); shift 2 ;;
    --screenshots-url) cmake_args+=("-DJX_SCREENSHOTS_URL=$2"); shift 2 ;;
    --maintainer) maintainer=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

for tool in dpkg-deb dpkg-shlibdeps strip gzip tar; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 3; }
done

# ---- The Release programs ------------------------------------------------------
if [ ${#cmake_args[@]} -gt 0 ] || [ ! -f "$tree/CMakeCache.txt" ]; then
  generator=()
  if [ ! -f "$tree/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  mkdir -p "$tree"
  cmake -S . -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DJX_TEST_HOOKS=OFF \
        "${cmake_args[@]}" > "$tree.package-configure.log" 2>&1 \
    || { cat "$tree.package-configure.log" >&2; exit 1; }
fi
"$src/scripts/release-tree.sh" "$tree" JX_box
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
if [ "$(cache_value CMAKE_BUILD_TYPE)" != Release ] || [ "$(cache_value JX_TEST_HOOKS)" != OFF ]; then
  echo "package.sh: $tree is not a Release tree with the test hooks off" >&2
  exit 1
fi
version=$(cache_value JX_BOX_VERSION)
deb_version=$version-1   # the package's first revision of this release
arch=$(dpkg --print-architecture)

stage=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
umask 022

# ---- Debian package ------------------------------------------------------------
root=$stage/deb
DESTDIR=$root cmake --install "$tree" --prefix /usr > "$stage/install.log" || { cat "$stage/install.log" >&2; exit 1; }
programs=("$root"/usr/lib/tarvel-box/{JX_box,JXWInstaller,Update})
for p in "${programs[@]}"; do
  [ -x "$p" ] || { echo "package.sh: $p was not installed" >&2; exit 1; }
done
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${programs[@]}"
gzip -9n "$root/usr/share/man/man1/tarvel-box.1"
doc=$root/usr/share/doc/tarvel-box
install -d "$doc"
install -m 0644 packaging/copyright "$doc/copyright"
sed -e "s/@VERSION@/$deb_version/g" -e "s/@MAINTAINER@/$maintainer/" \
    -e "s/@DATE@/$(date -R -u -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")/" \
    packaging/changelog.in | gzip -9n > "$doc/changelog.Debian.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "${programs[@]}"

# Depends: the packages of the libraries the programs actually link, plus
# what Qt loads at run time without linking it (the web engine's helper
# process).
mkdir -p "$stage/shlibs/debian"
printf 'Source: tarvel-box\n\nPackage: tarvel-box\nArchitecture: any\n' > "$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "${programs[@]}" 2>"$stage/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') \
  || { cat "$stage/shlibdeps.log" >&2; exit 1; }
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; cat "$stage/shlibdeps.log" >&2; exit 1; }
webengine_pkg=$(dpkg-query -S /usr/lib/qt6/libexec/QtWebEngineProcess 2>/dev/null | cut -d: -f1 | head -1)
case "$depends" in *"$webengine_pkg"*) ;; *) depends="$depends${webengine_pkg:+, $webengine_pkg}" ;; esac

install -d -m 0755 "$root/DEBIAN"
size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<EOF
Package: tarvel-box
Version: $deb_version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: ca-certificates, fonts-noto-cjk | fonts-wqy-microhei, wine
Section: utils
Priority: optional
Homepage: $(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$root/usr/share/metainfo/net.tarvel.box.metainfo.xml")
Description: plug-in box for World of Tanks
 The Tarvel box shows its site's catalogue of World of Tanks plug-ins,
 downloads the plug-ins the player picks and installs them into the game's
 mod folders. It lists, blocks, updates and uninstalls installed plug-ins,
 finds and starts the game under Wine, offers small game tools and repairs
 hijacked DNS settings.
 .
 The installed box keeps each user's settings in ~/.config/tarvel-box and
 leaves updates to the package manager.
EOF
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/tarvel-box_${deb_version}_${arch}.deb
rm -f "$out"/tarvel-box_*.deb "$out"/tarvel-box-*-portable.tar.gz
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null

# ---- Portable program folder ---------------------------------------------------
portable=$stage/portable/tarvel-box
install -d "$portable"
cp -p "${programs[@]}" "$portable/"
# The tarball's README names the same libraries as the package's Depends.
apt_names=$(echo "$depends" | tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/|.*//' -e 's/ //g' | grep -v '^$' | sort -u | tr '\n' ' ')
sed -e "s/@VERSION@/$version/g" -e "s/@DEPENDS@/${apt_names% }/" packaging/README.portable > "$portable/README"
tarball=$out/tarvel-box-$version-portable.tar.gz
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$(git log -1 --format=%ct 2>/dev/null || date +%s)" \
    -C "$stage/portable" -czf "$tarball" tarvel-box

echo "Debian package:  $deb ($(du -h "$deb" | cut -f1))"
echo "Portable folder: $tarball ($(du -h "$tarball" | cut -f1))"
echo "Depends: $depends"
